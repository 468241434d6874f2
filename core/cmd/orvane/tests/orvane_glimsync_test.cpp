// The real orvane hosting the real glimSync, beside a loopback stand-in for the hub with its
// event socket: the child registers, reports ready, joins the core's /eventing, comes back
// with the same environment after a crash, and ends with the core.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The hub as the core and its child see it: the health check, "{}" for every other route, and
// an event socket that asks for a token and then only listens.
class StandInHub {
 public:
  StandInHub() {
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
    EXPECT_TRUE(tls);
    tls_ = *tls;
    web::ServerOptions options;
    options.tls = tls_.Config.Context.Native();
    auto server = web::HttpServer::Listen("127.0.0.1:0", [this](web::ResponseWriter& w, web::Request& r) { Serve(w, r); },
                                          options);
    EXPECT_TRUE(server);
    server_ = *server;
    serving_ = base::StartTask("stand-in hub", [this] { (void)server_->Serve(); });
  }
  ~StandInHub() {
    {
      std::lock_guard lock(mu_);
      for (auto& c : sockets_) c->Close();
    }
    (void)server_->Shutdown(2s);
    serving_.Join();
    readers_.clear();
  }
  std::string Address() const { return "https://" + server_->Addr(); }
  std::string Socket() const { return "wss://" + server_->Addr() + "/eventing"; }
  const std::string& Cert() const { return tls_.CertText; }
  size_t Sockets() {
    std::lock_guard lock(mu_);
    return sockets_.size();
  }

 private:
  void Serve(web::ResponseWriter& w, web::Request& r) {
    if (r.path == "/eventing") {
      auto c = w.UpgradeWebSocket({});
      if (!c) return;
      auto conn = *c;
      (void)conn->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})");
      std::lock_guard lock(mu_);
      sockets_.push_back(conn);
      readers_.push_back(base::StartTask("hub socket", [conn] {
        while (conn->ReadMessage()) {
        }
      }));
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.Write(r.path == "/healthCheck" ? R"({"healthCheck":{"status":true,"db_read":true}})" : "{}");
  }

  certificate::ServerTls tls_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serving_;
  std::mutex mu_;
  std::vector<std::shared_ptr<web::WebSocketConn>> sockets_;
  std::vector<base::Task> readers_;
};

// The core's output goes to a file, read while it runs.
class Core {
 public:
  Core(const std::vector<std::string>& env, const fs::path& out) : out_(out) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = ::open("/dev/null", O_RDWR);
      if (fd < 0 || null < 0) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setpgid(0, 0);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execl(ORVANE_PROGRAM, ORVANE_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Core() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  std::string Output() const { return ReadFile(out_); }
  int Wait(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -2;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  fs::path out_;
};

// Live children of `parent` running `exe` (zombies left out).
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& exe) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = ReadFile(fs::path("/proc") / e->d_name / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == 'Z') continue;
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec) == fs::path(exe)) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// The environment of a process, one "KEY=value" per entry.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  std::string raw = ReadFile(fs::path("/proc") / std::to_string(pid) / "environ");
  std::vector<std::string> out;
  std::string entry;
  for (char c : raw) {
    if (c == '\0') {
      out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(OrvaneHostsGlimSync, StartsRestartsAndStopsTheLightingService) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-glimsync-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::create_directories(dir / "db");
  fs::create_directories(dir / "glim");
  // An installation without devices: device support loads both folders at start-up.
  fs::create_directories(dir / "deviceSpecifications");
  fs::create_directories(dir / "lisp");
  std::ofstream(dir / "db" / "dbconf.yml") << "development:\n  open: file:orvane.db\n";
  const std::string glimSync = fs::canonical(GLIMSYNC_PROGRAM).string();
  StandInHub hub;
  const std::string coreAddress = "127.0.0.1:" + std::to_string(FreePort());
  std::vector<std::string> env = {"DBENV=development",
                                  "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                  "APP_DATA_PATH=" + dir.string(),
                                  "APP_INSTALL_PATH=" + dir.string(),
                                  "ENCRYPTED_WEB_SERVER_ADDRESS=" + coreAddress,
                                  "GLIM_INSTALL_PATH=" + fs::path(glimSync).parent_path().string(),
                                  "GLIM_DATA_PATH=" + (dir / "glim").string(),
                                  "TOVA_SERVER_ADDRESS=" + hub.Address(),
                                  "TOVA_WS_ENDPOINT=" + hub.Socket(),
                                  "TOVA_CERT_TEXT=" + hub.Cert(),
                                  "TOVA_API_AUTH_TOKEN=hub-token",
                                  "ORVANE_API_KEY=the-core-key",
                                  // The device library's simulated back end with no devices.
                                  "KVE_HID_BACKEND=sim"};
  {
    Core core(env, dir / "core.txt");
    // Both the core and its child join the hub's socket; the child registers and reports ready.
    ASSERT_TRUE(WaitUntil([&] { return ChildrenRunning(core.Pid(), glimSync).size() == 1; })) << core.Output();
    const pid_t first = ChildrenRunning(core.Pid(), glimSync).front();
    ASSERT_TRUE(WaitUntil([&] { return hub.Sockets() >= 2; })) << core.Output();
    const std::vector<std::string> firstEnv = EnvironmentOf(first);
    EXPECT_EQ(std::count(firstEnv.begin(), firstEnv.end(), "ORVANE_API_KEY=the-core-key"), 1);
    EXPECT_EQ(std::count_if(firstEnv.begin(), firstEnv.end(), [](const std::string& e) { return e.rfind("APP_DATA_PATH=", 0) == 0; }), 1);
    EXPECT_EQ(std::count(firstEnv.begin(), firstEnv.end(), "APP_DATA_PATH=" + (dir / "glim").string()), 1);
    EXPECT_EQ(std::count(firstEnv.begin(), firstEnv.end(), "DREVON_WS_ENDPOINT=wss://" + coreAddress + "/eventing"), 1);

    // Another client of the core's /eventing (with the key, trusting the certificate the core
    // gave its child) sends "deviceConnected"; the child hears it on its own socket to the core.
    std::string coreCert;
    for (const auto& e : firstEnv)
      if (e.rfind("DREVON_CERT_TEXT=", 0) == 0) coreCert = e.substr(17);
    ASSERT_FALSE(coreCert.empty());
    web::DialOptions dial;
    dial.trustedCertPem = coreCert;
    dial.headers.Set("Authorization", "Bearer the-core-key");
    std::shared_ptr<web::WebSocketConn> probe;
    ASSERT_TRUE(WaitUntil([&] {
      if (!probe) {
        auto c = web::DialWebSocket("wss://" + coreAddress + "/eventing", dial);
        if (c) probe = *c;
      }
      if (probe) (void)probe->WriteMessage(web::MessageType::kText, R"({"event":"deviceConnected","data":"probe-from-test"})");
      return core.Output().find("probe-from-test") != std::string::npos;
    })) << core.Output();
    probe->Close();

    // A crash: the host starts it again, with the same environment.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] {
      auto now = ChildrenRunning(core.Pid(), glimSync);
      return now.size() == 1 && now.front() != first;
    })) << core.Output();
    const pid_t second = ChildrenRunning(core.Pid(), glimSync).front();
    ASSERT_TRUE(WaitUntil([&] { return !EnvironmentOf(second).empty(); }));
    EXPECT_EQ(EnvironmentOf(second), firstEnv);

    // The core ends on SIGTERM, its child with it.
    ::kill(core.Pid(), SIGTERM);
    EXPECT_EQ(core.Wait(30s), 0) << core.Output();
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::path("/proc") / std::to_string(second) / "exe") ||
                                        ReadFile(fs::path("/proc") / std::to_string(second) / "stat").find(") Z") != std::string::npos; },
                          5s));
    const std::string out = core.Output();
    EXPECT_NE(out.find("GLIMSYNCV2"), std::string::npos) << "the child's lines are copied: " << out;
    EXPECT_NE(out.find("got an exit error from glimSyncV2: signal: killed"), std::string::npos) << out;
    EXPECT_EQ(out.find("the-core-key"), std::string::npos);
    EXPECT_EQ(out.find("hub-token"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
