// The core's sub-application host over a real core database file, hosting the helper child in
// place of the lighting service.
#include "core/sub_apps/sub_apps_service/sub_apps_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "lib/base/log.h"
#include "shared/event_distribution/fake_event_distributor.h"

namespace core::sub_apps::sub_apps_service {
namespace sub_apps_service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

struct TestConfig : config::FakeConfig {
  std::string glimDir;
  std::string GlimSyncExecutableFolderPath() const override { return glimDir; }
  std::string GlimSyncInstallPath() const override { return glimDir; }
  std::string GlimSyncDataPath() const override { return DataDir + "/glim-data"; }
};

struct RecordingFrontend final : FrontendBroadcaster {
  std::mutex mu;
  std::vector<std::string> pushed;
  base::Status SubAppStarting(const std::string& name) override { return Add("starting " + name); }
  base::Status SubAppShutdown(const std::string& name) override { return Add("shutdown " + name); }
  base::Status SubAppReady(const std::string& name, const base::JsonAny& md) override {
    return Add("ready " + name + " " + *md.Encoded());
  }
  base::Status Add(std::string s) {
    std::lock_guard lock(mu);
    pushed.push_back(std::move(s));
    return {};
  }
};

struct RecordingTracker final : Tracker {
  std::mutex mu;
  std::vector<Event> events;
  base::Status Track(const Event& e) override {
    std::lock_guard lock(mu);
    events.push_back(e);
    return {};
  }
  // "type" of every "Sub App Error", in order.
  std::vector<std::string> ErrorTypes() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.Event == "Sub App Error") out.push_back(e.Properties.at("error_type"));
    return out;
  }
};

// Refuses or accepts every executable; an accepted one is started.
struct FakeVerifier final : verify_executable::IVerifyExecutable {
  bool refuse = false;
  base::Status VerifyExecutable(std::string_view, bool) override { return {}; }
  base::Status VerifyInstaller(std::string_view, bool) override { return {}; }
  base::Status VerifyExecutableAndStart(executils::Cmd& cmd, std::string_view, bool) override {
    if (refuse) return base::Fail(verify_executable::NewVerificationError("signature does not match"));
    return cmd.Start();
  }
  base::Status VerifyInstallerAndStart(executils::Cmd& cmd, std::string_view, bool) override { return cmd.Start(); }
  base::Result<int> WriteLock(std::string_view) override { return 0; }
  void WriteUnlock(int) override {}
};

class SubAppsHost : public ::testing::Test {
 public:
  void SetUp() override {
    db::ResetForTesting();
    relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
    frontend_ = std::make_shared<RecordingFrontend>();
    tracker_ = std::make_shared<RecordingTracker>();
    verifier_.refuse = false;
    dir_ = fs::temp_directory_path() / ("core-subapps-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "db");
    fs::create_directories(dir_ / "dump");
    std::ofstream(dir_ / "data" / "db" / "dbconf.yml") << "development:\n  open: file:core.db\nproduction:\n  open: file:core.db\n";
    config_ = std::make_shared<TestConfig>();
    config_->DataDir = (dir_ / "data").string();
    config_->InstallDir = (dir_ / "app").string();
    config_->DBEnv = "development";
    config_->ApiKey = "the-core-key";
    config_->ServerAddress = "127.0.0.1:6400";
    config_->GlimParams = {"-enableDebugLog"};
    PlaceChild(dir_ / "app" / "glim");
    ASSERT_TRUE(db::Init(*config_));
    logs_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test", base::LogLevel::kFinest, logs_);
    ::setenv("HELPER_DUMP_DIR", (dir_ / "dump").c_str(), 1);
    ::setenv("HELPER_RELEASE", (dir_ / "release").c_str(), 1);
    ::setenv("APP_DATA_PATH", "/inherited/data", 1);
    ::unsetenv("HELPER_MODE");
    ::unsetenv("HELPER_EXIT");
    ::unsetenv("ENABLE_GLIMSYNCV2");
    ::unsetenv("DISABLE_GLIMSYNCV2");
  }
  void TearDown() override {
    service_.reset();
    base::DefaultLogger().RemoveFilter("test");
    db::ResetForTesting();
    fs::remove_all(dir_);
  }

  void PlaceChild(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(KV_HELPER_CHILD, folder / "glimSync", fs::copy_options::overwrite_existing);
    config_->glimDir = folder.string();
  }
  void Row(const std::string& set) { ASSERT_TRUE(db::ExecuteQuery("UPDATE sub_apps SET " + set + " WHERE name = 'glimSyncV2'", {})); }

  void Build(std::shared_ptr<appManagerService> registry = nullptr) {
    ServiceDeps deps;
    deps.registry = std::move(registry);
    deps.db = DatabaseTable();
    deps.config = config_;
    deps.broadcaster = relay_;
    deps.frontendBroadcaster = frontend_;
    deps.fs = OSFileSystem();
    deps.verifier = &verifier_;
    deps.certText = "CORE CERT";
    deps.tracker = tracker_;
    deps.stopGrace = 300ms;
    deps.restarts.firstDelay = 200ms;
    auto s = service::NewService(std::move(deps));
    ASSERT_TRUE(s) << s.error().Text();
    service_ = *s;
  }
  std::vector<std::string> Events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& b : relay_->Sent())
      if (b.event == name) out.push_back(b.group + " " + b.frame);
    return out;
  }
  size_t Starts() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "dump"))
      if (e.path().extension() == ".txt") ++n;
    return n;
  }
  bool Logged(const std::string& text) {
    for (const auto& m : logs_->Messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  // Auto-starts and waits until the monitor has ended (its last shutdown event, or a failure
  // line that ends it before anything starts).
  void RunToEnd(size_t shutdowns) {
    ASSERT_TRUE(service_->AutoStartSubApplications());
    ASSERT_TRUE(WaitUntil([&] {
      return Events("EVENT_DREVON_SUB_APP_SHUTDOWN").size() >= shutdowns && (shutdowns > 0 || Logged("Error hosting"));
    }));
    service_->ShutdownSubApplications();
  }

  fs::path dir_;
  std::shared_ptr<TestConfig> config_;
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
  std::shared_ptr<RecordingFrontend> frontend_ = std::make_shared<RecordingFrontend>();
  std::shared_ptr<RecordingTracker> tracker_ = std::make_shared<RecordingTracker>();
  FakeVerifier verifier_;
  std::shared_ptr<base::RecordingLogWriter> logs_;
  std::shared_ptr<service> service_;
};

TEST_F(SubAppsHost, NewServiceRefusesMissingDependenciesInOrder) {
  ServiceDeps deps;
  auto refused = service::NewService(deps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "db cannot be nil: nil argument");
  deps.db = DatabaseTable();
  deps.config = config_;
  deps.broadcaster = relay_;
  deps.frontendBroadcaster = frontend_;
  deps.fs = OSFileSystem();
  refused = service::NewService(deps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "tracker cannot be nil: nil argument");
}

// How a hosted child ends, as seen in starts, reports and events.
struct EndCase {
  std::string name;
  std::function<void(SubAppsHost&)> arrange;
  size_t starts;
  std::vector<std::string> errorTypes;
  size_t shutdowns;
  std::string logged;  // a line the run must log ("" for none)
};

TEST_F(SubAppsHost, HowHostedChildrenEnd) {
  const std::vector<EndCase> cases = {
      {"exit 0 is not restarted or reported", [](SubAppsHost&) {}, 1, {}, 1, ""},
      {"auto_start false is never started", [](SubAppsHost& t) { t.Row("auto_start = 0"); }, 0, {}, 0, ""},
      {"disabled row", [](SubAppsHost& t) { t.Row("is_enabled = 0"); }, 0, {}, 0, ""},
      {"ENABLE_ wins over the table in development",
       [](SubAppsHost& t) {
         t.Row("is_enabled = 0");
         ::setenv("ENABLE_GLIMSYNCV2", "1", 1);
         ::setenv("DISABLE_GLIMSYNCV2", "1", 1);
       },
       1, {}, 1, ""},
      {"DISABLE_ in development", [](SubAppsHost&) { ::setenv("DISABLE_GLIMSYNCV2", "yes", 1); }, 0, {}, 0, ""},
      {"DISABLE_ is ignored in production",
       [](SubAppsHost& t) {
         ::setenv("DISABLE_GLIMSYNCV2", "yes", 1);
         t.config_->DBEnv = "production";
       },
       1, {}, 1, ""},
      {"a failed signature in production",
       [](SubAppsHost& t) {
         t.config_->DBEnv = "production";
         t.verifier_.refuse = true;
       },
       0, {"verification"}, 1,
       "Error hosting sub app process: verification error for glimSyncV2: signature does not match"},
      {"a local-installer build starts its children unsigned",
       [](SubAppsHost& t) {
         t.config_->DBEnv = "production";
         t.config_->Version = "1.0.0-LocalInstaller";
         t.verifier_.refuse = true;
       },
       1, {}, 1, ""},
      {"an unknown version is verified",
       [](SubAppsHost& t) {
         t.config_->DBEnv = "production";
         t.config_->Version = "";
         t.verifier_.refuse = true;
       },
       0, {"verification"}, 1, "verification error for glimSyncV2"},
      {"a sibling folder sharing the prefix is outside the install folder",
       [](SubAppsHost& t) {
         t.config_->DBEnv = "production";
         t.PlaceChild(t.dir_ / "app-evil" / "glim");
       },
       0, {}, 0, "Error hosting sub app process: sub app cannot live outside of install path"},
      {"a missing executable",
       [](SubAppsHost& t) { t.config_->glimDir = (t.dir_ / "nowhere").string(); },
       0, {}, 0, "doesn't exist, not running"},
      {"not supported here", [](SubAppsHost& t) { t.Row("is_mac_supported = 0"); }, 0, {}, 0,
       "sub app glimSyncV2 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    Build();
    if (c.shutdowns == 0 && c.logged.empty()) {
      ASSERT_TRUE(service_->AutoStartSubApplications());
      service_->ShutdownSubApplications();
    } else {
      RunToEnd(c.shutdowns);
    }
    EXPECT_EQ(Starts(), c.starts);
    EXPECT_EQ(tracker_->ErrorTypes(), c.errorTypes);
    EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_SHUTDOWN").size(), c.shutdowns);
    EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_STARTING").size(), c.shutdowns);
    if (!c.logged.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return Logged(c.logged); })) << c.logged;
    }
    // The stop always tells the children, without data.
    EXPECT_EQ(Events("EVENT_SHUTDOWN"), (std::vector<std::string>{R"(ServiceGroup {"event":"EVENT_SHUTDOWN","data":null})"}));
  }
}

TEST_F(SubAppsHost, ALightingServiceThatKeepsCrashingComesBackMoreSlowlyAfterItsThirdCrash) {
  ::setenv("HELPER_EXIT", "3", 1);
  Build();
  ASSERT_TRUE(service_->AutoStartSubApplications());
  // Three starts at once, then a fourth after a pause: the third crash no longer ends it.
  ASSERT_TRUE(WaitUntil([&] { return tracker_->ErrorTypes().size() >= 5; }));
  service_->ShutdownSubApplications();
  const auto types = tracker_->ErrorTypes();
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
            (std::vector<std::string>{"exit_error", "exit_error", "exit_error", "max_restarts", "exit_error"}));
  EXPECT_TRUE(Logged("got an exit error from glimSyncV2: exit status 3"));
  EXPECT_TRUE(Logged("reached max restart retries for glimSyncV2; starting it again more slowly"));
  EXPECT_FALSE(Logged("Error hosting sub app process"));
  // Each start is announced, and its end when supervision ended.
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_STARTING").size(), Starts());
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_SHUTDOWN").size(), Starts());
}

TEST_F(SubAppsHost, StoppingGivesTheChildItsGraceThenKills) {
  ::setenv("HELPER_MODE", "sleep", 1);
  Build();
  ASSERT_TRUE(service_->AutoStartSubApplications());
  ASSERT_TRUE(WaitUntil([&] { return Starts() == 1; }));
  service_->ShutdownSubApplications();  // returns once the monitor ended
  EXPECT_EQ(tracker_->ErrorTypes(), std::vector<std::string>{"force_kill"});
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_SHUTDOWN").size(), 1u);
  std::lock_guard lock(tracker_->mu);
  EXPECT_EQ(tracker_->events.front().Event, "Sub App Shutdown");
  EXPECT_EQ(tracker_->events.front().Properties.at("sub_app"), "glimSyncV2");
}

TEST_F(SubAppsHost, ACrashWhileStoppingIsNeitherReportedNorRestarted) {
  ::setenv("HELPER_MODE", "wait", 1);
  ::setenv("HELPER_EXIT", "3", 1);
  Build();
  ASSERT_TRUE(service_->AutoStartSubApplications());
  ASSERT_TRUE(WaitUntil([&] { return Starts() == 1; }));
  std::thread stopper([&] { service_->ShutdownSubApplications(); });
  ASSERT_TRUE(WaitUntil([&] { return !Events("EVENT_SHUTDOWN").empty(); }));
  std::ofstream(dir_ / "release") << "";
  stopper.join();
  EXPECT_EQ(Starts(), 1u);
  EXPECT_TRUE(tracker_->ErrorTypes().empty());
  // A later auto start starts nothing: the shutdown has begun.
  ASSERT_TRUE(service_->AutoStartSubApplications());
  EXPECT_EQ(Starts(), 1u);
}

TEST_F(SubAppsHost, TheChildGetsOneEntryPerNameAndItsOutputIsLogged) {
  config_->DBEnv = "production";  // child lines go to the log only in installed builds
  Build();
  RunToEnd(1);
  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator(dir_ / "dump")) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("-enableDebugLog"), 1u);
  EXPECT_EQ(count("APP_DATA_PATH=" + config_->DataDir + "/glim-data"), 1u);
  EXPECT_EQ(count("APP_DATA_PATH="), 1u);
  EXPECT_EQ(count("APP_INSTALL_PATH=" + config_->glimDir), 1u);
  EXPECT_EQ(count("ORVANE_API_KEY=the-core-key"), 1u);
  EXPECT_EQ(count("ORVANE_API_KEY="), 1u);
  EXPECT_EQ(count("DREVON_SERVER_ADDRESS=https://127.0.0.1:6400"), 1u);
  EXPECT_EQ(count("DREVON_WS_ENDPOINT=wss://127.0.0.1:6400/eventing"), 1u);
  EXPECT_EQ(count("DREVON_CERT_TEXT=CORE CERT"), 1u);
  // Both streams reach the log, the unterminated last line included; the key never does.
  EXPECT_TRUE(WaitUntil([&] { return Logged("err line") && Logged("last words"); }));
  for (const auto& m : logs_->Messages()) EXPECT_EQ(m.find("the-core-key"), std::string::npos) << m;
  EXPECT_EQ(frontend_->pushed, (std::vector<std::string>{"starting glimSyncV2", "shutdown glimSyncV2"}));
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_STARTING"),
            (std::vector<std::string>{R"(ServiceGroup {"event":"EVENT_DREVON_SUB_APP_STARTING","data":{"subAppName":"glimSyncV2"}})"}));
}

TEST_F(SubAppsHost, RegistrationReadinessAndPruning) {
  std::vector<std::vector<std::string>> pruned;
  auto registry = appManagerService::New(DatabaseTable(), config_, [&](const std::vector<std::string>& t) { pruned.push_back(t); });
  ASSERT_TRUE(registry);
  Build(*registry);

  auto unknown = service_->RegisterSubApp("murmel", "127.0.0.1:1", "", "PEM");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "cannot register for non existant sub app: murmel");
  EXPECT_EQ(service_->GetSubAppEncryptedEndpoint("murmel").error().Text(), "cannot return status for app: murmel");

  ASSERT_TRUE(service_->RegisterSubApp("glimSyncV2", "127.0.0.1:7000", "http://127.0.0.1:7001", ""));
  EXPECT_TRUE(pruned.empty()) << "an empty certificate prunes nothing";
  ASSERT_TRUE(service_->RegisterSubApp("glimSyncV2", "127.0.0.1:7002", "", "PEM-2"));
  EXPECT_EQ(pruned, (std::vector<std::vector<std::string>>{{"PEM-2"}}));
  auto endpoint = service_->GetSubAppEncryptedEndpoint("glimSyncV2");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Address, "127.0.0.1:7002");
  EXPECT_EQ(endpoint->CertText, "PEM-2");

  ASSERT_TRUE(service_->SetSubAppReady("glimSyncV2"));
  auto hidden = service_->GetAllSubAppData(true);
  ASSERT_TRUE(hidden);
  ASSERT_EQ(hidden->size(), 1u);
  EXPECT_EQ(*base::JsonMarshal(hidden->at("glimSyncV2")),
            R"({"name":"glimSyncV2","isEnabled":true,"isReady":true,"isRunning":false,"exitCode":0,"shouldAutoStart":true,)"
            R"("isWindowsSupported":false,"isMacSupported":true,"toggleViaSettings":false,"isBrowserViewSupported":false,)"
            R"("metadata":{"encryptedWebServerAddress":"127.0.0.1:7002","webServerAddress":"","offlineFrontendAddress":"",)"
            R"("onlineFrontendAddress":""},"secretMetadata":{"encryptedWebServerAddressCertText":""}})");
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_READY"),
            (std::vector<std::string>{R"(ServiceGroup {"event":"EVENT_DREVON_SUB_APP_READY","data":{"metadata":{"encryptedWebServerAddress":"127.0.0.1:7002","webServerAddress":""},"subAppName":"glimSyncV2"}})"}));
  // A name without a row is marked and announced all the same, with empty metadata.
  ASSERT_TRUE(service_->SetSubAppReady("murmel"));
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_READY").size(), 2u);
  EXPECT_EQ(service_->GetAllSubAppData(false)->count("murmel"), 0u);
  EXPECT_TRUE(service_->SetSubAppReady(""));
  EXPECT_EQ(Events("EVENT_DREVON_SUB_APP_READY").size(), 2u);
}

}  // namespace sub_apps_service_test
}  // namespace core::sub_apps::sub_apps_service
