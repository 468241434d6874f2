// The main API's route table.
#include "tova/publicapi/routes/routes.h"

#include <string>

#include "tova/publicapi/wrappers.h"

namespace tova::publicapi {

std::unique_ptr<web::Router> Routes(const PublicAPI& api) {
  auto router = std::make_unique<web::Router>();
  if (api.ApiAuthService) {
    router->Use([auth = api.ApiAuthService](web::Handler next) { return auth->VerifyTokenMiddleware(std::move(next)); });
  }
  web::Router& r = *router;

  // Rows in registration order (#). Rows whose services this build lacks stand as comments.
  if (auto h = api.HealthCheck) {
    // 1
    r.HandleFunc("/healthCheck", noParamsHandler([h] { return h->HandleHealthCheck(); })).Methods({"GET"});
  }
  if (auto h = api.DeviceConnection) {
    // 2, 3
    r.HandleFunc("/drevon/device/connected", domainHandler<module_ipc::DeviceConnectionData>([h](auto& data) {
                   return h->HandleDeviceConnectedNotification(data);
                 })).Methods({"POST"});
    r.HandleFunc("/drevon/device/disconnected", domainHandler<module_ipc::DeviceDisconnectionData>([h](auto& data) {
                   return h->HandleDeviceDisconnectedNotification(data);
                 })).Methods({"POST"});
  }
  // 4, 5 device pre-connection: the device connection cache.
  // 6, 7 self-update.
  // 8-10 log-in, log-in skip and log-out: the user service's account operations.
  if (auto h = api.User) {
    // 11
    r.HandleFunc("/user", noParamsHandler([h] { return h->Current(); })).Methods({"GET"});
  }
  // 12-21 the rest of the account and linked-account rows.
  // 22, 23 promos; 24 analytics; 25-27 settings; 28, 29 translations and locales.
  if (auto h = api.SubApps) {
    // 30-35
    r.HandleFunc("/subApps", noParamsHandler([h] { return h->HandleGetSubAppsRunningStates(); })).Methods({"GET"});
    r.HandleFunc("/subApps", domainHandler<sub_apps::SubApplicationConfiguration>([h](auto& config) {
                   return h->HandleCreateSubApp(config);
                 })).Methods({"POST"});
    r.HandleFunc("/subApps/status", domainHandler<SubAppsStatusPayload>([h](auto& payload) {
                   return h->HandlePostSubAppsStatus(payload);
                 })).Methods({"POST"});
    r.HandleFunc("/subApps/ready", callerDomainHandler<SubAppsReadyPayload>([h](const std::string& caller, auto& payload) {
                   return h->HandlePostSubAppsReady(caller, payload);
                 })).Methods({"POST"});
    r.HandleFunc("/subApps/register",
                 callerDomainHandler<SubAppsRegisterPayload>([h](const std::string& caller, auto& payload) {
                   return h->HandlePostSubAppsRegister(caller, payload);
                 })).Methods({"POST"});
    r.HandleFunc("/subApps/{id}/unlockFeature",
                 idBodyHandler<SubAppsFeatureEnablePayload>([h](const std::string& id, auto& payload) {
                   return h->HandlePostSubAppsEnableFeature(id, payload);
                 })).Methods({"POST"});
  }
  // 36-42 remote content.
  if (auto h = api.EventRegistration) {
    // 43, 44
    r.HandleFunc("/eventing", h->HandlerFunc(std::string(event_distribution::ServiceGroup))).Methods({"GET"});
    r.HandleFunc("/sock", h->HandlerFunc(std::string(event_distribution::FrontendGroup))).Methods({"GET"});
  }
  // 45, 46 macro recording.
  if (auto h = api.Keyloom) {
    if (h->KeyloomDeployment) {
      // 47-49
      r.HandleFunc("/universalTriggers/clear", noParamsHandler([h] { return h->handleClearUniversalTriggers(); }))
          .Methods({"POST"});
      r.HandleFunc("/universalTriggers/add", domainHandler<std::vector<::keyloom::UniversalTrigger>>([h](auto& triggers) {
                     return h->handleAddUniversalTriggers(triggers);
                   })).Methods({"POST"});
      r.HandleFunc("/universalTriggers/remove",
                   domainHandler<std::vector<::keyloom::UniversalTrigger>>([h](auto& triggers) {
                     return h->handleRemoveUniversalTriggers(triggers);
                   })).Methods({"POST"});
    }
    // 50
    r.HandleFunc("/keyloom/eventState", domainHandler<module_ipc::KeyloomEventStateOptions>([h](auto& options) {
                   return h->handleKeyloomEventState(options);
                 })).Methods({"POST"});
  }
  // 51-53 keyboard shortcuts and the administrator's macro events (53, only with AdminApisEnabled).
  // 54-57 the desktop client.
  if (auto h = api.Shutdown) {
    // 58
    r.HandleFunc("/shutdown", domainHandler<ShutdownPayload>([h](auto& payload) { return h->Shutdown(payload); }))
        .Methods({"POST"});
  }
  // 59-64 game library; 65-68 status item; 69 A/B tests; 70 window information; 71-77 overlays;
  // 78, 79 vision companion; 80-83 content view history; 84 application metadata; 85 deep links;
  // 86-99 under /loadouts and 100-113 under /v1/loadouts (sub-routers); 114, 115 known games and
  // internal metadata.
  if (auto h = api.Vyrel) {
    // 116
    r.HandleFunc("/game_metadata/{id}", idHandler([h](const std::string& id) {
                   HandlerResult result = h->HandleGetGameMetadata(id);
                   return result;
                 })).Methods({"GET"});
    // 117, 118 internal binding and registration.
    // 119
    r.HandleFunc("/get_all_game_event_pairs", noParamsHandler([h] {
                   HandlerResult result = h->HandleGetAllGameEventPairsWithHandlerData();
                   return result;
                 })).Methods({"GET"});
  }
  // 120-135 the rest of the game-event and clip-rule rows; 136-138 under /v1/appKeyStore
  // (sub-router); 139 start-up gate; 140, 141 under /v1/alerts (sub-router).
  return router;
}

}  // namespace tova::publicapi
