// The orvane program as a service and in its other modes, run as a child process beside a
// loopback stand-in for the hub: exit statuses, the single-instance rule and the signals.
#include <fcntl.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/web/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    errFile_ = dir / ("stderr-" + std::to_string(counter_++) + ".txt");
    std::vector<std::string> argvText = {ORVANE_PROGRAM};
    argvText.insert(argvText.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = ::open("/dev/null", O_RDWR);
      if (err < 0 || null < 0) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (std::string& a : argvText) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status; -1 for a signal, -2 when it has not ended within `limit`.
  int Wait(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -2;
  }
  bool Running() {
    int st = 0;
    return ::waitpid(pid_, &st, WNOHANG) == 0;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string Output() const {
    std::ifstream in(errFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  fs::path errFile_;
};

class OrvaneService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-service-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "db");
    // An installation without devices: device support loads both folders at start-up.
    fs::create_directories(dir_ / "deviceSpecifications");
    fs::create_directories(dir_ / "lisp");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "development:\n  open: file:orvane.db\n";
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    hub_->SetHandler([](const web::testing::RecordedRequest& r) {
      if (r.path == "/healthCheck") {
        return web::testing::ScriptedResponse{.status = 200, .body = R"({"healthCheck":{"status":true,"db_read":true}})"};
      }
      return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
    });
  }
  void TearDown() override {
    hub_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> Env() const {
    return {"DBENV=development",
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "APP_DATA_PATH=" + dir_.string(),
            "APP_INSTALL_PATH=" + dir_.string(),
            "TOVA_SERVER_ADDRESS=https://" + hub_->Address(),
            "TOVA_CERT_TEXT=" + hub_->CertificatePem(),
            "TOVA_API_AUTH_TOKEN=hub-token",
            "ORVANE_API_KEY=core-key",
            // The device library's simulated back end with no devices: the test never reaches the
            // machine's own HID devices.
            "KVE_HID_BACKEND=sim"};
  }

  // Starts the service and waits until its health monitor, the last step before it settles,
  // asks the hub.
  std::unique_ptr<Child> StartService() {
    auto child = std::make_unique<Child>(std::vector<std::string>{}, Env(), dir_);
    EXPECT_TRUE(WaitForRequest("/healthCheck")) << child->Output();
    return child;
  }
  bool WaitForRequest(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& r : hub_->Requests()) {
        if (r.path == path) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : hub_->Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<web::testing::TestServer> hub_;
};

TEST_F(OrvaneService, RunsUntilTerminatedAndEndsThroughItsStack) {
  auto service = StartService();
  ASSERT_TRUE(service->Running()) << service->Output();
  // It registered with the hub before it settled: its own address and the certificate its API
  // presents, under the hub's token.
  ASSERT_GE(hub_->Requests().size(), 2u);
  auto registration = hub_->Requests().front();
  EXPECT_EQ(registration.method + " " + registration.path, "POST /subApps/register");
  EXPECT_EQ(registration.Header("Authorization"), "Bearer hub-token");
  auto body = nlohmann::json::parse(registration.body);
  EXPECT_EQ(body["name"], "drevon");
  EXPECT_EQ(body["metadata"]["encryptedWebServerAddress"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << body;
  EXPECT_EQ(body["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>().rfind("-----BEGIN CERTIFICATE-----", 0),
            0u);
  EXPECT_EQ(hub_->Requests()[1].path, "/healthCheck");
  // The second signal arrives while the first one's shutdown runs, and changes nothing.
  service->Signal(SIGTERM);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
  // A core that stops takes its hub down with it.
  auto paths = Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "POST /shutdown"), paths.end());
  EXPECT_EQ(service->Output().find("core-key"), std::string::npos);
  EXPECT_EQ(service->Output().find("hub-token"), std::string::npos);
  // The database was made beside dbconf.yml and the start-up wrote its settings row.
  SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "select count(*) from application_settings where key = 'onStartupLocation' and value = ''");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 1);
}

TEST_F(OrvaneService, ASecondInstanceStepsAsideAndUninstallRunsBeside) {
  auto service = StartService();
  ASSERT_TRUE(service->Running());
  Child duplicate({}, Env(), dir_);
  EXPECT_EQ(duplicate.Wait(), 0) << duplicate.Output();
  Child uninstall({"-uninstall"}, Env(), dir_);
  EXPECT_EQ(uninstall.Wait(), 0) << uninstall.Output();
  EXPECT_TRUE(service->Running());
  service->Signal(SIGINT);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

TEST_F(OrvaneService, InitOnlyStopsAfterTheFirstPhase) {
  Child init({"-init"}, Env(), dir_);
  EXPECT_EQ(init.Wait(), 0) << init.Output();
  // It never reached the services: no health check was made.
  EXPECT_TRUE(hub_->Requests().empty());
}

TEST_F(OrvaneService, BadCommandLinesAndConfigurations) {
  Child unknown({"-noSuchFlag"}, Env(), dir_);
  EXPECT_EQ(unknown.Wait(), 2);
  EXPECT_NE(unknown.Output().find("flag provided but not defined: -noSuchFlag"), std::string::npos)
      << unknown.Output();
  // A configuration that cannot be built ends the process after the failure is logged, without
  // the shutdown sequence.
  Child noData({"-dataPath="}, Env(), dir_);
  int status = noData.Wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -2);
  EXPECT_NE(noData.Output().find("config unable to init"), std::string::npos) << noData.Output();
  // Without its database the core does not start.
  fs::remove(dir_ / "db" / "dbconf.yml");
  Child noDb({}, Env(), dir_);
  EXPECT_EQ(noDb.Wait(), 1);
  EXPECT_NE(noDb.Output().find("yaml.ReadFile("), std::string::npos) << noDb.Output();
  EXPECT_TRUE(hub_->Requests().empty());
}

}  // namespace
