// The lighting-sync routes on the real UI API server with the core key, over the real settings
// model and run loop on a core database file, with a recording syncer and one connected mouse.
#include "core/frontend/glim_sync_routes/glim_sync_routes.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "core/db/glim_sync.h"
#include "core/frontend/frontend.h"
#include "core/models/glim_sync/glim_sync_start_stop/tests/fakes.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace glim_sync_routes_test {

namespace fs = std::filesystem;
namespace gs = core::models::glim_sync;
namespace loop = core::models::glim_sync::glim_sync_start_stop;

struct OneMouse final : gs::DeviceSideI, gs::UserDevicesI, core::utils::glimsync_executor::ConfigDeployer {
  base::Status ExecuteWithConfiguration(const core::domains::Device&,
                                        const std::function<base::Status(const gs::DeviceSyncConfig&)>& action) override {
    gs::DeviceSyncConfig c;
    c.Handles = {9};
    c.Zones.resize(2);
    return action(c);
  }
  std::optional<std::vector<std::uint32_t>> SyncedHandles(std::uint32_t) override { return std::vector<std::uint32_t>{9}; }
  base::Status PostRedeploy(std::uint32_t) override { return {}; }
  base::Result<std::int64_t> CurrentUserId() override { return 1; }
  base::Result<std::vector<core::domains::Device>> UserDevices(std::int64_t) override {
    core::domains::Device d;
    d.Id = 5;
    d.ConnectedProductId = 0x1234;
    d.Connected = 1;
    d.DeviceType = 1;
    d.SupportsGlimSync = true;
    return std::vector<core::domains::Device>{d};
  }
  bool AllowDeployingConfig(std::uint32_t, std::int64_t, std::int64_t) override { return true; }
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t, std::int64_t, bool, std::string_view) override {
    ++redeployments;
    return {};
  }
  std::atomic<int> redeployments{0};
};

class GlimSyncRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    core::db::ResetForTesting();
    dir_ = fs::temp_directory_path() / ("core-glim-sync-routes-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "development:\n  open: file:core.db\n";
    config_ = std::make_shared<core::config::FakeConfig>();
    config_->DataDir = dir_.string();
    config_->DBEnv = "development";
    config_->ServerAddress = "127.0.0.1:0";
    config_->ApiKey = "the-core-key";
    ASSERT_TRUE(core::db::Init(*config_));

    runLoop_ = std::make_unique<loop::RunLoop>(
        loop::LoopServices{.isEnabled = {}, .hub = hub_, .events = [] { return std::shared_ptr<eventing::IEventManager>(); }});
    runLoop_->SetSyncer(syncer_);
    runLoop_->SetV2(v2_);
    runLoop_->Start();
    settings_ = std::make_shared<gs::GlimSyncService>(gs::Services{
        .syncer = [this] { return std::static_pointer_cast<core::device::driver::GlimSyncerI>(syncer_); },
        .devices = devices_,
        .users = devices_,
        .configs = devices_,
        .loop = [this](loop::event e) { return runLoop_->Send(std::move(e)); },
        .enabledChanged = {},
        .track = {}});

    server_ = std::make_unique<core::frontend::FrontendServer>(config_);
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    tls_.Context = certificate::SslContextRef(cert.ctx);
    api_.tables.push_back([this](core::frontend::web::Server& s) {
      core::frontend::glim_sync_routes::RegisterRoutes(s, settings_);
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
    settings_.reset();
    runLoop_.reset();
    core::db::ResetForTesting();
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
  nlohmann::json Info() {
    auto [status, body] = Call("GET", "/glimSync");
    EXPECT_EQ(status, 200);
    auto j = nlohmann::json::parse(body, nullptr, false);
    EXPECT_TRUE(j.contains("getGlimSyncInfo")) << body;
    return j["getGlimSyncInfo"];
  }

  const std::pair<long, std::string> ok_{200, "{}"};
  fs::path dir_;
  std::shared_ptr<core::config::FakeConfig> config_;
  std::shared_ptr<gs::testing::FakeSyncer> syncer_ = std::make_shared<gs::testing::FakeSyncer>();
  std::shared_ptr<gs::testing::FakeV2> v2_ = std::make_shared<gs::testing::FakeV2>();
  std::shared_ptr<gs::testing::FakeHubInput> hub_ = std::make_shared<gs::testing::FakeHubInput>();
  std::shared_ptr<OneMouse> devices_ = std::make_shared<OneMouse>();
  std::unique_ptr<loop::RunLoop> runLoop_;
  std::shared_ptr<gs::GlimSyncService> settings_;
  std::unique_ptr<core::frontend::FrontendServer> server_;
  certificate::ServerTlsConfig tls_;
  core::frontend::DrevonAPI api_;
  std::thread serving_;
  std::shared_ptr<::web::HttpClient> client_;
};

TEST_F(GlimSyncRoutes, TheSettingsAnswerHasEveryMemberAlsoWhenOff) {
  auto info = Info();
  for (const char* key : {"base_effect", "triggered_effect", "idle_info", "enabled", "left_handed", "device_types",
                          "trigger_modes", "inactive_mode"}) {
    EXPECT_TRUE(info.contains(key)) << key << " in " << info.dump();
  }
  EXPECT_EQ(info["enabled"], false);
  EXPECT_EQ(info["device_types"].size(), 8u);
  EXPECT_TRUE(info["base_effect"].contains("sections"));
  EXPECT_EQ(Call("GET", "/glimSync/lightingTemplates").first, 200);
}

TEST_F(GlimSyncRoutes, SwitchesAnswerEmptyAndHoldTheirState) {
  EXPECT_EQ(Call("POST", "/glimSync/leftHanded/enable"), ok_);
  EXPECT_EQ(Call("POST", "/glimSync/leftHanded/enable"), ok_);
  EXPECT_EQ(Info()["left_handed"], true);
  auto stored = core::db::IsGlimSyncLeftHanded();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(Call("POST", "/glimSync/leftHanded/disable"), ok_);
  EXPECT_EQ(Info()["left_handed"], false);

  EXPECT_EQ(Call("POST", "/glimSync/inactiveMode/enable"), ok_);
  EXPECT_EQ(Info()["inactive_mode"]["enabled"], true);
  EXPECT_EQ(Call("POST", "/glimSync/inactiveMode/disable"), ok_);
  EXPECT_EQ(Info()["inactive_mode"]["enabled"], false);

  EXPECT_EQ(Call("POST", "/glimSync/enable"), ok_);
  EXPECT_EQ(Info()["enabled"], true);
  EXPECT_EQ(hub_->States().back(), "glimSyncV1 on");
  EXPECT_EQ(Call("POST", "/glimSync/disable"), ok_);
  EXPECT_EQ(Info()["enabled"], false);
  EXPECT_EQ(hub_->States().back(), "glimSyncV1 off");
}

TEST_F(GlimSyncRoutes, BodiesReachTheModelAndAnEmptyDeviceBodyTurnsEveryClassOff) {
  EXPECT_EQ(Call("POST", "/glimSync/updateGlimSyncDevices", R"({"mouse":true,"keyboard":true})"), ok_);
  EXPECT_EQ(Info()["device_types"]["mouse"], true);
  EXPECT_EQ(syncer_->AddedDevices().size(), 1u) << "the connected mouse joined";
  EXPECT_EQ(Call("POST", "/glimSync/updateGlimSyncDevices", "{}"), ok_);
  // The value is kept: items() of a member of the temporary would outlive it.
  const nlohmann::json types = Info()["device_types"];
  for (const auto& [name, on] : types.items()) EXPECT_EQ(on, false) << name;
  EXPECT_EQ(devices_->redeployments.load(), 1) << "the mouse got its own lighting back";

  EXPECT_EQ(Call("POST", "/glimSync/updateBaseEffect", R"({"sections":[{"red":9}],"duration":70})"), ok_);
  EXPECT_EQ(Info()["base_effect"]["duration"], 70);
  EXPECT_EQ(Call("POST", "/glimSync/updateTriggeredEffect", R"({"duration":71})"), ok_);
  EXPECT_EQ(Info()["triggered_effect"]["duration"], 71);
  EXPECT_EQ(Call("POST", "/glimSync/updateIdleTimeAndEffect", R"({"time":5000,"effect":{"duration":72}})"), ok_);
  EXPECT_EQ(Info()["idle_info"]["time"], 5000);
  EXPECT_EQ(Info()["idle_info"]["effect"]["duration"], 72);
  EXPECT_EQ(Call("POST", "/glimSync/updateTriggerModes", R"({"keyboard_input":true})"), ok_);
  EXPECT_EQ(Info()["trigger_modes"], (nlohmann::json{{"mouse_input", false}, {"keyboard_input", true}}));
}

TEST_F(GlimSyncRoutes, ModelFailuresGiveTheHiddenErrorAndChangeNothing) {
  syncer_->FailOn("SetBaseEffect", "Bad data");
  syncer_->FailOn("Play", "Sync already running");
  const std::pair<long, std::string> hidden{200, R"({"error": {"message": "Something bad happened"}})"};
  const auto before = Info()["base_effect"];
  EXPECT_EQ(Call("POST", "/glimSync/updateBaseEffect", R"({"duration":70})"), hidden);
  EXPECT_EQ(Info()["base_effect"], before);
  EXPECT_EQ(Call("POST", "/glimSync/enable"), hidden);
  EXPECT_EQ(Info()["enabled"], false);
}

TEST_F(GlimSyncRoutes, AWrongKeyIsRefused) {
  const auto& cert = ::web::testing::SharedTestCert();
  auto other = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "not-the-key"});
  ASSERT_TRUE(other);
  ::web::HttpRequest r;
  r.method = "POST";
  r.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/glimSync/enable";
  auto answer = (*other)->Do(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  auto enabled = core::db::IsGlimSyncEnabled();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(*enabled);
}

}  // namespace glim_sync_routes_test
