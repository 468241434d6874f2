// The whole main API route table: every row in registration order with its one method, the
// token check in front of all but the three open routes, and the router's own 404 and 405.
// The records are built over no services, so a request that reached a handler behind the token
// check would end the test program; only the health probe has a service of its own.
#include "tova/publicapi/routes/routes.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "shared/certificate/certificate.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/servers.h"

namespace tova::publicapi {
namespace route_table_test {

using namespace std::chrono_literals;

// The main API's rows in registration order: method and path template.
struct Row {
  std::string method, pattern;
};
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
    {"GET", "/healthCheck"},
    {"POST", "/drevon/device/connected"},
    {"POST", "/drevon/device/disconnected"},
    {"POST", "/drevon/device/preConnect"},
    {"POST", "/drevon/device/preConnectionsComplete"},
    {"POST", "/update/check"},
    {"POST", "/update/install"},
    {"POST", "/login"},
    {"POST", "/login/skip"},
    {"GET", "/logout"},
    {"GET", "/user"},
    {"POST", "/user"},
    {"PATCH", "/user"},
    {"POST", "/user/reload"},
    {"GET", "/user/token"},
    {"GET", "/user/token/refresh"},
    {"GET", "/user/linkedAccounts"},
    {"POST", "/user/linkedAccount/unauthenticate"},
    {"POST", "/user/linkedAccount/authenticate"},
    {"POST", "/user/linkedAccount/upload"},
    {"GET", "/user/avatars"},
    {"GET", "/promos"},
    {"POST", "/promos/code"},
    {"POST", "/analytics/track"},
    {"GET", "/settings"},
    {"POST", "/settings"},
    {"POST", "/settings/dateTime"},
    {"GET", "/locale"},
    {"GET", "/supported_locales"},
    {"GET", "/subApps"},
    {"POST", "/subApps"},
    {"POST", "/subApps/status"},
    {"POST", "/subApps/ready"},
    {"POST", "/subApps/register"},
    {"POST", "/subApps/{id}/unlockFeature"},
    {"GET", "/home/bucketContent/layout"},
    {"GET", "/home/bucketContent/content"},
    {"GET", "/giveaways/bucketContent/layout"},
    {"GET", "/giveaways/bucketContent/content"},
    {"GET", "/drevon/bucketContent/layout"},
    {"GET", "/drevon/bucketContent/content"},
    {"GET", "/whatsnew/bucketContent/content"},
    {"GET", "/eventing"},
    {"GET", "/sock"},
    {"POST", "/startMacroRecording"},
    {"POST", "/stopMacroRecording"},
    {"POST", "/universalTriggers/clear"},
    {"POST", "/universalTriggers/add"},
    {"POST", "/universalTriggers/remove"},
    {"POST", "/keyloom/eventState"},
    {"GET", "/keyboardShortcuts"},
    {"POST", "/keyboardShortcuts"},
    {"POST", "/admin/macroEvents"},
    {"POST", "/startClient"},
    {"POST", "/shutdownClient"},
    {"GET", "/clientThreadId"},
    {"GET", "/testFlags"},
    {"POST", "/shutdown"},
    {"POST", "/scanForApplications"},
    {"GET", "/scannedGames"},
    {"PUT", "/scannedGames/{id}/tags"},
    {"DELETE", "/scannedGames/{id}"},
    {"PUT", "/addGame"},
    {"GET", "/applicationScannerInfo"},
    {"POST", "/taskbar/setMenu"},
    {"POST", "/taskbar/clearMenu"},
    {"POST", "/notification"},
    {"POST", "/taskbar/icon"},
    {"GET", "/abTests"},
    {"POST", "/windowInformation"},
    {"POST", "/overlays"},
    {"GET", "/overlays"},
    {"GET", "/overlays/{productName}"},
    {"PUT", "/overlays/{productName}"},
    {"PUT", "/overlays/{productName}/{overlayName}"},
    {"POST", "/overlays/{productName}/{overlayName}/show"},
    {"POST", "/overlays/{productName}/{overlayName}/showFeedback"},
    {"POST", "/cvVyrel/start"},
    {"POST", "/cvVyrel/stop"},
    {"GET", "/contentViewHistory/{id}"},
    {"POST", "/contentViewHistory/{id}"},
    {"GET", "/contentViewHistory"},
    {"POST", "/contentViewHistory"},
    {"GET", "/applicationMetadata"},
    {"POST", "/deepLink/generate"},
    {"GET", "/loadouts/runningGame"},
    {"POST", "/loadouts/withGame"},
    {"POST", "/loadouts/addCustom"},
    {"POST", "/loadouts/withGame/deploy"},
    {"GET", "/loadouts/shortcuts"},
    {"DELETE", "/loadouts/shortcuts/{shortcutIndex}"},
    {"PUT", "/loadouts/shortcuts/{shortcutIndex}/{loadout}"},
    {"GET", "/loadouts/{loadout}"},
    {"DELETE", "/loadouts/{loadout}"},
    {"PUT", "/loadouts/{loadout}"},
    {"PUT", "/loadouts/{loadout}/configs"},
    {"PUT", "/loadouts/{loadout}/bindings"},
    {"POST", "/loadouts/profiles/enable"},
    {"POST", "/loadouts/profiles/disable"},
    {"GET", "/v1/loadouts"},
    {"GET", "/v1/loadouts/active"},
    {"POST", "/v1/loadouts/defaultConfig/add"},
    {"POST", "/v1/loadouts/defaultConfig/addOrUpdate"},
    {"DELETE", "/v1/loadouts/defaultConfig/{configType}/{configMetadata}"},
    {"DELETE", "/v1/loadouts/defaultConfig/{configType}"},
    {"POST", "/v1/loadouts/deleteConfig"},
    {"PUT", "/v1/loadouts/presets"},
    {"GET", "/v1/loadouts/presets"},
    {"GET", "/v1/loadouts/status"},
    {"POST", "/v1/loadouts/{loadout}/deploy"},
    {"GET", "/v1/loadouts/devicesFamily"},
    {"POST", "/v1/loadouts/cacheDevices"},
    {"GET", "/v1/loadouts/eligibleDevices"},
    {"GET", "/known_games"},
    {"POST", "/game_metadata"},
    {"GET", "/game_metadata/{id}"},
    {"POST", "/bind_game_event"},
    {"POST", "/register_game_event"},
    {"GET", "/get_all_game_event_pairs"},
    {"GET", "/vyrel_games_with_launchable_apps"},
    {"GET", "/game_integration_games"},
    {"GET", "/game_integration/oled_active_for_device/{id}"},
    {"POST", "/game_integration_toggle"},
    {"GET", "/game_integration_devices"},
    {"POST", "/set_user_handlers"},
    {"GET", "/reelmark/timelineEvents/{id}"},
    {"POST", "/reelmark/timelineEvents"},
    {"GET", "/reelmark/autoclipRules/{id}"},
    {"POST", "/reelmark/autoclipRules"},
    {"POST", "/reelmark/requestRulesUpdate"},
    {"GET", "/autoclipRules/{id}"},
    {"POST", "/reelmark/autoclipSettings"},
    {"GET", "/reelmark/autoclipSettings"},
    {"POST", "/reelmark/autoclipSettings/options"},
    {"GET", "/reelmark/autoclipSettings/options/{id}"},
    {"GET", "/v1/appKeyStore"},
    {"PUT", "/v1/appKeyStore"},
    {"DELETE", "/v1/appKeyStore"},
    {"GET", "/startup/allowed"},
    {"GET", "/v1/alerts/{id}"},
    {"PUT", "/v1/alerts/{id}"},
  };
  return rows;
}

// A path that the template matches: every variable is one plain segment.
std::string PathOf(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    size_t end = pattern.find('}', i);
    std::string name = pattern.substr(i + 1, end - i - 1);
    out += name == "shortcutIndex" ? "2" : "v" + name;
    i = end;
  }
  return out;
}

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
    server_ = std::make_shared<TLSServer>("127.0.0.1:0", router.AsHandler(), tls->Config);
    serve_ = base::StartTask("main api", [s = server_] { (void)s->Serve(); });
    for (int i = 0; i < 1000 && !server_->portReady(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(server_->portReady());
    auto client = web::HttpClient::New({.pinnedPem = tls->CertText, .timeout = 10 * base::kSecond});
    ASSERT_TRUE(client);
    client_ = *client;
  }
  web::HttpResponse Send(const std::string& method, const std::string& path) {
    web::HttpRequest req;
    req.method = method;
    req.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + path;
    auto res = client_->Do(req);
    EXPECT_TRUE(res) << method << " " << path << ": " << res.error().Text();
    return res ? *res : web::HttpResponse{};
  }

  std::shared_ptr<authentication::service> tokens_;
  std::shared_ptr<event_distribution::EventDistributor> local_;
  std::shared_ptr<TLSServer> server_;
  base::Task serve_;
  std::shared_ptr<web::HttpClient> client_;
};

bool operator==(const Row& a, const Row& b) { return a.method == b.method && a.pattern == b.pattern; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.method << " " << r.pattern; }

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
  // No trailing slash is folded, on a route or on a sub-router's bare prefix.
  for (const char* path : {"/user/", "/v1/loadouts/", "/v1/appKeyStore/", "/loadouts/", "/v1/alerts/"}) {
    web::HttpResponse res = Send("GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found") << path;
  }
}

}  // namespace route_table_test
}  // namespace tova::publicapi
