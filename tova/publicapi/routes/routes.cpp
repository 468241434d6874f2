// The main API's route table.
#include "tova/publicapi/routes/routes.h"

#include <string>

#include "lib/base/log.h"
#include "lib/base/ratelimit.h"
#include "lib/base/strings.h"
#include "tova/publicapi/vyrel/wrappers.h"
#include "tova/publicapi/wrappers.h"

namespace tova::publicapi {

namespace vt = vyrel_types;

std::unique_ptr<web::Router> Routes(const PublicAPI& api) {
  auto router = std::make_unique<web::Router>();
  // A caller of a path or method the hub does not serve is a peer out of step with it: said in
  // the log, without the query, which may carry a token.
  // Any local program can ask for paths without end: a burst of lines, then one a minute.
  router->OnUnmatched([lines = std::make_shared<base::LineLimiter>()](const web::Request& r, int status) {
    uint64_t held = 0;
    if (!lines->Allow("unmatched", held)) return;
    base::LogInfo("Main API has no route for %s %q (%d)%s", base::strings::Excerpt(r.method),
                  base::strings::Excerpt(r.path), status, base::LineLimiter::Held(held));
  });
  if (api.ApiAuthService) {
    router->Use([auth = api.ApiAuthService](web::Handler next) { return auth->VerifyTokenMiddleware(std::move(next)); });
  }
  web::Router& r = *router;
  // The main API's four game-event rows share the public API's lock, decoding and hidden
  // errors, but not its cross-origin headers.
  constexpr auto kNoCors = vyrel::CrossOrigin::kNone;

  // Rows in registration order (#).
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
  if (auto h = api.DeviceConnection; h && h->DeviceConnectionService) {
    // 4, 5
    r.HandleFunc("/drevon/device/preConnect", domainHandler<module_ipc::DevicePreConnectData>([h](auto& data) {
                   return h->HandleDevicePreConnect(data);
                 })).Methods({"POST"});
    r.HandleFunc("/drevon/device/preConnectionsComplete",
                 noParamsHandler([h] { return h->HandleDrevonDevicesPreConnectionComplete(); }))
        .Methods({"POST"});
  }
  if (auto h = api.AppUpdate) {
    // 6, 7
    r.HandleFunc("/update/check", noParamsHandler([h] { return h->CheckForAppUpdate(); })).Methods({"POST"});
    r.HandleFunc("/update/install", noParamsHandler([h] { return h->InstallUpdate(); })).Methods({"POST"});
  }
  if (auto h = api.User) {
    // 8-16
    r.HandleFunc("/login", domainHandler<LoginPayload>([h](auto& p) { return h->Login(p); })).Methods({"POST"});
    r.HandleFunc("/login/skip", noParamsHandler([h] { return h->SkipLogin(); })).Methods({"POST"});
    r.HandleFunc("/logout", noParamsHandler([h] { return h->Logout(); })).Methods({"GET"});
    r.HandleFunc("/user", noParamsHandler([h] { return h->Current(); })).Methods({"GET"});
    r.HandleFunc("/user", domainHandler<CreateUserPayload>([h](auto& p) { return h->Create(p); })).Methods({"POST"});
    r.HandleFunc("/user", domainHandler<UpdateProfilePayload>([h](auto& p) { return h->UpdateProfile(p); }))
        .Methods({"PATCH"});
    r.HandleFunc("/user/reload", noParamsHandler([h] { return h->Reload(); })).Methods({"POST"});
    r.HandleFunc("/user/token", noParamsHandler([h] { return h->GetAccessToken(); })).Methods({"GET"});
    r.HandleFunc("/user/token/refresh", noParamsHandler([h] { return h->RefreshToken(); })).Methods({"GET"});
  }
  if (auto h = api.UserLinkedAccount) {
    // 17-19
    r.HandleFunc("/user/linkedAccounts", noParamsHandler([h] { return h->LinkedAccounts(); })).Methods({"GET"});
    r.HandleFunc("/user/linkedAccount/unauthenticate",
                 domainHandler<user::userservice::LinkedAccountPayload>([h](auto& p) {
                   return h->UnAuthenticateLinkedAccount(p);
                 })).Methods({"POST"});
    r.HandleFunc("/user/linkedAccount/authenticate",
                 domainHandler<user::userservice::LinkedAccountPayload>([h](auto& p) {
                   return h->AuthenticateLinkedAccount(p);
                 })).Methods({"POST"});
    // 20
    r.HandleFunc("/user/linkedAccount/upload", domainHandler<user::userservice::UploadClipPayload>([h](auto& p) {
                   return h->UploadClip(p);
                 })).Methods({"POST"});
  }
  if (auto h = api.User) {
    // 21
    r.HandleFunc("/user/avatars", noParamsHandler([h] { return h->GetAvatars(); })).Methods({"GET"});
  }
  if (auto h = api.Promos) {
    // 22, 23
    r.HandleFunc("/promos", noParamsHandler([h] { return h->GetActivePromos(); })).Methods({"GET"});
    r.HandleFunc("/promos/code", domainHandler<PromoPayload>([h](auto& p) { return h->GetPromoCode(p); }))
        .Methods({"POST"});
  }
  if (auto h = api.Analytics) {
    // 24
    r.HandleFunc("/analytics/track", domainHandler<TrackRequest>([h](auto& req) { return h->Track(req); }))
        .Methods({"POST"});
  }
  if (auto h = api.Settings) {
    // 25-27
    r.HandleFunc("/settings", noParamsHandler([h] { return h->GetAll(); })).Methods({"GET"});
    r.HandleFunc("/settings", domainHandler<SettingRequest>([h](auto& req) { return h->Set(req); })).Methods({"POST"});
    r.HandleFunc("/settings/dateTime", domainHandler<SettingRequestDateTime>([h](auto& req) {
                   return h->SetDateTime(req);
                 })).Methods({"POST"});
  }
  if (auto h = api.Localization) {
    // 28
    r.HandleFunc("/locale", [h](web::ResponseWriter& w, web::Request& req) { h->GetTranslationsHandler(w, req); })
        .Methods({"GET"});
  }
  if (auto h = api.Locale) {
    // 29
    r.HandleFunc("/supported_locales", noParamsHandler([h] { return h->GetLocales(); })).Methods({"GET"});
  }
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
  if (auto h = api.Homepage) {
    // 36, 37
    r.HandleFunc("/home/bucketContent/layout", noParamsHandler([h] { return h->GetHomepageLayout(); })).Methods({"GET"});
    r.HandleFunc("/home/bucketContent/content", noParamsHandler([h] { return h->GetHomepageContent(); }))
        .Methods({"GET"});
  }
  if (auto h = api.Giveaways) {
    // 38, 39
    r.HandleFunc("/giveaways/bucketContent/layout", noParamsHandler([h] { return h->handleGetGiveawaysLayout(); }))
        .Methods({"GET"});
    r.HandleFunc("/giveaways/bucketContent/content", noParamsHandler([h] { return h->handleGetGiveawaysContent(); }))
        .Methods({"GET"});
  }
  if (auto h = api.Drevon) {
    // 40, 41
    r.HandleFunc("/drevon/bucketContent/layout", noParamsHandler([h] { return h->handleGetDrevonLayout(); }))
        .Methods({"GET"});
    r.HandleFunc("/drevon/bucketContent/content", noParamsHandler([h] { return h->handleGetDrevonContent(); }))
        .Methods({"GET"});
  }
  if (auto h = api.WhatsNew) {
    // 42
    r.HandleFunc("/whatsnew/bucketContent/content", noParamsHandler([h] { return h->GetContent(); })).Methods({"GET"});
  }
  if (auto h = api.EventRegistration) {
    // 43, 44
    r.HandleFunc("/eventing", h->HandlerFunc(std::string(event_distribution::ServiceGroup))).Methods({"GET"});
    r.HandleFunc("/sock", h->HandlerFunc(std::string(event_distribution::FrontendGroup))).Methods({"GET"});
  }
  if (auto h = api.MacroRecording) {
    // 45, 46
    r.HandleFunc("/startMacroRecording", domainHandler<module_ipc::MacroRecordingOptions>([h](auto& options) {
                   return h->handleStartMacroRecording(options);
                 })).Methods({"POST"});
    r.HandleFunc("/stopMacroRecording", noParamsHandler([h] { return h->handleStopMacroRecording(); }))
        .Methods({"POST"});
  }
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
  if (auto h = api.KeyboardShortcut) {
    // 51, 52
    r.HandleFunc("/keyboardShortcuts", noParamsHandler([h] { return h->getKeyboardShortcuts(); })).Methods({"GET"});
    r.HandleFunc("/keyboardShortcuts", domainHandler<::keyloom::KeyboardShortcut>([h](auto& shortcut) {
                   return h->handleUpdateKeyboardShortcut(shortcut);
                 })).Methods({"POST"});
  }
  if (auto h = api.Admin; h && api.AdminApisEnabled) {
    // 53, only with administrator routes on
    r.HandleFunc("/admin/macroEvents", domainHandler<adminDeviceEvents>([h](auto& events) {
                   return h->handleAdminMacroEvents(events);
                 })).Methods({"POST"});
  }
  if (auto h = api.Client) {
    // 54-57
    r.HandleFunc("/startClient", domainHandler<StartClientPayload>([h](auto& p) { return h->startClient(p); }))
        .Methods({"POST"});
    r.HandleFunc("/shutdownClient", noParamsHandler([h] { return h->shutdownClient(); })).Methods({"POST"});
    r.HandleFunc("/clientThreadId", noParamsHandler([h] { return h->findClientThreadID(); })).Methods({"GET"});
    r.HandleFunc("/testFlags", noParamsHandler([h] { return h->getTestFlags(); })).Methods({"GET"});
  }
  if (auto h = api.Shutdown) {
    // 58
    r.HandleFunc("/shutdown", domainHandler<ShutdownPayload>([h](auto& payload) { return h->Shutdown(payload); }))
        .Methods({"POST"});
  }
  if (auto h = api.ApplicationScanning) {
    // 59-64
    r.HandleFunc("/scanForApplications", domainHandler<module_ipc::ApplicationScanningOptions>([h](auto& options) {
                   return h->ScanForApplications(options);
                 })).Methods({"POST"});
    r.HandleFunc("/scannedGames", noParamsHandler([h] { return h->GetScannedGames(); })).Methods({"GET"});
    r.HandleFunc("/scannedGames/{id}/tags", idBodyHandler<SetTagsPayload>([h](const std::string& id, auto& payload) {
                   return h->SetTags(id, payload);
                 })).Methods({"PUT"});
    r.HandleFunc("/scannedGames/{id}", idHandler([h](const std::string& id) { return h->RemoveGame(id); }))
        .Methods({"DELETE"});
    r.HandleFunc("/addGame", domainHandler<AddManualGamePayload>([h](auto& payload) { return h->AddManualGame(payload); }))
        .Methods({"PUT"});
    r.HandleFunc("/applicationScannerInfo", noParamsHandler([h] { return h->GetApplicationScannerInfo(); }))
        .Methods({"GET"});
  }
  if (auto h = api.Taskbar) {
    // 65-68
    r.HandleFunc("/taskbar/setMenu", domainHandler<SetMenuPayload>([h](auto& p) { return h->SetMenu(p); }))
        .Methods({"POST"});
    r.HandleFunc("/taskbar/clearMenu", domainHandler<ClearMenuPayload>([h](auto& p) { return h->ClearMenu(p); }))
        .Methods({"POST"});
    r.HandleFunc("/notification", domainHandler<DisplayNotificationPayload>([h](auto& p) {
                   return h->DisplayNotification(p);
                 })).Methods({"POST"});
    r.HandleFunc("/taskbar/icon", domainHandler<SetIconPayload>([h](auto& p) { return h->SetIcon(p); }))
        .Methods({"POST"});
  }
  if (auto h = api.ABTests) {
    // 69
    r.HandleFunc("/abTests", noParamsHandler([h] { return h->getAllTests(); })).Methods({"GET"});
  }
  if (auto h = api.AppWindowParser) {
    // 70
    r.HandleFunc("/windowInformation", domainHandler<WindowInformationRequest>([h](auto& req) {
                   return h->GetWindowInformation(req);
                 })).Methods({"POST"});
  }
  if (auto h = api.GameOverlay) {
    // 71-77
    r.HandleFunc("/overlays", domainHandler<overlays::RegisterOverlaysPayload>([h](auto& p) {
                   return h->RegisterOverlays(p);
                 })).Methods({"POST"});
    r.HandleFunc("/overlays", noParamsHandler([h] { return h->GetAllOverlays(); })).Methods({"GET"});
    r.HandleFunc("/overlays/{productName}", overlaysHandler([h](const std::string& product) {
                   return h->GetProductOverlays(product);
                 })).Methods({"GET"});
    auto settings = overlaysBodyHandler<OverlaySettingsData>(
        [h](const std::string& product, const std::string& overlay, auto& data) {
          return h->UpdateOverlaySettings(product, overlay, data);
        });
    r.HandleFunc("/overlays/{productName}", settings).Methods({"PUT"});
    r.HandleFunc("/overlays/{productName}/{overlayName}", settings).Methods({"PUT"});
    r.HandleFunc("/overlays/{productName}/{overlayName}/show",
                 overlaysBodyHandler<overlays::ShowOverlayPayload>(
                     [h](const std::string& product, const std::string& overlay, auto& p) {
                       return h->ShowOverlay(product, overlay, p);
                     })).Methods({"POST"});
    r.HandleFunc("/overlays/{productName}/{overlayName}/showFeedback",
                 overlaysBodyHandler<overlays::ShowFeedbackOverlayPayload>(
                     [h](const std::string& product, const std::string& overlay, auto& p) {
                       return h->ShowFeedbackOverlay(product, overlay, p);
                     })).Methods({"POST"});
  }
  if (auto h = api.CVVyrel) {
    // 78, 79
    r.HandleFunc("/cvVyrel/start", domainHandler<CVVyrelStartPayload>([h](auto& p) { return h->StartCVVyrel(p); }))
        .Methods({"POST"});
    r.HandleFunc("/cvVyrel/stop", noParamsHandler([h] { return h->StopCVVyrel(); })).Methods({"POST"});
  }
  if (auto h = api.ContentViewHistory) {
    // 80-83
    r.HandleFunc("/contentViewHistory/{id}", idHandler([h](const std::string& id) {
                   return h->GetHasContentBeenViewed(id);
                 })).Methods({"GET"});
    r.HandleFunc("/contentViewHistory/{id}", idHandler([h](const std::string& id) { return h->SetContentViewed(id); }))
        .Methods({"POST"});
    r.HandleFunc("/contentViewHistory", queryParamsHandler([h](const base::url::Values& query) {
                   return h->GetHasContentBeenViewedMultipleRecords(query);
                 })).Methods({"GET"});
    r.HandleFunc("/contentViewHistory", domainHandler<contentViewHistoryMultipleContentPayload>([h](auto& p) {
                   return h->SetContentViewedMultipleRecords(p);
                 })).Methods({"POST"});
  }
  if (auto h = api.ApplicationMetadata) {
    // 84
    r.HandleFunc("/applicationMetadata", noParamsHandler([h] { return h->GetMetadata(); })).Methods({"GET"});
  }
  if (auto h = api.DeepLink) {
    // 85
    r.HandleFunc("/deepLink/generate", domainHandler<GenerateDeepLinkPayload>([h](auto& p) {
                   return h->GenerateDeepLink(p);
                 })).Methods({"POST"});
  }
  // 86-99 under /loadouts and 100-113 under /v1/loadouts (sub-routers).
  {
    web::Router& lo = r.PathPrefix("/loadouts");
    if (auto h = api.Loadouts; h && h->AppDetectionService) {
      // 86
      lo.HandleFunc("/runningGame", noParamsHandler([h] { return h->getRunningGame(); })).Methods({"GET"});
    }
    if (auto h = api.Loadouts) {
      // 87-89
      lo.HandleFunc("/withGame", domainHandler<LoadoutsAddGameLoadoutPayload>([h](auto& p) {
                      return h->addGameLoadout(p);
                    })).Methods({"POST"});
      lo.HandleFunc("/addCustom", domainHandler<LoadoutsAddCustomLoadoutPayload>([h](auto& p) {
                      return h->addCustomLoadout(p);
                    })).Methods({"POST"});
      lo.HandleFunc("/withGame/deploy", domainHandler<LoadoutsAddGameLoadoutPayload>([h](auto& p) {
                      return h->addAndDeployGameLoadout(p);
                    })).Methods({"POST"});
      // 90-92
      lo.HandleFunc("/shortcuts", noParamsHandler([h] { return h->getShortcutMappings(); })).Methods({"GET"});
      lo.HandleFunc("/shortcuts/{shortcutIndex}", shortcutIndexHandler([h](int64_t i) {
                      return h->removeShortcutMapping(i);
                    })).Methods({"DELETE"});
      lo.HandleFunc("/shortcuts/{shortcutIndex}/{loadout}",
                    shortcutLoadoutsHandler([h](int64_t i, const std::string& l) {
                      return h->updateShortcutMapping(i, l);
                    })).Methods({"PUT"});
      // 93-95
      lo.HandleFunc("/{loadout}", loadoutsHandler([h](const std::string& l) { return h->getLoadout(l); }))
          .Methods({"GET"});
      lo.HandleFunc("/{loadout}", loadoutsHandler([h](const std::string& l) { return h->deleteLoadout(l); }))
          .Methods({"DELETE"});
      lo.HandleFunc("/{loadout}", loadoutsBodyHandler<LoadoutsUpdateLoadoutPayload>(
                                      [h](const std::string& l, auto& p) { return h->updateLoadout(l, p); }))
          .Methods({"PUT"});
      // 96
      lo.HandleFunc("/{loadout}/configs", loadoutsBodyHandler<LoadoutsSetConfigsPayload>(
                                               [h](const std::string& l, auto& p) { return h->setLoadoutConfigs(l, p); }))
          .Methods({"PUT"});
      // 97-99
      lo.HandleFunc("/{loadout}/bindings", loadoutsBodyHandler<LoadoutsSetBindingsPayload>(
                                                [h](const std::string& l, auto& p) { return h->setLoadoutBindings(l, p); }))
          .Methods({"PUT"});
      lo.HandleFunc("/profiles/enable", noParamsHandler([h] { return h->enableProfiles(); })).Methods({"POST"});
      lo.HandleFunc("/profiles/disable", noParamsHandler([h] { return h->disableProfiles(); })).Methods({"POST"});
    }
    web::Router& v1 = r.PathPrefix("/v1/loadouts");
    if (auto h = api.Loadouts) {
      // 100, 101
      v1.HandleFunc("", queryParamsHandler([h](const base::url::Values& q) { return h->getLoadouts(q); }))
          .Methods({"GET"});
      v1.HandleFunc("/active", noParamsHandler([h] { return h->getActiveLoadout(); })).Methods({"GET"});
      // 102-106
      v1.HandleFunc("/defaultConfig/add", domainHandler<::loadouts::LoadoutsConfig>([h](auto& c) {
                      return h->addConfigToActiveLoadout(c);
                    })).Methods({"POST"});
      v1.HandleFunc("/defaultConfig/addOrUpdate", domainHandler<::loadouts::LoadoutsConfig>([h](auto& c) {
                      return h->addOrUpdateConfigToActiveLoadout(c);
                    })).Methods({"POST"});
      v1.HandleFunc("/defaultConfig/{configType}/{configMetadata}",
                    loadoutsDeleteDefaultConfigHandler([h](const std::string& t, const std::string& m) {
                      return h->removeDefaultConfig(t, m);
                    })).Methods({"DELETE"});
      v1.HandleFunc("/defaultConfig/{configType}", loadoutsDeleteDefaultConfigsOfTypeHandler([h](const std::string& t) {
                      return h->removeAllDefaultConfigsOfType(t);
                    })).Methods({"DELETE"});
      v1.HandleFunc("/deleteConfig", domainHandler<::loadouts::LoadoutsConfig>([h](auto& c) {
                      return h->deleteConfig(c);
                    })).Methods({"POST"});
      // 107-109
      v1.HandleFunc("/presets", callerDomainHandler<::loadouts::UpdatePresetsPayloadV1>(
                                    [h](const std::string& caller, auto& p) { return h->cachePresets(caller, p); }))
          .Methods({"PUT"});
      v1.HandleFunc("/presets", noParamsHandler([h] { return h->getCachedPresets(); })).Methods({"GET"});
      v1.HandleFunc("/status", noParamsHandler([h] { return h->getStatusV1(); })).Methods({"GET"});
      // 110
      v1.HandleFunc("/{loadout}/deploy", loadoutsHandler([h](const std::string& l) {
                      return h->manualDeployLoadout(l);
                    })).Methods({"POST"});
      // 111
      v1.HandleFunc("/devicesFamily", noParamsHandler([h] { return h->getDevicesFamily(); })).Methods({"GET"});
    }
    if (auto h = api.DeviceConnection; h && h->DeviceConnectionService) {
      // 112, 113
      v1.HandleFunc("/cacheDevices", callerDomainHandler<::loadouts::UpdateDevicesPayloadV1>(
                                         [h](const std::string& caller, auto& p) { return h->HandleCacheDevices(caller, p); }))
          .Methods({"POST"});
      v1.HandleFunc("/eligibleDevices", noParamsHandler([h] { return h->HandleGetCachedLoadoutsEligibleDevices(); }))
          .Methods({"GET"});
    }
  }
  if (auto h = api.Vyrel) {
    // 114-123
    r.HandleFunc("/known_games", noParamsHandler([h]() -> HandlerResult { return h->KnownGames(); })).Methods({"GET"});
    r.HandleFunc("/game_metadata", vyrel::gameEventHandler<vt::GameMetadata>(
                                       [h](auto& m) { return h->HandleInternalSetGameMetadata(m); }, kNoCors))
        .Methods({"POST"});
    r.HandleFunc("/game_metadata/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGetGameMetadata(id);
                 })).Methods({"GET"});
    r.HandleFunc("/bind_game_event", vyrel::gameEventHandler<vt::GameEventWithMultipleHandlers>(
                                         [h](auto& b) { return h->HandleInternalEventBinding(b); }, kNoCors))
        .Methods({"POST"});
    r.HandleFunc("/register_game_event", vyrel::gameEventHandler<vt::GameEventPairWithEventMetadata>(
                                             [h](auto& e) { return h->HandleInternalEventRegistration(e); }, kNoCors))
        .Methods({"POST"});
    r.HandleFunc("/get_all_game_event_pairs", noParamsHandler([h]() -> HandlerResult {
                   return h->HandleGetAllGameEventPairsWithHandlerData();
                 })).Methods({"GET"});
    r.HandleFunc("/vyrel_games_with_launchable_apps", noParamsHandler([h]() -> HandlerResult {
                   return h->HandleGetGamesWithLaunchableDrevonAppIds();
                 })).Methods({"GET"});
    r.HandleFunc("/game_integration_games",
                 noParamsHandler([h]() -> HandlerResult { return h->HandleGetGameIntegrationGames(); }))
        .Methods({"GET"});
    r.HandleFunc("/game_integration/oled_active_for_device/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGameIntegrationOledActiveCheck(id);
                 })).Methods({"GET"});
    r.HandleFunc("/game_integration_toggle", domainHandler<vt::VyrelToggle>([h](auto& t) -> HandlerResult {
                   return h->HandleSetGameEnabledFlag(t);
                 })).Methods({"POST"});
    // 124, 125
    r.HandleFunc("/game_integration_devices",
                 noParamsHandler([h]() -> HandlerResult { return h->HandleGetVyrelDevices(); }))
        .Methods({"GET"});
    r.HandleFunc("/set_user_handlers", domainHandler<vt::HandlersForEventForGame>([h](auto& handlers) -> HandlerResult {
                   return h->HandleSetUserHandlers(handlers);
                 })).Methods({"POST"});
    // 126-135
    r.HandleFunc("/reelmark/timelineEvents/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGetTimelineEventsForGame(id);
                 })).Methods({"GET"});
    r.HandleFunc("/reelmark/timelineEvents", domainHandler<vt::TimelineEventList>([h](auto& l) -> HandlerResult {
                   return h->HandleSetTimelineEventsInternal(l);
                 })).Methods({"POST"});
    r.HandleFunc("/reelmark/autoclipRules/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGetAutoclipRulesForCurrentUser(id);
                 })).Methods({"GET"});
    r.HandleFunc("/reelmark/autoclipRules", domainHandler<vt::AutoclipRuleList>([h](auto& l) -> HandlerResult {
                   return h->HandleInternalSetAutoclipRulesForGame(l);
                 })).Methods({"POST"});
    r.HandleFunc("/reelmark/requestRulesUpdate", domainHandler<vt::Game>([h](auto& g) -> HandlerResult {
                   return h->HandleVyrelReelmarkRulesUpdate(g);
                 })).Methods({"POST"});
    r.HandleFunc("/autoclipRules/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGetAutoclipRulesForGame(id);
                 })).Methods({"GET"});
    r.HandleFunc("/reelmark/autoclipSettings", vyrel::gameEventHandler<vt::AutoclipSettingsData>(
                                                   [h](auto& s) { return h->HandleUpdateAutoclipUserSettings(s); },
                                                   kNoCors))
        .Methods({"POST"});
    r.HandleFunc("/reelmark/autoclipSettings",
                 noParamsHandler([h]() -> HandlerResult { return h->HandleGetAutoclipSettings(); }))
        .Methods({"GET"});
    r.HandleFunc("/reelmark/autoclipSettings/options", domainHandler<vt::VyrelGameOptions>([h](auto& o) -> HandlerResult {
                   return h->HandleUpdateAutoclipSettingsOptions(o);
                 })).Methods({"POST"});
    r.HandleFunc("/reelmark/autoclipSettings/options/{id}", idHandler([h](const std::string& id) -> HandlerResult {
                   return h->HandleGetAutoclipSettingsOptionsForGame(id);
                 })).Methods({"GET"});
  }
  if (auto h = api.AppKeyStore) {
    // 136-138, on the bare prefix
    web::Router& keys = r.PathPrefix("/v1/appKeyStore");
    keys.HandleFunc("", queryParamsHandler([h](const base::url::Values& query) { return h->handleGet(query); }))
        .Methods({"GET"});
    keys.HandleFunc("", domainHandler<appKeyStorePutPayload>([h](auto& p) { return h->handlePut(p); }))
        .Methods({"PUT"});
    keys.HandleFunc("", queryParamsHandler([h](const base::url::Values& query) { return h->handleDelete(query); }))
        .Methods({"DELETE"});
  }
  if (auto h = api.Startup) {
    // 139
    r.HandleFunc("/startup/allowed", noParamsHandler([h] { return h->HandleAllowFrontendToProceed(); }))
        .Methods({"GET"});
  }
  if (auto h = api.SnoozableAlerts) {
    // 140, 141
    web::Router& alerts = r.PathPrefix("/v1/alerts");
    alerts.HandleFunc("/{id}", idHandler([h](const std::string& id) { return h->HandleGetSnoozableAlertV1(id); }))
        .Methods({"GET"});
    alerts.HandleFunc("/{id}", idBodyHandler<SnoozeAlertPayload>([h](const std::string& id, auto& p) {
                        return h->HandleSnoozeAlertV1(id, p);
                      })).Methods({"PUT"});
  }
  return router;
}

}  // namespace tova::publicapi
