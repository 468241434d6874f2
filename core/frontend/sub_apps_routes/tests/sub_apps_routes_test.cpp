// The sub-application and lighting routes on the real UI API server, with the real host over
// a core database file and a loopback stand-in for the lighting service that registers itself.
#include "core/frontend/sub_apps_routes/sub_apps_routes.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "core/frontend/frontend.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "lib/web/tests/support/test_cert.h"
#include "shared/event_distribution/fake_event_distributor.h"

namespace core::frontend::sub_apps_routes {
namespace sub_apps_routes_test {

namespace fs = std::filesystem;
namespace host = sub_apps::sub_apps_service;

struct NoFrontend final : host::FrontendBroadcaster {
  base::Status SubAppStarting(const std::string&) override { return {}; }
  base::Status SubAppShutdown(const std::string&) override { return {}; }
  base::Status SubAppReady(const std::string&, const base::JsonAny&) override { return {}; }
};
struct NoTracker final : host::Tracker {
  base::Status Track(const host::Event&) override { return {}; }
};

class LightingRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ResetForTesting();
    dir_ = fs::temp_directory_path() / ("core-lighting-routes-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "development:\n  open: file:core.db\n";
    config_ = std::make_shared<config::FakeConfig>();
    config_->DataDir = dir_.string();
    config_->DBEnv = "development";
    config_->ServerAddress = "127.0.0.1:0";
    config_->ApiKey = "the-core-key";
    ASSERT_TRUE(db::Init(*config_));

    host::ServiceDeps deps;
    deps.db = host::DatabaseTable();
    deps.config = config_;
    deps.broadcaster = relay_;
    deps.frontendBroadcaster = std::make_shared<NoFrontend>();
    deps.fs = host::OSFileSystem();
    deps.tracker = std::make_shared<NoTracker>();
    auto subApps = host::service::NewService(std::move(deps));
    ASSERT_TRUE(subApps);
    subApps_ = *subApps;
    ipc_ = std::make_shared<sub_apps_ipc::Service>(*subApps_, certificates_, config_->ApiKey);
    glim_ = std::make_shared<glim::service>(ipc_);

    auto lighting = ::web::testing::TestServer::Start();
    ASSERT_TRUE(lighting);
    lighting_ = std::move(*lighting);
    lighting_->SetHandler([](const ::web::testing::RecordedRequest& r) {
      if (r.path == "/configs/current") {
        return ::web::testing::ScriptedResponse{.status = 200, .body = R"({"id":"cfg-1","name":"Waves","layers":[1,2]})"};
      }
      if (r.path == "/devices/connected") return ::web::testing::ScriptedResponse{.status = 200, .body = R"([{"id":7}])"};
      return ::web::testing::ScriptedResponse{.status = 200, .body = R"({"configId":"new-cfg"})"};
    });

    server_ = std::make_unique<FrontendServer>(config_);
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    tls_.Context = certificate::SslContextRef(cert.ctx);
    api_.tables.push_back([this](web::Server& s) {
      RegisterRoutes(s, Handlers{.SubApps = subApps_,
                                 .Push = [this](std::string_view event, const base::JsonAny& data) {
                                   pushed_.push_back(std::string(event) + " " + *data.Encoded());
                                 },
                                 .Distributor = relay_,
                                 .Glim = glim_});
    });
    serving_ = std::thread([this] { server_->Routes(api_, tls_); });
    for (int i = 0; i < 2000 && server_->Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(server_->Port(), 0);
    auto client = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "the-core-key"});
    ASSERT_TRUE(client);
    client_ = *client;
  }
  void TearDown() override {
    server_->Shutdown();
    if (serving_.joinable()) serving_.join();
    subApps_.reset();
    db::ResetForTesting();
    fs::remove_all(dir_);
  }

  std::pair<long, std::string> Call(const std::string& method, const std::string& path, const std::string& body = "") {
    ::web::HttpRequest r;
    r.method = method;
    r.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + path;
    if (!body.empty()) {
      r.headers = {{"Content-Type", "application/json"}};
      r.body = body;
    }
    auto answer = client_->Do(r);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? std::pair{answer->status, answer->body} : std::pair<long, std::string>{0, ""};
  }
  void RegisterLighting() {
    nlohmann::json body = {{"name", "glimSyncV2"},
                           {"metadata", {{"encryptedWebServerAddress", lighting_->Address()}}},
                           {"secretMetadata", {{"encryptedWebServerAddressCertText", lighting_->CertificatePem()}}}};
    EXPECT_EQ(Call("POST", "/subApps/register", body.dump()), (std::pair<long, std::string>{200, "{}"}));
  }

  fs::path dir_;
  std::shared_ptr<config::FakeConfig> config_;
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
  certificate::TLSCertificateUtils certificates_;
  std::shared_ptr<host::service> subApps_;
  std::shared_ptr<sub_apps_ipc::Service> ipc_;
  std::shared_ptr<glim::service> glim_;
  std::unique_ptr<::web::testing::TestServer> lighting_;
  std::unique_ptr<FrontendServer> server_;
  certificate::ServerTlsConfig tls_;
  DrevonAPI api_;
  std::thread serving_;
  std::shared_ptr<::web::HttpClient> client_;
  std::vector<std::string> pushed_;
};

TEST_F(LightingRoutes, TheLightingServiceAnswersOnceItHasRegistered) {
  // Before registration there is no client for it: the reads answer 400, the preset hides it.
  EXPECT_EQ(Call("GET", "/glim/currentConfig"),
            (std::pair<long, std::string>{400, R"({"error": "no http client available for glimSyncV2"})"}));
  EXPECT_EQ(Call("GET", "/glim/connectedDevices").first, 400);
  EXPECT_EQ(Call("POST", "/glim/loadouts/presets/0a1b2c3d-0000-4000-8000-00000000abcd/create"),
            (std::pair<long, std::string>{200, R"({"error": {"message": "Something bad happened"}})"}));
  EXPECT_TRUE(lighting_->Requests().empty());

  RegisterLighting();
  EXPECT_EQ(Call("GET", "/glim/currentConfig"), (std::pair<long, std::string>{200, R"({"config": {"id":"cfg-1","name":"Waves"}})"}));
  EXPECT_EQ(Call("GET", "/glim/connectedDevices"), (std::pair<long, std::string>{200, R"({"devices": [{"id":7}]})"}));
  EXPECT_EQ(Call("POST", "/glim/loadouts/presets/0a1b2c3d-0000-4000-8000-00000000abcd/create"),
            (std::pair<long, std::string>{200, R"({"configId": "new-cfg"})"}));
  auto seen = lighting_->Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer the-core-key") << r.path;
  EXPECT_EQ(seen[2].path, "/loadouts/presets/0a1b2c3d-0000-4000-8000-00000000abcd/create");
  EXPECT_EQ(seen[2].body, "null");

  // A failing lighting service is shown as 400 with the request client's text.
  lighting_->SetHandler([](const ::web::testing::RecordedRequest&) { return ::web::testing::ScriptedResponse{.status = 500}; });
  EXPECT_EQ(Call("GET", "/glim/currentConfig"),
            (std::pair<long, std::string>{
                400, R"({"error": "bad status code (500 500 Internal Server Error) returned from glimSyncV2 GET path configs/current"})"}));
}

TEST_F(LightingRoutes, APresetIdStaysOneSegment) {
  RegisterLighting();
  for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
           {"a/b", "/loadouts/presets/a%2Fb/create"},
           {"..", "/loadouts/presets/%2E%2E/create"},
           {".", "/loadouts/presets/%2E/create"},
           {"../../configs/current", "/loadouts/presets/..%2F..%2Fconfigs%2Fcurrent/create"}}) {
    SCOPED_TRACE(id);
    auto made = glim_->CreateConfigFromLoadoutPresetV1(id);
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(*made, "new-cfg");
    EXPECT_EQ(lighting_->Requests().back().target, path);
  }
}

TEST_F(LightingRoutes, SubApplicationStatesAndConfigurationNotices) {
  RegisterLighting();
  EXPECT_EQ(Call("POST", "/subApps/ready", R"({"name":"glimSyncV2"})"), (std::pair<long, std::string>{200, "{}"}));
  auto [status, body] = Call("GET", "/subApps");
  EXPECT_EQ(status, 200);
  auto states = nlohmann::json::parse(body);
  EXPECT_EQ(states["subApps"]["glimSyncV2"]["isReady"], true);
  EXPECT_EQ(states["subApps"]["glimSyncV2"]["metadata"]["encryptedWebServerAddress"], lighting_->Address());
  EXPECT_EQ(states["subApps"]["glimSyncV2"]["secretMetadata"]["encryptedWebServerAddressCertText"], "") << "secrets hidden";
  // Registering a name without a row fails behind the hidden error.
  EXPECT_EQ(Call("POST", "/subApps/register", R"({"name":"murmel"})"),
            (std::pair<long, std::string>{200, R"({"error": {"message": "Something bad happened"}})"}));

  EXPECT_EQ(Call("POST", "/glimSyncV2/configChange/created", R"({"id":"c1"})").second, "{}");
  EXPECT_EQ(Call("POST", "/glimSyncV2/configChange/deleted", R"({"id":"c1"})").second, "{}");
  EXPECT_EQ(pushed_, (std::vector<std::string>{R"(EVENT_GLIMSYNC_CONFIG_CREATED {"id":"c1"})",
                                                R"(EVENT_GLIMSYNC_CONFIG_DELETED {"id":"c1"})"}));
  bool toApps = false;
  for (const auto& b : relay_->Sent()) {
    if (b.event == "EVENT_GLIMSYNC_CONFIG_DELETED") {
      toApps = true;
      EXPECT_EQ(b.group, "ServiceGroup");
      EXPECT_EQ(b.frame, R"({"event":"EVENT_GLIMSYNC_CONFIG_DELETED","data":{"id":"c1"}})");
    }
  }
  EXPECT_TRUE(toApps);
}

}  // namespace sub_apps_routes_test
}  // namespace core::frontend::sub_apps_routes
