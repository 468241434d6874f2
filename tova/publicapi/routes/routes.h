// The main API's route table: PublicAPI, the bundle the hub's start-up fills once, and Routes,
// the router built from it.
//
// One list of rows in registration order; each row accepts one method. The token check wraps
// matched routes only, so an unmatched request gets the router's 404 "404 page not found" or its
// empty 405 before any 401; /healthCheck, /eventing and /sock pass without a token. The main
// API sends no cross-origin headers and has no OPTIONS routes (OPTIONS answers 405). Each such
// unmatched request is logged at INFO level: "Main API has no route for <method> "<path>"
// (<status>)".
//
// The hub's start-up fills every record. A row whose record is not given is left out and its
// path answers 404, so that a test can build the rows of the records it makes.
#pragma once

#include <memory>

#include "lib/web/router.h"
#include "shared/event_distribution/event_distributor.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/routes/accounts.h"
#include "tova/publicapi/routes/content.h"
#include "tova/publicapi/routes/handlers.h"
#include "tova/publicapi/routes/key_store_overlays.h"
#include "tova/publicapi/routes/library.h"
#include "tova/publicapi/routes/loadouts.h"
#include "tova/publicapi/routes/lifecycle.h"
#include "tova/publicapi/routes/settings.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"

namespace tova::publicapi {

// The handler records in the order the route table names them.
struct PublicAPI {
  bool AdminApisEnabled = false;
  std::shared_ptr<const authentication::apiAuthService> ApiAuthService;
  std::shared_ptr<const ShutdownHandler> Shutdown;
  std::shared_ptr<const AnalyticsHandler> Analytics;
  std::shared_ptr<const AppUpdateHandler> AppUpdate;
  std::shared_ptr<const event_distribution::EventRegistrationHandler> EventRegistration;
  std::shared_ptr<const SettingsHandler> Settings;
  std::shared_ptr<const UserHandler> User;
  std::shared_ptr<const LocalizationHandler> Localization;
  std::shared_ptr<const LocaleHandler> Locale;
  std::shared_ptr<const ApplicationScanningHandler> ApplicationScanning;
  std::shared_ptr<const TaskbarHandler> Taskbar;
  std::shared_ptr<const DeviceConnectionHandler> DeviceConnection;
  std::shared_ptr<const HomepageHandler> Homepage;
  std::shared_ptr<const WhatsNewHandler> WhatsNew;
  std::shared_ptr<const ClientHandler> Client;
  std::shared_ptr<const SubAppsHandler> SubApps;
  std::shared_ptr<const HealthCheckHandler> HealthCheck;
  std::shared_ptr<const KeyboardShortcutHandler> KeyboardShortcut;
  std::shared_ptr<const ABTestsHandler> ABTests;
  std::shared_ptr<const AppWindowParserHandler> AppWindowParser;
  std::shared_ptr<const GiveawaysHandler> Giveaways;
  std::shared_ptr<const CVVyrelHandler> CVVyrel;
  std::shared_ptr<const PromosHandler> Promos;
  std::shared_ptr<const GameOverlayHandler> GameOverlay;
  std::shared_ptr<const KeyloomHandler> Keyloom;
  std::shared_ptr<const AdminHandler> Admin;
  std::shared_ptr<const MacroRecordingHandler> MacroRecording;
  std::shared_ptr<const DrevonHandler> Drevon;
  std::shared_ptr<const ContentViewHistoryHandler> ContentViewHistory;
  std::shared_ptr<const ApplicationMetadataHandler> ApplicationMetadata;
  std::shared_ptr<const DeepLinkHandler> DeepLink;
  std::shared_ptr<vyrel::VyrelHandler> Vyrel;
  std::shared_ptr<const LoadoutsHandler> Loadouts;
  std::shared_ptr<const AppKeyStoreHandler> AppKeyStore;
  std::shared_ptr<const UserLinkedAccountHandler> UserLinkedAccount;
  std::shared_ptr<const StartupHandler> Startup;
  std::shared_ptr<const SnoozableAlertsHandler> SnoozableAlerts;
};

// The router; it holds what it needs of `api`.
std::unique_ptr<web::Router> Routes(const PublicAPI& api);

}  // namespace tova::publicapi
