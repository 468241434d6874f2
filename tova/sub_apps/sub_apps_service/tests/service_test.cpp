#include "tova/sub_apps/sub_apps_service/service.h"

#include <sys/stat.h>

#include <thread>

#include "lib/web/testing/testing.h"
#include "tova/sub_apps/sub_apps_service/tests/fixture.h"

namespace tova::sub_apps {
namespace tova_sub_apps_sub_apps_service_service_test {

using namespace testing;
using namespace std::chrono_literals;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

class SubAppsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestDir("service");
    config.data = (dir / "data").string();
    config.install = (dir / "install").string();
    setenv("HELPER_DUMP_DIR", (dir).c_str(), 1);
    setenv("HELPER_MODE", "sleep", 1);
    db = HubDatabase(dir);
    ASSERT_TRUE(db->Exec("INSERT INTO sub_apps (name, is_enabled, is_mac_supported, auto_start, executable_name) "
                         "VALUES ('glimSyncV2', 0, 1, 1, 'glimSync')"));
    svc = Make();
  }
  void TearDown() override {
    svc.reset();
    std::filesystem::remove_all(dir);
  }
  ServiceParams Params() {
    ServiceParams p;
    p.db = db;
    p.appIdService = &appIds;
    p.config = &config;
    p.broadcaster = &broadcaster;
    p.fs = &ioutils::Default();
    p.corePropsService = &coreProps;
    p.tracker = &tracker;
    p.apiAuthenticationService = &tokens;
    p.certText = "HUB-CERT";
    p.version = "2.4.0";
    p.prune = [](const std::vector<std::string>&) {};
    p.stopGrace = 300ms;
    return p;
  }
  std::unique_ptr<service> Make() {
    auto s = NewService(Params());
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  void PlaceChild(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + name;
    std::filesystem::copy_file(KV_HELPER_CHILD, path, std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
  }
  bool WaitRunning(const std::string& name, bool running) {
    for (int i = 0; i < 500; ++i) {
      if (svc->IsSubAppRunning(name) == running) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path dir;
  FakeConfig config;
  FakeCoreProps coreProps;
  FakeBroadcaster broadcaster;
  FakeTracker tracker;
  FakeTokens tokens;
  FakeAppIds appIds;
  std::shared_ptr<dbconfig::DB> db;
  std::unique_ptr<service> svc;
};

TEST_F(SubAppsServiceTest, ConstructionNamesTheFirstMissingInput) {
  const std::vector<std::pair<std::function<void(ServiceParams&)>, std::string>> cases = {
      {[](ServiceParams& p) { p.db = nullptr; }, "db cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.appIdService = nullptr; }, "appIdService cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.config = nullptr; }, "config cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.broadcaster = nullptr; }, "broadcaster cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.fs = nullptr; }, "fs cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.corePropsService = nullptr; }, "corePropsService cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.tracker = nullptr; }, "tracker cannot be nil: nil argument"},
      {[](ServiceParams& p) { p.apiAuthenticationService = nullptr; },
       "apiAuthenticationService cannot be nil: nil argument"},
  };
  for (const auto& [breakIt, text] : cases) {
    ServiceParams p = Params();
    breakIt(p);
    auto s = NewService(p);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().Text(), text);
    EXPECT_TRUE(s.error().Is(ErrNilArgument()));
  }
}

TEST_F(SubAppsServiceTest, EnableDisableAndTheCoreRule) {
  // The core is never disabled.
  ASSERT_TRUE(svc->DisableSubApp("drevon"));
  EXPECT_TRUE(svc->GetSubAppDataForSubApp("drevon")->IsEnabled);

  // A name without a row: an enabled row is inserted, then the registry does not know it.
  auto fresh = svc->EnableSubApp("newcomer", {});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Text(), "cannot return status for app: newcomer");
  EXPECT_TRUE(subAppsDbStorage(db).isSubAppEnabled("newcomer"));

  // Enabling hosts the child on a task; enabling it again while it runs fails.
  PlaceChild(*config.SubAppInstallPath("glimSyncV2"), "glimSync");
  ASSERT_TRUE(svc->EnableSubApp("glimSyncV2", {"--from-client"}));
  ASSERT_TRUE(WaitRunning("glimSyncV2", true));
  auto again = svc->EnableSubApp("glimSyncV2", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "sub app already running");

  // Disabling a running child marks it not running at once and stops it.
  ASSERT_TRUE(svc->DisableSubApp("glimSyncV2"));
  EXPECT_FALSE(svc->IsSubAppRunning("glimSyncV2"));
  EXPECT_FALSE(subAppsDbStorage(db).isSubAppEnabled("glimSyncV2"));
  auto sent = broadcaster.All();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Broadcast& b) {
    return b.group == event_distribution::FrontendGroup && b.event == "EVENT_SUB_APP_DISABLE" && b.data["subAppName"] == "glimSyncV2";
  }));
  for (int i = 0; i < 500 && broadcaster.Count("EVENT_SUB_APP_SHUTDOWN") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_SHUTDOWN"), 1);

  // Empty names do nothing.
  EXPECT_TRUE(svc->EnableSubApp("", {}));
  EXPECT_TRUE(svc->DisableSubApp(""));
  EXPECT_FALSE(svc->IsSubAppRunning(""));
}

TEST_F(SubAppsServiceTest, AutoStartHostsEnabledAutoStartRowsUntilShutdown) {
  PlaceChild(config.CoreInstallPath(), "orvane");
  ASSERT_TRUE(svc->AutoStartSubApplications());
  ASSERT_TRUE(WaitRunning("drevon", true));
  EXPECT_FALSE(svc->IsSubAppRunning("glimSyncV2"));  // disabled row
  svc->ShutdownSubApplications();
  EXPECT_FALSE(svc->IsSubAppRunning("drevon"));
  // After the shutdown nothing more starts.
  ASSERT_TRUE(svc->AutoStartSubApplications());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(svc->IsSubAppRunning("drevon"));
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_STARTING"), 1);
}

TEST_F(SubAppsServiceTest, ReadinessAndEndpoints) {
  ASSERT_TRUE(svc->RegisterSubApp("drevon", {"127.0.0.1:7000", "http://127.0.0.1:7001", "", ""}, {"CORE-PEM"}));
  auto endpoint = svc->GetSubAppEncryptedEndpoint("drevon");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Address, "127.0.0.1:7000");
  EXPECT_EQ(endpoint->CertText, "CORE-PEM");
  EXPECT_FALSE(svc->GetSubAppEncryptedEndpoint("nobody"));
  EXPECT_EQ(broadcaster.All().size(), 0u);  // registration broadcasts nothing

  ASSERT_TRUE(svc->SetSubAppReady("drevon"));
  auto sent = broadcaster.All();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].group, "");
  EXPECT_EQ(sent[0].event, "EVENT_SUB_APP_READY");
  EXPECT_EQ(sent[0].data["subAppName"], "drevon");
  EXPECT_EQ(sent[0].data["metadata"]["encryptedWebServerAddress"], "127.0.0.1:7000");
  EXPECT_TRUE(svc->GetSubAppDataForSubApp("drevon")->IsReady);

  auto all = svc->GetAllSubAppData();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(SubAppsServiceTest, FeatureCalls) {
  auto server = TestServer::Start({.tls = false, .certificate = std::nullopt});
  ASSERT_TRUE(server);
  std::string base = (*server)->Url("");
  if (!base.empty() && base.back() == '/') base.pop_back();
  ASSERT_TRUE(svc->RegisterSubApp("glimSyncV2", {"", base, "", ""}, {}));

  // Not ready yet: no request is made.
  auto early = svc->EnableSubAppFeature("glimSyncV2", "pro");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "Sub app is not ready, can't communicate with it");
  EXPECT_TRUE((*server)->Requests().empty());

  ASSERT_TRUE(svc->SetSubAppReady("glimSyncV2"));
  (*server)->Enqueue({.status = 204});
  (*server)->Enqueue({.status = 302});
  (*server)->Enqueue({.status = 403, .body = "nope"});
  EXPECT_TRUE(svc->EnableSubAppFeature("glimSyncV2", "a b/../c"));
  auto moved = svc->EnableSubAppFeature("glimSyncV2", "pro");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "Unexpected HTTP Status - 302 Found PUT " + base + "/features/pro");
  auto refused = svc->EnableSubAppFeature("glimSyncV2", "pro");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "HTTP Error - 403 Forbidden nope PUT " + base + "/features/pro");

  auto seen = (*server)->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/features/a%20b%2F..%2Fc");  // one path segment
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(SubAppsServiceTest, Creation) {
  SubApplicationConfiguration disabled{"vision", false, true, false, "cvvyrel/Vision", true, true};
  ASSERT_TRUE(svc->CreateSubApp(disabled));
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_CREATED"), 1);
  EXPECT_FALSE(svc->IsSubAppRunning("vision"));
  EXPECT_TRUE(svc->GetSubAppDataForSubApp("vision")->ToggleViaSettings);

  auto dup = svc->CreateSubApp(disabled);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "sub app already exists");

  for (const auto& [name, exe] : std::vector<std::pair<std::string, std::string>>{
           {"..", "x"}, {"a/.", "x"}, {"ok", ""}, {"ok", "bin/.."}, {"ok", "bin/"}}) {
    EXPECT_FALSE(svc->CreateSubApp({name, true, true, false, exe, false, true})) << name << " " << exe;
  }
  EXPECT_FALSE(subAppsDbStorage(db).doesSubAppExist("ok"));

  // An enabled auto-start row is hosted on a task of its own: the call returns at once.
  PlaceChild(*config.SubAppInstallPath("echo"), "Echo");
  ASSERT_TRUE(svc->CreateSubApp({"echo", true, true, false, "Echo", false, true}));
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_CREATED"), 2);
  EXPECT_TRUE(WaitRunning("echo", true));
  svc->ShutdownSubApplications();
}

TEST(CallerCheck, OnlyTheTokenOfThatNameCounts) {
  EXPECT_TRUE(CheckCallerIsSubApp("drevon", "drevon"));
  for (auto [caller, name] : std::vector<std::pair<std::string, std::string>>{
           {"glimSyncV2", "drevon"}, {"", "drevon"}, {"Frontend", "glimSyncV2"}, {"drevon", "Drevon"}}) {
    auto refused = CheckCallerIsSubApp(caller, name);
    ASSERT_FALSE(refused) << caller << " for " << name;
    EXPECT_TRUE(refused.error().Is(ErrCallerIsNotSubApp()));
    EXPECT_EQ(refused.error().Text(), "token not issued to sub app " + name);
  }
}

}  // namespace tova_sub_apps_sub_apps_service_service_test
}  // namespace tova::sub_apps
