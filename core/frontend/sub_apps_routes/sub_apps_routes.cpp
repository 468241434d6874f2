// Registration and handlers of the sub-application and lighting-service routes.
#include "core/frontend/sub_apps_routes/sub_apps_routes.h"

namespace core::frontend::sub_apps_routes {

using base::JsonField;
using communication::Outcome;
using communication::ShowOutcome;

base::JsonFields SubAppsReadyPayload::JsonDecl() {
  return {"SubAppsReadyPayload", {JsonField<&SubAppsReadyPayload::Name>("name")}};
}

base::JsonFields SubAppsRegisterPayload::JsonDecl() {
  return {"SubAppsRegisterPayload",
          {JsonField<&SubAppsRegisterPayload::Name>("name"), JsonField<&SubAppsRegisterPayload::Metadata>("metadata"),
           JsonField<&SubAppsRegisterPayload::SecretMetadata>("secretMetadata")}};
}

void RegisterRoutes(web::Server& server, const Handlers& h) {
  if (auto subApps = h.SubApps) {
    server.addRoute("/subApps", "GET", communication::noParamsHandler([subApps] {
                      auto all = subApps->GetAllSubAppData(true);
                      if (!all) return Outcome{"subApps", {}, all.error()};
                      return Outcome{"subApps", base::JsonAny(*all), std::nullopt};
                    }));
    server.addRoute("/subApps/ready", "POST",
                    communication::domainHandler<SubAppsReadyPayload>([subApps](SubAppsReadyPayload& p) {
                      return Outcome{"", {}, communication::errorOf(subApps->SetSubAppReady(p.Name))};
                    }));
    server.addRoute("/subApps/register", "POST",
                    communication::domainHandler<SubAppsRegisterPayload>([subApps](SubAppsRegisterPayload& p) {
                      return Outcome{"", {},
                                     communication::errorOf(subApps->RegisterSubApp(p.Name, p.Metadata.EncryptedWebServerAddress,
                                                                     p.Metadata.WebServerAddress,
                                                                     p.SecretMetadata.EncryptedWebServerAddressCertText))};
                    }));
  }
  if (h.Push) {
    server.addRoute("/glimSyncV2/configChange/created", "POST",
                    communication::forwardingToFrontendHandler("EVENT_GLIMSYNC_CONFIG_CREATED", h.Push));
    server.addRoute("/glimSyncV2/configChange/renamed", "POST",
                    communication::forwardingToFrontendHandler("EVENT_GLIMSYNC_CONFIG_RENAMED", h.Push));
    if (h.Distributor) {
      server.addRoute("/glimSyncV2/configChange/deleted", "POST",
                      communication::forwardingToAllGroupsHandler("EVENT_GLIMSYNC_CONFIG_DELETED", *h.Distributor, h.Push));
    }
  }
  if (auto glim = h.Glim) {
    // Failures of the two reads are shown to the client with 400.
    server.addRoute("/glim/currentConfig", "GET", communication::noParamsHandlerShowError([glim] {
                      auto info = glim->GetCurrentConfigInfo();
                      if (!info) return ShowOutcome{"config", {}, true, info.error()};
                      return ShowOutcome{"config", base::JsonAny(nlohmann::json{{"id", info->ID}, {"name", info->Name}}),
                                         false, std::nullopt};
                    }));
    server.addRoute("/glim/connectedDevices", "GET", communication::noParamsHandlerShowError([glim] {
                      auto devices = glim->GetConnectedDevices();
                      if (!devices) return ShowOutcome{"devices", {}, true, devices.error()};
                      return ShowOutcome{"devices", base::JsonAny(*devices), false, std::nullopt};
                    }));
    server.addRoute("/glim/loadouts/presets/" + std::string(web::kUUIDGroup) + "/create", "POST",
                    communication::stringidHandler([glim](const std::string& presetId) {
                      auto id = glim->CreateConfigFromLoadoutPresetV1(presetId);
                      if (!id) return Outcome{"configId", {}, id.error()};
                      return Outcome{"configId", base::JsonAny(*id), std::nullopt};
                    }));
  }
}

}  // namespace core::frontend::sub_apps_routes
