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
#include "tova/publicapi/routes/tests/main_api_rows.h"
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
