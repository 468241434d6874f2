#include "core/frontend/glim_sync_routes/glim_sync_routes.h"

#include "core/db/glim_sync.h"
#include "core/frontend/communication/wrappers.h"

namespace core::frontend::glim_sync_routes {

namespace {

namespace comm = communication;
using Settings = std::shared_ptr<models::glim_sync::GlimSyncSettingsI>;

comm::Outcome noValue(const base::Status& st) {
  comm::Outcome o;
  if (!st) o.err = st.error();
  return o;
}

// A switch route: the model's error and no value.
void addSwitch(web::Server& server, const std::string& path, std::function<base::Status()> change) {
  server.addRoute(path, "POST", comm::noParamsHandler([change = std::move(change)] { return noValue(change()); }));
}

}  // namespace

void RegisterRoutes(web::Server& server, Settings settings) {
  if (!settings) return;
  server.addRoute("/glimSync", "GET", comm::noParamsHandler([] {
    domains::GlimSyncFullInfo info;
    comm::Outcome o{"getGlimSyncInfo", {}, {}};
    auto st = ::core::db::GetGlimSync(info);
    // The row's read leaves the layout out; the client shows it from this answer.
    if (st) {
      auto leftHanded = ::core::db::IsGlimSyncLeftHanded();
      if (leftHanded) info.LeftHandled = *leftHanded;
      else st = base::Fail(leftHanded.error());
    }
    o.value = info;
    if (!st) o.err = st.error();
    return o;
  }));
  server.addRoute("/glimSync/lightingTemplates", "GET", comm::noParamsHandler([] {
    auto templates = ::core::db::GetGlimSyncLightingTemplates();
    if (!templates) return comm::Outcome{"glimSyncLightingTemplates", {}, templates.error()};
    return comm::Outcome{"glimSyncLightingTemplates", *templates, {}};
  }));
  addSwitch(server, "/glimSync/enable", [settings] { return settings->EnableGlimSync(); });
  addSwitch(server, "/glimSync/disable", [settings] { return settings->DisableGlimSync(); });
  addSwitch(server, "/glimSync/leftHanded/enable", [settings] { return settings->UpdateLeftHanded(true); });
  addSwitch(server, "/glimSync/leftHanded/disable", [settings] { return settings->UpdateLeftHanded(false); });
  addSwitch(server, "/glimSync/inactiveMode/enable", [settings] { return settings->UpdateInactiveMode(true); });
  addSwitch(server, "/glimSync/inactiveMode/disable", [settings] { return settings->UpdateInactiveMode(false); });
  server.addRoute("/glimSync/updateBaseEffect", "POST",
                  comm::domainHandler<domains::GlimSyncEffect>([settings](domains::GlimSyncEffect& e) {
                    return noValue(settings->UpdateBaseEffect(e));
                  }));
  server.addRoute("/glimSync/updateTriggeredEffect", "POST",
                  comm::domainHandler<domains::GlimSyncEffect>([settings](domains::GlimSyncEffect& e) {
                    return noValue(settings->UpdateTriggeredEffect(e));
                  }));
  server.addRoute("/glimSync/updateIdleTimeAndEffect", "POST",
                  comm::domainHandler<domains::GlimSyncIdleInfo>([settings](domains::GlimSyncIdleInfo& idle) {
                    return noValue(settings->UpdateIdleTimeAndEffect(idle.Time, idle.Effect));
                  }));
  server.addRoute("/glimSync/updateGlimSyncDevices", "POST",
                  comm::domainHandler<domains::GlimSyncEnabledDeviceTypes>(
                      [settings](domains::GlimSyncEnabledDeviceTypes& types) {
                        return noValue(settings->UpdateDevices(types));
                      }));
  server.addRoute("/glimSync/updateTriggerModes", "POST",
                  comm::domainHandler<domains::GlimSyncTriggerModes>([settings](domains::GlimSyncTriggerModes& m) {
                    return noValue(settings->UpdateTriggerModes(m.MouseInput, m.KeyboardInput));
                  }));
}

}  // namespace core::frontend::glim_sync_routes
