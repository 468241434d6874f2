// The whole main API route table: every row in registration order with its one method, the
// token check in front of all but the three open routes, the router's own 404 and 405, and, with
// a token, each row reaching its own handler operation.
// Records(admin) builds the records over no services, so a request that reached a handler behind
// the token check would end the test program; only the health probe has a service of its own.
// Recorded() builds them over the recording fakes of recording_services.h.
#include "tova/publicapi/routes/routes.h"

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/local_event_manager.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/routes/tests/main_api_rows.h"
#include "tova/publicapi/routes/tests/recording_services.h"
#include "tova/publicapi/servers.h"

namespace tova::publicapi {
namespace route_table_test {

using namespace std::chrono_literals;

using testing::PathOf;
using testing::Row;
using testing::Table;

class Healthy final : public healthCheckService {
 public:
  tovahealth::HealthCheck Run() override { return {true, true}; }
};

class RouteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens_ = authentication::NewService(false, true);
    local_ = std::make_shared<event_distribution::EventDistributor>();
    local_->Run();
  }
  void TearDown() override {
    if (server_) {
      (void)server_->Shutdown();
      serve_.Join();
    }
    if (core_) core_->Stop();
    if (manager_) manager_->Shutdown();
    local_->Shutdown();
  }

  // Every record of the table, none with a service but the health probe.
  PublicAPI Records(bool admin) {
    PublicAPI api;
    api.AdminApisEnabled = admin;
    api.ApiAuthService = tokens_;
    api.Shutdown = std::make_shared<ShutdownHandler>();
    api.Analytics = std::make_shared<AnalyticsHandler>();
    api.AppUpdate = std::make_shared<AppUpdateHandler>();
    api.EventRegistration = std::make_shared<event_distribution::EventRegistrationHandler>(
        event_distribution::EventRegistrationHandler{local_.get(), tokens_});
    api.Settings = std::make_shared<SettingsHandler>();
    api.User = std::make_shared<UserHandler>();
    api.Localization = std::make_shared<LocalizationHandler>();
    api.Locale = std::make_shared<LocaleHandler>();
    api.ApplicationScanning = std::make_shared<ApplicationScanningHandler>();
    api.Taskbar = std::make_shared<TaskbarHandler>();
    api.DeviceConnection = std::make_shared<DeviceConnectionHandler>(DeviceConnectionHandler{FromDeviceConnection(nullptr), nullptr});
    api.Homepage = std::make_shared<HomepageHandler>();
    api.WhatsNew = std::make_shared<WhatsNewHandler>();
    api.Client = std::make_shared<ClientHandler>();
    api.SubApps = std::make_shared<SubAppsHandler>();
    api.HealthCheck = std::make_shared<HealthCheckHandler>(HealthCheckHandler{std::make_shared<Healthy>()});
    api.KeyboardShortcut = std::make_shared<KeyboardShortcutHandler>();
    api.ABTests = std::make_shared<ABTestsHandler>();
    api.AppWindowParser = std::make_shared<AppWindowParserHandler>();
    api.Giveaways = std::make_shared<GiveawaysHandler>();
    api.CVVyrel = std::make_shared<CVVyrelHandler>();
    api.Promos = std::make_shared<PromosHandler>();
    api.GameOverlay = std::make_shared<GameOverlayHandler>();
    api.Keyloom = std::make_shared<KeyloomHandler>(
        KeyloomHandler{nullptr, std::make_shared<keyloom::keyloomDeployment>(nullptr)});
    api.Admin = std::make_shared<AdminHandler>();
    api.MacroRecording = std::make_shared<MacroRecordingHandler>();
    api.Drevon = std::make_shared<DrevonHandler>();
    api.ContentViewHistory = std::make_shared<ContentViewHistoryHandler>();
    api.ApplicationMetadata = std::make_shared<ApplicationMetadataHandler>();
    api.DeepLink = std::make_shared<DeepLinkHandler>();
    api.Vyrel = std::make_shared<vyrel::VyrelHandler>(nullptr, nullptr, nullptr, nullptr);
    api.Loadouts = std::make_shared<LoadoutsHandler>(LoadoutsHandler{FromLoadouts(nullptr), FromAppDetection(nullptr)});
    api.AppKeyStore = std::make_shared<AppKeyStoreHandler>();
    api.UserLinkedAccount = std::make_shared<UserLinkedAccountHandler>();
    api.Startup = std::make_shared<StartupHandler>();
    api.SnoozableAlerts = std::make_shared<SnoozableAlertsHandler>();
    return api;
  }

  // A recording fake that logs as `name`.
  template <class T>
  std::shared_ptr<T> Fake(const char* name) {
    return std::make_shared<T>(calls_, name);
  }

  // Every record over a recording fake of each service it calls; the game-event record forwards
  // to a fake core that records what reaches it in the same log.
  PublicAPI Recorded() {
    auto core = web::testing::TestServer::Start();
    EXPECT_TRUE(core);
    if (!core) return {};
    core_ = std::move(*core);
    core_->SetHandler([calls = calls_](const web::testing::RecordedRequest& r) {
      calls->Add("core." + r.method + " " + r.path);
      return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
    });
    auto coreApp = std::make_shared<testing::CoreSubApp>();
    coreApp->app.Name = "drevon";
    coreApp->app.Metadata.EncryptedWebServerAddress = core_->Address();
    coreApp->app.SecretMetadata.EncryptedWebServerAddressCertText = core_->CertificatePem();
    manager_ = std::make_shared<eventing::LocalEventManager>();
    manager_->Run();

    using namespace testing;
    auto updates = Fake<RecordingUpdates>("updates");
    auto users = Fake<RecordingUsers>("users");
    auto devices = Fake<RecordingDeviceConnection>("devices");
    auto bridge = Fake<RecordingKeyloom>("keyloom");
    auto recorder = Fake<RecordingRecorder>("recorder");
    auto loadouts = Fake<RecordingLoadouts>("loadouts");

    PublicAPI api;
    api.AdminApisEnabled = true;
    api.ApiAuthService = tokens_;
    api.Shutdown = std::make_shared<ShutdownHandler>(ShutdownHandler{Fake<RecordingShutdown>("shutdown")});
    api.Analytics = std::make_shared<AnalyticsHandler>(AnalyticsHandler{Fake<RecordingTracker>("tracker")});
    api.AppUpdate = std::make_shared<AppUpdateHandler>(AppUpdateHandler{updates, updates});
    api.EventRegistration = std::make_shared<event_distribution::EventRegistrationHandler>(
        event_distribution::EventRegistrationHandler{local_.get(), tokens_});
    api.Settings = std::make_shared<SettingsHandler>(SettingsHandler{Fake<RecordingSettings>("settings")});
    api.User = std::make_shared<UserHandler>(UserHandler{users});
    api.Localization =
        std::make_shared<LocalizationHandler>(LocalizationHandler{Fake<RecordingLocalization>("localization")});
    api.Locale = std::make_shared<LocaleHandler>(LocaleHandler{Fake<RecordingLocales>("locales")});
    api.ApplicationScanning =
        std::make_shared<ApplicationScanningHandler>(ApplicationScanningHandler{Fake<RecordingLibrary>("library")});
    api.Taskbar = std::make_shared<TaskbarHandler>(TaskbarHandler{Fake<RecordingTaskbar>("taskbar")});
    api.DeviceConnection = std::make_shared<DeviceConnectionHandler>(
        DeviceConnectionHandler{devices, Fake<RecordingRelay>("relay"), false});
    api.Homepage = std::make_shared<HomepageHandler>(
        HomepageHandler{Fake<RecordingFetcher>("home-content"), Fake<RecordingFetcher>("home-layout")});
    api.WhatsNew =
        std::make_shared<WhatsNewHandler>(WhatsNewHandler{Fake<RecordingReleaseNotes>("release-notes"), "2.5.0"});
    api.Client = std::make_shared<ClientHandler>(
        ClientHandler{false, false, false, false, false, Fake<RecordingClients>("clients")});
    api.SubApps = std::make_shared<SubAppsHandler>(SubAppsHandler{Fake<RecordingSubApps>("subApps"), false});
    api.HealthCheck = std::make_shared<HealthCheckHandler>(HealthCheckHandler{Fake<RecordingHealth>("health")});
    api.KeyboardShortcut =
        std::make_shared<KeyboardShortcutHandler>(KeyboardShortcutHandler{Fake<RecordingShortcuts>("shortcuts")});
    api.ABTests = std::make_shared<ABTestsHandler>(ABTestsHandler{Fake<RecordingABTests>("abTests")});
    api.AppWindowParser = std::make_shared<AppWindowParserHandler>(
        AppWindowParserHandler{Fake<RecordingWindowParser>("windowParser")});
    api.Giveaways = std::make_shared<GiveawaysHandler>(GiveawaysHandler{
        Fake<RecordingFetcher>("giveaways-content"), Fake<RecordingFetcher>("giveaways-layout")});
    api.CVVyrel = std::make_shared<CVVyrelHandler>(CVVyrelHandler{Fake<RecordingCompanion>("companion")});
    api.Promos = std::make_shared<PromosHandler>(PromosHandler{Fake<RecordingPromos>("promos")});
    api.GameOverlay = std::make_shared<GameOverlayHandler>(GameOverlayHandler{Fake<RecordingOverlays>("overlays")});
    api.Keyloom = std::make_shared<KeyloomHandler>(
        KeyloomHandler{bridge, std::make_shared<keyloom::keyloomDeployment>(bridge)});
    api.Admin = std::make_shared<AdminHandler>(AdminHandler{recorder});
    api.MacroRecording = std::make_shared<MacroRecordingHandler>(MacroRecordingHandler{recorder});
    api.Drevon = std::make_shared<DrevonHandler>(
        DrevonHandler{Fake<RecordingFetcher>("drevon-content"), Fake<RecordingFetcher>("drevon-layout")});
    api.ContentViewHistory =
        std::make_shared<ContentViewHistoryHandler>(ContentViewHistoryHandler{Fake<RecordingViewHistory>("history")});
    api.ApplicationMetadata =
        std::make_shared<ApplicationMetadataHandler>(ApplicationMetadataHandler{Fake<RecordingMetadata>("metadata")});
    api.DeepLink = std::make_shared<DeepLinkHandler>(DeepLinkHandler{Fake<RecordingDeepLinks>("deepLinks")});
    api.Vyrel = std::make_shared<vyrel::VyrelHandler>(
        Fake<RecordingGameRelay>("gameRelay"), Fake<RecordingGameEvents>("games"),
        Fake<RecordingGameStore>("gameStore"), tova::vyrel::vyrel_ipc::Init(*manager_, coreApp, "core-key"));
    api.Loadouts = std::make_shared<LoadoutsHandler>(LoadoutsHandler{loadouts, loadouts, false});
    api.AppKeyStore = std::make_shared<AppKeyStoreHandler>(AppKeyStoreHandler{Fake<RecordingKeyStore>("keyStore")});
    api.UserLinkedAccount = std::make_shared<UserLinkedAccountHandler>(UserLinkedAccountHandler{users});
    api.Startup = std::make_shared<StartupHandler>(StartupHandler{Fake<RecordingStartupGate>("startupGate")});
    api.SnoozableAlerts =
        std::make_shared<SnoozableAlertsHandler>(SnoozableAlertsHandler{Fake<RecordingAlerts>("alerts")});
    return api;
  }

  // The rows as the router tries them.
  static std::vector<Row> Walked(const web::Router& router) {
    std::vector<Row> rows;
    router.Walk([&](const std::string& pattern, const std::vector<std::string>& methods) {
      EXPECT_EQ(methods.size(), 1u) << pattern;
      rows.push_back({methods.empty() ? "" : methods[0], pattern});
    });
    return rows;
  }

  void Serve(const web::Router& router) {
    static const base::Result<certificate::ServerTls> tls = certificate::TlsServerConfig();
    ASSERT_TRUE(tls) << tls.error().Text();
    cert_ = tls->CertText;
    server_ = std::make_shared<TLSServer>("127.0.0.1:0", router.AsHandler(), tls->Config);
    serve_ = base::StartTask("main api", [s = server_] { (void)s->Serve(); });
    for (int i = 0; i < 1000 && !server_->portReady(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(server_->portReady());
    auto client = web::HttpClient::New({.pinnedPem = tls->CertText, .timeout = 10 * base::kSecond});
    ASSERT_TRUE(client);
    client_ = *client;
  }
  web::HttpResponse Send(const std::string& method, const std::string& path, const std::string& token = "",
                         const std::string& body = "") {
    web::HttpRequest req;
    req.method = method;
    req.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + path;
    if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
    if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
    req.body = body;
    auto res = client_->Do(req);
    EXPECT_TRUE(res) << method << " " << path << ": " << res.error().Text();
    return res ? *res : web::HttpResponse{};
  }

  std::shared_ptr<authentication::service> tokens_;
  std::shared_ptr<event_distribution::EventDistributor> local_;
  std::shared_ptr<TLSServer> server_;
  base::Task serve_;
  std::shared_ptr<web::HttpClient> client_;
  std::string cert_;
  std::shared_ptr<testing::Calls> calls_ = std::make_shared<testing::Calls>();
  std::unique_ptr<web::testing::TestServer> core_;
  std::shared_ptr<eventing::LocalEventManager> manager_;
};


TEST_F(RouteTable, EveryRowInOrderWithOneMethodAndTheAdministratorRowOnlyWhenSwitchedOn) {
  ASSERT_EQ(Table().size(), 141u);
  EXPECT_EQ(Walked(*Routes(Records(true))), Table());
  std::vector<Row> withoutAdmin = Table();
  std::erase_if(withoutAdmin, [](const Row& r) { return r.pattern == "/admin/macroEvents"; });
  ASSERT_EQ(withoutAdmin.size(), 140u);
  EXPECT_EQ(Walked(*Routes(Records(false))), withoutAdmin);
}

TEST_F(RouteTable, WithoutATokenEveryRowButTheOpenOnesAnswers401AndNoneTakesOptions) {
  auto router = Routes(Records(false));
  Serve(*router);
  for (const Row& row : Table()) {
    const std::string path = PathOf(row.pattern);
    web::HttpResponse res = Send(row.method, path);
    if (row.pattern == "/admin/macroEvents") {
      EXPECT_EQ(res.status, 404) << path;
    } else if (row.pattern == "/healthCheck") {
      EXPECT_EQ(res.status, 200) << path;
    } else if (row.pattern == "/eventing" || row.pattern == "/sock") {
      // The socket handler itself answers a request that is no hand-shake.
      EXPECT_NE(res.status, 401) << path;
      EXPECT_NE(res.status, 404) << path;
      EXPECT_NE(res.status, 405) << path;
    } else {
      EXPECT_EQ(res.status, 401) << row.method << " " << path;
      EXPECT_EQ(res.body, "You're Unauthorized") << row.method << " " << path;
    }
    EXPECT_TRUE(res.Header("Access-Control-Allow-Origin").empty()) << path;
    if (row.pattern != "/admin/macroEvents") {
      web::HttpResponse options = Send("OPTIONS", path);
      EXPECT_EQ(options.status, 405) << path;
      EXPECT_EQ(options.body, "") << path;
    }
  }
}

TEST_F(RouteTable, UnmatchedCallsAreLoggedWithoutTheirQueryAndAFloodOfThemAddsAFewLines) {
  auto router = Routes(Records(false));
  Serve(*router);
  // No trailing slash is folded, on a route or on a sub-router's bare prefix.
  auto logged = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("route-table-test", base::LogLevel::kInfo, logged);
  for (const char* path : {"/user/", "/v1/loadouts/", "/v1/appKeyStore/", "/loadouts/", "/v1/alerts/"}) {
    web::HttpResponse res = Send("GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found") << path;
  }
  // Each unmatched call is logged, without its query.
  EXPECT_EQ(Send("DELETE", "/settings?token=secret").status, 405);
  for (int i = 0; i < 10'000; ++i) {
    web::Request r;
    r.method = "GET";
    r.path = r.target = "/no/such/path/" + std::to_string(i);
    web::BufferedResponse w;
    router->ServeHTTP(w, r);
    ASSERT_EQ(w.Status(), 404);
  }
  base::DefaultLogger().Flush(std::chrono::seconds(5));
  base::DefaultLogger().RemoveFilter("route-table-test");
  std::vector<std::string> unmatched;
  for (const std::string& m : logged->Messages()) {
    if (m.starts_with("Main API has no route for ")) unmatched.push_back(m);
  }
  EXPECT_LE(unmatched.size(), 10u) << "10,000 unknown paths add a few lines";
  ASSERT_GE(unmatched.size(), 6u);
  unmatched.resize(6);
  EXPECT_EQ(unmatched, (std::vector<std::string>{
                           R"(Main API has no route for GET "/user/" (404))",
                           R"(Main API has no route for GET "/v1/loadouts/" (404))",
                           R"(Main API has no route for GET "/v1/appKeyStore/" (404))",
                           R"(Main API has no route for GET "/loadouts/" (404))",
                           R"(Main API has no route for GET "/v1/alerts/" (404))",
                           R"(Main API has no route for DELETE "/settings" (405))",
                       }));
}

// What one row's handler operation calls, in order, given the request's query and body.
struct Reach {
  std::string row;  // method and template, as in the route list
  std::vector<std::string> calls;
  std::string query = "", body = "{}";
  std::string path = "";  // where the template's plain path would be refused
};

// The operations each row reaches: their service calls, or for the rows that call none, the
// key of their answer.
const std::vector<Reach>& Reaches() {
  static const std::vector<Reach> reaches = {
    {"GET /healthCheck", {"health.Run"}},
    {"POST /drevon/device/connected", {"relay.BroadcastToAllGroups deviceConnected"}},
    {"POST /drevon/device/disconnected", {"relay.BroadcastToAllGroups deviceDisconnected"}},
    {"POST /drevon/device/preConnect", {"devices.PreConnect"}},
    {"POST /drevon/device/preConnectionsComplete", {"devices.DrevonDevicePreConnectionComplete"}},
    {"POST /update/check", {"updates.CheckAndDownloadUpdates"}},
    {"POST /update/install", {"updates.TriggerUpdateInstall"}},
    {"POST /login", {"users.Login"}},
    {"POST /login/skip", {"users.SkipLogin"}},
    {"GET /logout", {"users.Current", "users.Logout"}},
    {"GET /user", {"users.Current"}},
    {"POST /user", {"users.Create"}},
    {"PATCH /user", {"users.Current", "users.UpdateProfile"}},
    {"POST /user/reload", {"users.Current", "users.Reload"}},
    {"GET /user/token", {"users.Current"}},
    {"GET /user/token/refresh", {"users.Current", "users.RefreshToken"}},
    {"GET /user/linkedAccounts", {"users.GetLinkedAccounts"}},
    {"POST /user/linkedAccount/unauthenticate", {"users.UnAuthenticateLinkedAccount"}},
    {"POST /user/linkedAccount/authenticate", {"users.AuthenticateLinkedAccount"}},
    {"POST /user/linkedAccount/upload", {"users.UploadClip"}},
    {"GET /user/avatars", {"users.Current", "users.GetAvatars"}},
    {"GET /promos", {"promos.GetActivePromos"}},
    {"POST /promos/code", {"promos.GetPromoCode"}},
    {"POST /analytics/track", {"tracker.Track"}},
    {"GET /settings", {"settings.GetAll"}},
    {"POST /settings", {"settings.GetType", "settings.Set", "settings.GetAll"}, "", R"({"key":"locale","value":"de_DE"})"},
    {"POST /settings/dateTime", {"settings.GetType", "settings.Set", "settings.GetAll"}, "",
     R"({"key":"when","value":"2026-01-02T03:04:05Z"})"},
    {"GET /locale", {"localization.ReadAsString"}},
    {"GET /supported_locales", {"locales.GetLocales"}},
    {"GET /subApps", {"subApps.GetAllSubAppData"}},
    {"POST /subApps", {"subApps.CreateSubApp"}},
    {"POST /subApps/status", {"subApps.DisableSubApp"}},
    {"POST /subApps/ready", {"subApps.SetSubAppReady"}},
    {"POST /subApps/register", {"subApps.RegisterSubApp"}},
    {"POST /subApps/{id}/unlockFeature", {"subApps.EnableSubAppFeature"}},
    {"GET /home/bucketContent/layout", {"home-layout.Fetch"}},
    {"GET /home/bucketContent/content", {"home-content.Fetch"}},
    {"GET /giveaways/bucketContent/layout", {"giveaways-layout.Fetch"}},
    {"GET /giveaways/bucketContent/content", {"giveaways-content.Fetch"}},
    {"GET /drevon/bucketContent/layout", {"drevon-layout.Fetch"}},
    {"GET /drevon/bucketContent/content", {"drevon-content.Fetch"}},
    {"GET /whatsnew/bucketContent/content", {"release-notes.GetContentForRelease"}},
    {"GET /eventing", {}},  // sockets: checked on their own below
    {"GET /sock", {}},
    {"POST /startMacroRecording", {"recorder.StartRecording"}},
    {"POST /stopMacroRecording", {"recorder.StopRecording"}},
    {"POST /universalTriggers/clear", {"keyloom.SendCommand 2"}},
    {"POST /universalTriggers/add", {"keyloom.SendCommand 0"}, "", "[{}]"},
    {"POST /universalTriggers/remove", {"keyloom.SendCommand 1"}, "", "[{}]"},
    {"POST /keyloom/eventState", {"keyloom.SetEventState"}},
    {"GET /keyboardShortcuts", {"shortcuts.GetShortcuts"}},
    {"POST /keyboardShortcuts", {"shortcuts.AssignShortcut"}},
    {"POST /admin/macroEvents", {"recorder.EventReceived"}, "", R"({"events":[{}]})"},
    {"POST /startClient", {"clients.StartClient"}},
    {"POST /shutdownClient", {"clients.ShutdownClient"}},
    {"GET /clientThreadId", {"clients.FindClientPrimaryThreadID"}},
    {"GET /testFlags", {"answer flags"}},
    {"POST /shutdown", {"shutdown.Shutdown"}},
    {"POST /scanForApplications", {"library.ScanApplicationLibrary"}},
    {"GET /scannedGames", {"library.GetScannedGames"}},
    {"PUT /scannedGames/{id}/tags", {"library.SetTags"}},
    {"DELETE /scannedGames/{id}", {"library.RemoveUninstalledOrManualGame"}},
    {"PUT /addGame", {"library.AddManualGame"}},
    {"GET /applicationScannerInfo", {"library.GetApplicationScannerInfo"}},
    {"POST /taskbar/setMenu", {"taskbar.SetContextMenu"}},
    {"POST /taskbar/clearMenu", {"taskbar.ClearContextMenu"}},
    {"POST /notification", {"taskbar.DisplayNotification"}},
    {"POST /taskbar/icon", {"taskbar.SetTaskBarStatus"}},
    {"GET /abTests", {"abTests.GetAllTests"}},
    {"POST /windowInformation", {"windowParser.GetWindowInformation"}},
    {"POST /overlays", {"overlays.RegisterOverlays"}},
    {"GET /overlays", {"overlays.GetAllOverlays"}},
    {"GET /overlays/{productName}", {"overlays.GetProductOverlays"}},
    {"PUT /overlays/{productName}", {"overlays.UpdateOverlayProductSetting"}, "", R"({"enabled":1})"},
    {"PUT /overlays/{productName}/{overlayName}", {"overlays.UpdateOverlaySetting"}, "", R"({"enabled":1})"},
    {"POST /overlays/{productName}/{overlayName}/show", {"overlays.QueueOverlay"}},
    {"POST /overlays/{productName}/{overlayName}/showFeedback", {"overlays.ShowFeedbackOverlay"}},
    {"POST /cvVyrel/start", {"companion.StartCVVyrel"}},
    {"POST /cvVyrel/stop", {"companion.StopCVVyrel"}},
    {"GET /contentViewHistory/{id}", {"history.HasContentBeenViewed"}},
    {"POST /contentViewHistory/{id}", {"history.SetContentViewed"}},
    {"GET /contentViewHistory", {"history.HasMultipleContentBeenViewed"}, "?ids=a,b"},
    {"POST /contentViewHistory", {"history.SetMultipleContentViewed"}, "", R"({"ids":["a"]})"},
    {"GET /applicationMetadata", {"metadata.GetMetadata"}},
    {"POST /deepLink/generate", {"deepLinks.GenerateDeepLink"}},
    {"GET /loadouts/runningGame", {"loadouts.GetRunningGame"}},
    {"POST /loadouts/withGame", {"loadouts.AddNewGameLoadout"}},
    {"POST /loadouts/addCustom", {"loadouts.AddNewCustomLoadout"}},
    {"POST /loadouts/withGame/deploy", {"loadouts.AddNewGameLoadout", "loadouts.ManualDeployLoadout"}},
    {"GET /loadouts/shortcuts", {"loadouts.GetShortcutMappings"}},
    {"DELETE /loadouts/shortcuts/{shortcutIndex}", {"loadouts.RemoveShortcutMapping"}},
    {"PUT /loadouts/shortcuts/{shortcutIndex}/{loadout}", {"loadouts.UpdateShortcutMapping"}},
    {"GET /loadouts/{loadout}", {"loadouts.GetLoadout"}},
    {"DELETE /loadouts/{loadout}", {"loadouts.DeleteLoadout"}},
    {"PUT /loadouts/{loadout}", {"loadouts.UpdateLoadoutName"}},
    {"PUT /loadouts/{loadout}/configs", {"loadouts.SetConfigsForLoadout"}},
    {"PUT /loadouts/{loadout}/bindings", {"loadouts.SetBindingsForLoadout"}},
    {"POST /loadouts/profiles/enable", {"loadouts.EnableProfiles"}},
    {"POST /loadouts/profiles/disable", {"loadouts.DisableProfiles"}},
    {"GET /v1/loadouts", {"loadouts.GetLoadoutsWithBindingData"}},
    {"GET /v1/loadouts/active", {"loadouts.GetActiveLoadout"}},
    {"POST /v1/loadouts/defaultConfig/add", {"loadouts.AddConfigToActiveLoadout"}},
    {"POST /v1/loadouts/defaultConfig/addOrUpdate", {"loadouts.AddConfigToActiveLoadout overwrite"}},
    {"DELETE /v1/loadouts/defaultConfig/{configType}/{configMetadata}", {"loadouts.RemoveDefaultConfig"}},
    {"DELETE /v1/loadouts/defaultConfig/{configType}", {"loadouts.RemoveDefaultConfigsOfType"}},
    {"POST /v1/loadouts/deleteConfig", {"loadouts.DeleteConfigFromAllLoadouts"}},
    {"PUT /v1/loadouts/presets", {"loadouts.CachePresets"}, "", R"({"version":1})"},
    {"GET /v1/loadouts/presets", {"loadouts.GetCachedPresets"}},
    {"GET /v1/loadouts/status", {"loadouts.GetStatusV1"}},
    {"POST /v1/loadouts/{loadout}/deploy", {"loadouts.ManualDeployLoadout"}},
    {"GET /v1/loadouts/devicesFamily", {"loadouts.GetDevicesFamily"}},
    {"POST /v1/loadouts/cacheDevices", {"devices.CacheDevices"}},
    {"GET /v1/loadouts/eligibleDevices", {"devices.GetCachedLoadoutsEligibleDevices"}},
    {"GET /known_games", {"gameStore.GetUnusedKnownGames"}},
    {"POST /game_metadata", {"games.CreateOrUpdateGameMetadata"}, "", R"({"game":"GAME"})"},
    {"GET /game_metadata/{id}", {"games.GetGameMetadata"}, "", "{}", "/game_metadata/GAME"},
    {"POST /bind_game_event",
     {"games.BindEventHandlers", "games.GetEventWithAllHandlers", "core.POST /vyrelInternal/bind_game_event/v1"}, "", R"({"game":"GAME","event":"EVENT","handlers":[]})"},
    {"POST /register_game_event", {"games.CreateOrUpdateRegisteredEvent", "core.POST /vyrelInternal/stop_game/v1"}, "", R"({"game":"GAME","event":"EVENT"})"},
    {"GET /get_all_game_event_pairs", {"games.GetAllGameEventPairsWithHandlerData"}},
    {"GET /vyrel_games_with_launchable_apps", {"gameStore.GetGamesWithLaunchableDrevonAppIds"}},
    {"GET /game_integration_games", {"gameStore.GetAllUserVisibleRegisteredEvents"}},
    {"GET /game_integration/oled_active_for_device/{id}", {"core.GET /vyrelInternal/oled_active_for_device/v1/7"}, "", "{}",
     "/game_integration/oled_active_for_device/7"},
    {"POST /game_integration_toggle", {"games.EnableOrDisableGame", "core.POST /vyrelInternal/set_game_enabled_flag/v1"}, "", R"({"game":"GAME","enabled":true})"},
    {"GET /game_integration_devices", {"core.GET /vyrelInternal/vyrel_devices_without_handlers/v1"}},
    {"POST /set_user_handlers", {"games.SetUserHandlersForDeviceAndGame", "core.POST /vyrelInternal/rebind_multiple_events/v1"}},
    {"GET /reelmark/timelineEvents/{id}", {"gameStore.GetTimelineEventsForGame"}},
    {"POST /reelmark/timelineEvents", {"games.SetTimelineEvents", "gameRelay.BroadcastToGroup ServiceGroup EVENT_TIMELINE_EVENTS"}, "", R"({"game":"GAME","events":[]})"},
    {"GET /reelmark/autoclipRules/{id}", {"games.GetAutoclipRulesForCurrentUser"}},
    {"POST /reelmark/autoclipRules",
     {"games.SetAutoclipRules", "games.GetAutoclipRulesForCurrentUser", "gameRelay.BroadcastToGroup ServiceGroup EVENT_AUTOCLIP_RULES"}, "", R"({"game":"GAME","rules":[]})"},
    {"POST /reelmark/requestRulesUpdate",
     {"gameStore.GetTimelineEventsForGame", "gameRelay.BroadcastToGroup ServiceGroup EVENT_TIMELINE_EVENTS",
      "games.GetAutoclipRulesForCurrentUser", "gameRelay.BroadcastToGroup ServiceGroup EVENT_AUTOCLIP_RULES"}, "",
     R"({"game":"GAME"})"},
    {"GET /autoclipRules/{id}", {"games.GetAutoclipRulesForCurrentUser"}},
    {"POST /reelmark/autoclipSettings",
     {"games.SetAutoclipSettingsForCurrentUser", "gameStore.GetGameNameByAutoclipRuleId", "games.GetAutoclipRulesForCurrentUser",
      "gameRelay.BroadcastToGroup ServiceGroup EVENT_AUTOCLIP_RULES"}, "", R"({"game":"GAME"})"},
    {"GET /reelmark/autoclipSettings", {"games.GetAllAutoclipSettingsForCurrentUser"}},
    {"POST /reelmark/autoclipSettings/options", {"games.SetGameIntegrationGamesOptions"}, "", R"({"game":"GAME"})"},
    {"GET /reelmark/autoclipSettings/options/{id}", {"games.GetGameIntegrationGamesOptions"}},
    {"GET /v1/appKeyStore", {"keyStore.GetAppKeyPair"}, "?app=a&key=k"},
    {"PUT /v1/appKeyStore", {"keyStore.SetAppKey"}, "", R"({"app":"a","key":"k","value":"v"})"},
    {"DELETE /v1/appKeyStore", {"keyStore.DeleteAppKey"}, "?app=a&key=k"},
    {"GET /startup/allowed", {"startupGate.GetIsStartupAllowed"}},
    {"GET /v1/alerts/{id}", {"alerts.GetAlert"}},
    {"PUT /v1/alerts/{id}", {"alerts.SnoozeAlertDefault"}},
  };
  return reaches;
}

TEST_F(RouteTable, WithATokenEveryRowReachesItsOwnOperation) {
  auto router = Routes(Recorded());
  Serve(*router);
  const std::string token = *tokens_->GetTokenFor(authentication::kFrontendClient);
  const std::vector<Reach>& reaches = Reaches();
  ASSERT_EQ(reaches.size(), Table().size());
  for (size_t i = 0; i < reaches.size(); ++i) {
    const Row& row = Table()[i];
    const Reach& want = reaches[i];
    ASSERT_EQ(want.row, row.method + " " + row.pattern) << "the expectations are out of step with the route list";
    if (row.pattern == "/eventing" || row.pattern == "/sock") continue;
    const std::string path = (want.path.empty() ? PathOf(row.pattern) : want.path) + want.query;
    web::HttpResponse res = Send(row.method, path, token, want.body);
    std::vector<std::string> calls = calls_->Take();
    if (want.calls.size() == 1 && want.calls[0].starts_with("answer ")) {
      auto answer = nlohmann::json::parse(res.body, nullptr, false);
      EXPECT_TRUE(calls.empty()) << want.row;
      EXPECT_TRUE(answer.is_object() && answer.contains(want.calls[0].substr(7))) << want.row << ": " << res.body;
    } else {
      EXPECT_EQ(calls, want.calls) << want.row << " answered " << res.status << " " << res.body;
    }
  }
}

// The two socket rows: each signs its client into its own group of relay "local".
TEST_F(RouteTable, WithATokenEachSocketRowJoinsItsOwnGroup) {
  auto router = Routes(Recorded());
  Serve(*router);
  const std::string token = *tokens_->GetTokenFor(authentication::kFrontendClient);
  for (const auto& [path, group, other] :
       {std::tuple{"/eventing", event_distribution::ServiceGroup, event_distribution::FrontendGroup},
        std::tuple{"/sock", event_distribution::FrontendGroup, event_distribution::ServiceGroup}}) {
    web::DialOptions dial;
    dial.trustedCertPem = cert_;
    auto ws = web::DialWebSocket("wss://127.0.0.1:" + std::to_string(server_->Port()) + path, dial);
    ASSERT_TRUE(ws) << path << ": " << ws.error().Text();
    ASSERT_TRUE((*ws)->ReadMessage());  // the request for a token
    nlohmann::json answer = {{"event", "EVENT_SOCKET_AUTHENTICATION_TOKEN"}, {"data", {{"token", token}}}};
    ASSERT_TRUE((*ws)->WriteMessage(web::MessageType::kText, answer.dump()));
    ASSERT_TRUE((*ws)->ReadMessage());  // the welcome
    // The other group's event first: the socket's first event must be its own group's.
    local_->BroadcastToGroup(other, "EVENT_OTHER_GROUP", base::JsonAny{});
    local_->BroadcastToGroup(group, "EVENT_OWN_GROUP", base::JsonAny{});
    (*ws)->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
    auto frame = (*ws)->ReadMessage();
    ASSERT_TRUE(frame) << path;
    EXPECT_EQ(nlohmann::json::parse(frame->data, nullptr, false).value("event", ""), "EVENT_OWN_GROUP") << path;
  }
}

}  // namespace route_table_test
}  // namespace tova::publicapi
