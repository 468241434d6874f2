#include "tova/sub_apps/sub_apps_service/processes.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/base/task.h"
#include "tova/sub_apps/sub_apps_service/tests/fixture.h"

namespace tova::sub_apps {
namespace tova_sub_apps_sub_apps_service_processes_test {

using namespace testing;
using namespace std::chrono_literals;

// Starts every prepared process without checking it, counting the checks asked for.
struct PassingVerifier : verify_executable::IVerifyExecutable {
  std::atomic<int> checks{0};
  bool refuse = false;
  base::Status VerifyExecutable(std::string_view, bool) override { return {}; }
  base::Status VerifyInstaller(std::string_view, bool) override { return {}; }
  base::Status VerifyExecutableAndStart(executils::Cmd& cmd, std::string_view, bool) override {
    ++checks;
    if (refuse) return base::Fail(verify_executable::NewVerificationError("Executable not signed by Kelvara"));
    return cmd.Start();
  }
  base::Status VerifyInstallerAndStart(executils::Cmd& cmd, std::string_view, bool) override { return cmd.Start(); }
  base::Result<int> WriteLock(std::string_view) override { return 0; }
  void WriteUnlock(int) override {}
};

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestDir("host");
    config.data = (dir / "data").string();
    config.install = (dir / "install").string();
    dumps = dir / "dumps";
    std::filesystem::create_directories(dumps);
    setenv("HELPER_DUMP_DIR", dumps.c_str(), 1);
    setenv("TOVA_VERSION", "inherited-version", 1);  // the hub's own text must win
    unsetenv("HELPER_MODE");
    unsetenv("HELPER_EXIT");
    db = HubDatabase(dir);
    auto built = newAppManager(std::make_shared<subAppsDbStorage>(db), config, coreProps,
                               [](const std::vector<std::string>&) {});
    ASSERT_TRUE(built);
    registry = std::move(*built);
    childLog.AddFilter("recorder", base::LogLevel::kFinest, childLines);
  }
  void TearDown() override {
    childLog.Close();
    std::filesystem::remove_all(dir);
  }

  std::unique_ptr<subAppProcessesService> NewHost(std::chrono::milliseconds grace = 6000ms) {
    ProcessHostDeps deps;
    deps.appIds = &appIds;
    deps.config = &config;
    deps.broadcaster = &broadcaster;
    deps.registry = registry.get();
    deps.exec = &executils::Default();
    deps.verifier = &verifier;
    deps.tracker = &tracker;
    deps.tokens = &tokens;
    deps.certText = "HUB-CERT";
    deps.version = "2.4.0";
    deps.childLog = &childLog;
    deps.stopGrace = grace;
    deps.restarts.firstDelay = 200ms;
    return std::make_unique<subAppProcessesService>(std::move(deps));
  }
  // Places the helper child as `folder`/`name`.
  std::string PlaceChild(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + name;
    std::filesystem::copy_file(KV_HELPER_CHILD, path, std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    return path;
  }
  SubApp App(const std::string& name, const std::string& exe, bool autoStart) {
    SubApp app;
    app.Name = name;
    app.ExecutableName = exe;
    app.IsEnabled = true;
    app.ShouldAutoStart = autoStart;
    app.IsMacSupported = true;
    return app;
  }
  // The dump files written so far, oldest first.
  std::vector<std::string> Dumps() {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dumps)) {
      if (e.path().extension() == ".txt") files.emplace_back(e.last_write_time(), e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& [t, p] : files) {
      std::ifstream in(p);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }
  std::vector<std::string> WaitForDumps(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      auto d = Dumps();
      if (d.size() >= n) return d;
      std::this_thread::sleep_for(20ms);
    }
    return Dumps();
  }
  static int PidOfDump(const std::filesystem::path& dumpsDir, size_t index) {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dumpsDir)) {
      if (e.path().extension() == ".txt") files.emplace_back(e.last_write_time(), e.path().stem().string());
    }
    std::sort(files.begin(), files.end());
    return std::stoi(files.at(index).second);
  }
  std::vector<std::string> ChildLines() {
    childLog.Flush();
    return childLines->Messages();
  }
  std::vector<std::string> CriticalLines() {
    base::DefaultLogger().Flush();
    std::vector<std::string> out;
    for (const auto& r : hubLines->Records()) {
      if (r.level == base::LogLevel::kCritical) out.push_back(r.message);
    }
    return out;
  }

  std::filesystem::path dir, dumps;
  FakeConfig config;
  FakeCoreProps coreProps;
  FakeBroadcaster broadcaster;
  FakeTracker tracker;
  FakeTokens tokens;
  FakeAppIds appIds;
  PassingVerifier verifier;
  std::shared_ptr<dbconfig::DB> db;
  std::unique_ptr<appManagerService> registry;
  base::Logger childLog;
  std::shared_ptr<base::RecordingLogWriter> childLines = std::make_shared<base::RecordingLogWriter>();
  std::shared_ptr<base::RecordingLogWriter> hubLines = [] {
    auto w = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("host_test", base::LogLevel::kFinest, w);
    return w;
  }();
};

std::vector<std::string> EnvOf(const std::string& dump) {
  std::vector<std::string> env;
  std::istringstream in(dump.substr(dump.find("\n\n") + 2));
  for (std::string line; std::getline(in, line);) env.push_back(line);
  return env;
}

bool RowEnabled(const std::shared_ptr<dbconfig::DB>& db, const std::string& name) {
  return subAppsDbStorage(db).isSubAppEnabled(name);
}

bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST_F(Host, CoreGetsItsEnvironmentAndComesBackIdenticalAfterKill9) {
  setenv("HELPER_MODE", "sleep", 1);
  std::string exe = PlaceChild(config.CoreInstallPath(), "orvane");
  auto host = NewHost(1000ms);
  base::Task monitor = base::StartTask("host", [&] { host->hostProcess({}, App("drevon", "orvane", true)); });

  auto first = WaitForDumps(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].substr(0, first[0].find("\n\n")), exe + "\n-auto\n-dbEnv=production");
  auto env = EnvOf(first[0]);
  for (const std::string& entry : std::vector<std::string>{"TOVA_SERVER_ADDRESS=https://127.0.0.1:6327", "TOVA_WS_ENDPOINT=wss://127.0.0.1:6327/eventing",
        "TOVA_CERT_TEXT=HUB-CERT", "TOVA_VYREL_SERVER_ADDRESS=127.0.0.1:41000",
        "APP_DATA_PATH=" + config.CoreDataPath(), "APP_INSTALL_PATH=" + config.CoreInstallPath(),
        "REELMARK_DATA_PATH=" + config.ReelmarkDataPath(), "REELMARK_INSTALL_PATH=" + config.ReelmarkInstallPath(),
        "TOVA_SHARED_DATA_PATH=" + config.SharedDataPath(), "TOVA_SHARED_INSTALL_PATH=" + config.SharedInstallPath(),
        "LOGPATH=" + config.LogPath(), std::string("TOVA_VERSION=2.4.0"), std::string("TOVA_API_AUTH_TOKEN=token-for-drevon"),
        std::string("USE_CONTENTFUL_PREVIEW=false"), std::string("REELMARK_RECORDING_MODE=screen"),
        std::string("TOVA_SAMPLE_ALL_ERRORS=true"), std::string("ORVANE_API_KEY=core-api-key-1"),
        "HELPER_DUMP_DIR=" + dumps.string()}) {
    EXPECT_TRUE(Has(env, entry)) << entry;
  }
  EXPECT_FALSE(Has(env, "TOVA_VERSION=inherited-version"));
  EXPECT_TRUE(registry->isSubAppRunning("drevon"));

  // kill -9: the core comes back with the same command line and environment.
  ASSERT_EQ(kill(PidOfDump(dumps, 0), SIGKILL), 0);
  auto second = WaitForDumps(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1], second[0]);
  EXPECT_EQ(registry->getSubAppStatusAndMetadata("drevon")->ExitCode, 0);  // reset at each start

  // Two more failures: the third start is the last at once; the fourth follows after a pause,
  // and supervision goes on until the hub stops it.
  ASSERT_EQ(kill(PidOfDump(dumps, 1), SIGKILL), 0);
  ASSERT_EQ(WaitForDumps(3).size(), 3u);
  ASSERT_EQ(kill(PidOfDump(dumps, 2), SIGKILL), 0);
  auto fourth = WaitForDumps(4);
  ASSERT_EQ(fourth.size(), 4u);
  EXPECT_EQ(fourth[3], fourth[0]);
  EXPECT_EQ(tracker.ErrorTypes(), (std::vector<std::string>{"exit_error", "exit_error", "exit_error", "max_restarts"}));
  EXPECT_EQ(tracker.All()[0].Properties.at("error_message"), "signal: killed");
  EXPECT_EQ(tracker.All()[3].Properties.at("error_message"), "reached max restart retries for drevon");
  EXPECT_TRUE(registry->isSubAppRunning("drevon"));
  EXPECT_TRUE(CriticalLines().empty());

  host->shutdownSubAppProcesses();  // the helper ignores it: killed after the grace
  monitor.Join();
  EXPECT_EQ(Dumps().size(), 4u);
  EXPECT_EQ(tracker.ErrorTypes().back(), "force_kill");
  EXPECT_FALSE(registry->isSubAppRunning("drevon"));
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_STARTING"), 4);
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_SHUTDOWN"), 4);  // all when supervision ended
  EXPECT_TRUE(RowEnabled(db, "drevon"));  // auto-start rows stay enabled
}

TEST_F(Host, NonAutoStartChildIsNotRestartedAndItsRowIsDisabled) {
  setenv("HELPER_EXIT", "1", 1);
  ASSERT_TRUE(db->Exec("INSERT INTO sub_apps (name, is_enabled, is_mac_supported, executable_name) "
                       "VALUES ('murmel', 1, 1, 'Murmel')"));
  PlaceChild(*config.SubAppInstallPath("murmel"), "Murmel");
  auto host = NewHost();
  host->hostProcess({"--extra"}, App("murmel", "Murmel", false));

  auto dumpsNow = Dumps();
  ASSERT_EQ(dumpsNow.size(), 1u);
  EXPECT_EQ(dumpsNow[0].substr(0, dumpsNow[0].find("\n\n")),
            *config.SubAppInstallPath("murmel") + "/Murmel\n-enableDebugLog\n--extra");
  auto env = EnvOf(dumpsNow[0]);
  for (const std::string& entry : std::vector<std::string>{"APP_DATA_PATH=" + *config.SubAppDataPath("murmel"), "ENVIRONMENT=development",
        std::string("IS_DEBUG_LOGGING_ENABLED=true"), std::string("GUID=drevon-guid-1"),
        // No accounts address is built in, so none names the staging accounts.
        std::string("KELVARA_AUTH_ENVIRONMENT=production"), std::string("TOVA_API_AUTH_TOKEN=token-for-murmel")}) {
    EXPECT_TRUE(Has(env, entry)) << entry;
  }
  for (const auto& e : env) EXPECT_EQ(e.rfind("ORVANE_API_KEY=", 0), std::string::npos) << "only the core gets the key";

  EXPECT_EQ(tracker.ErrorTypes(), (std::vector<std::string>{"exit_error", "max_restarts"}));
  EXPECT_EQ(tracker.All()[0].Properties.at("error_message"), "exit status 1");
  EXPECT_EQ(tracker.All()[0].Properties.at("error_source"), "murmel");
  EXPECT_FALSE(RowEnabled(db, "murmel"));
}

TEST_F(Host, CleanExitEndsSupervisionWithoutEvents) {
  PlaceChild(config.CoreInstallPath(), "orvane");
  auto host = NewHost();
  host->hostProcess({}, App("drevon", "orvane", true));
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_TRUE(tracker.All().empty());
  EXPECT_TRUE(CriticalLines().empty());
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_SHUTDOWN"), 1);
}

TEST_F(Host, ChildIgnoringShutdownIsKilledAfterSixSecondsAndItsLinesReachTheLog) {
  setenv("HELPER_MODE", "sleep", 1);
  config.env = "production";
  PlaceChild(config.CoreInstallPath(), "orvane");  // inside the install folder
  auto host = NewHost();
  base::Task monitor = base::StartTask("host", [&] { host->hostProcess({}, App("drevon", "orvane", true)); });
  ASSERT_EQ(WaitForDumps(1).size(), 1u);
  EXPECT_EQ(verifier.checks.load(), 1);  // installed builds start through the signature check

  auto stopAt = std::chrono::steady_clock::now();
  host->shutdownSubAppProcesses();
  auto took = std::chrono::steady_clock::now() - stopAt;
  monitor.Join();
  EXPECT_GE(took, 6s);
  EXPECT_EQ(tracker.ErrorTypes(), (std::vector<std::string>{"Sub App Shutdown", "force_kill"}));
  EXPECT_EQ(CriticalLines(), (std::vector<std::string>{"Error hosting sub app process: forceably killed the sub application: drevon"}));
  auto all = broadcaster.All();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Broadcast& b) {
    return b.group == event_distribution::ServiceGroup && b.event == "EVENT_SHUTDOWN" && b.data.is_null();
  }));
  auto lines = ChildLines();
  EXPECT_TRUE(Has(lines, "DREVON      | out line")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "DREVON      | err line"));
  EXPECT_TRUE(Has(lines, "DREVON      | last words"));  // the partial last line, at close
  for (const auto& line : lines) EXPECT_EQ(line.find("core-api-key"), std::string::npos);
}

TEST_F(Host, PreparationFailures) {
  auto host = NewHost();
  SubApp unsupported = App("drevon", "orvane", true);
  unsupported.IsMacSupported = false;
  host->hostProcess({}, App("drevon", "orvane", true));  // nothing placed yet
  host->hostProcess({}, unsupported);

  // An executable outside the install and data folders does not start in an installed build,
  // even where its folder's name begins with the install folder's.
  config.coreInstall = config.install + "-evil/apps/drevon/install";
  PlaceChild(config.coreInstall, "orvane");
  config.env = "production";
  host->hostProcess({}, App("drevon", "orvane", true));
  EXPECT_EQ(verifier.checks.load(), 0);
  // The same executable starts in a development build.
  config.env = "development";
  host->hostProcess({}, App("drevon", "orvane", true));

  EXPECT_EQ(CriticalLines(),
            (std::vector<std::string>{
                "Error hosting sub app process: sub app " + config.install +
                    "/apps/drevon/install/orvane for drevon doesn't exist, not running",
                "Error hosting sub app process: sub app drevon is not supported",
                "Error hosting sub app process: sub app cannot live outside of install path"}));
  EXPECT_EQ(Dumps().size(), 1u);  // only the development start ran
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_STARTING"), 1);
}

TEST_F(Host, RefusedSignatureEndsSupervision) {
  config.env = "staging";
  verifier.refuse = true;
  PlaceChild(config.CoreInstallPath(), "orvane");
  auto host = NewHost();
  host->hostProcess({}, App("drevon", "orvane", true));
  EXPECT_TRUE(Dumps().empty());
  EXPECT_EQ(tracker.ErrorTypes(), (std::vector<std::string>{"verification"}));
  EXPECT_EQ(tracker.All()[0].Properties.at("error_message"),
            "verification error for drevon: Executable not signed by Kelvara");
  // A failed start is still announced, and its end follows.
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_STARTING"), 1);
  EXPECT_EQ(broadcaster.Count("EVENT_SUB_APP_SHUTDOWN"), 1);
}

TEST(HostEnvironment, LaterNamesReplaceEarlierOnes) {
  auto env = subAppProcessesService::MergeEnvironment({"PATH=/bin", "TOVA_VERSION=old", "HOME=/h"},
                                                      {{"TOVA_VERSION", "new"}, {"A", "1"}, {"A", "2"}});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "TOVA_VERSION=new", "HOME=/h", "A=2"}));
}

}  // namespace tova_sub_apps_sub_apps_service_processes_test
}  // namespace tova::sub_apps
