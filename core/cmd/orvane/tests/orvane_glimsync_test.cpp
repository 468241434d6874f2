// The real orvane hosting the real glimSync, beside a loopback stand-in for the hub with its
// event socket: the child registers, reports ready, joins the core's /eventing, comes back
// with the same environment after a crash, and ends with the core; and the lighting service's
// frames reach a simulated keyboard through the core's frame executor.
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

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/message.h"

namespace orvane_glimsync_test {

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

// The hub as the core and its child see it: the health check, a signed-in user, the relay of
// the core's device notices, "{}" for every other route, and an event socket that asks for a
// token and then only listens.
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
  // The device notices the core has posted, in order, with the time each arrived.
  struct Notice {
    std::chrono::system_clock::time_point at;
    nlohmann::json data;
  };
  std::vector<Notice> Notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  // An event to every socket, as the hub relays one to all its groups.
  void Broadcast(const std::string& event, const nlohmann::json& data) {
    const std::string message = nlohmann::json{{"event", event}, {"data", data}}.dump();
    std::lock_guard lock(mu_);
    for (auto& c : sockets_) (void)c->WriteMessage(web::MessageType::kText, message);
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
        // Subscriptions are confirmed as the hub's relay confirms them.
        while (auto m = conn->ReadMessage()) {
          if (auto answer = eventing::ConfirmSubscription(m->data)) (void)conn->WriteMessage(web::MessageType::kText, *answer);
        }
      }));
      return;
    }
    // The core's device notices go out to every socket, as the hub relays them.
    if (r.path == "/drevon/device/connected" || r.path == "/drevon/device/disconnected") {
      auto data = nlohmann::json::parse(r.body, nullptr, false);
      if (!data.is_discarded()) {
        {
          std::lock_guard lock(mu_);
          notices_.push_back({std::chrono::system_clock::now(), data});
        }
        Broadcast(r.path.ends_with("/connected") ? "deviceConnected" : "deviceDisconnected", data);
      }
    }
    w.Header().Set("Content-Type", "application/json");
    if (r.path == "/healthCheck") {
      w.Write(R"({"healthCheck":{"status":true,"db_read":true}})");
    } else if (r.path == "/user") {
      w.Write(R"({"user":{"id":1,"name":"Tester","username":"tester","loggedIn":true}})");
    } else {
      w.Write("{}");
    }
  }

  certificate::ServerTls tls_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serving_;
  std::mutex mu_;
  std::vector<std::shared_ptr<web::WebSocketConn>> sockets_;
  std::vector<Notice> notices_;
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

// A development core on the installation and data folder `dir`, with the hub, the core's own
// address, the lighting service's folders and the device library's back end `hidBackend`.
std::vector<std::string> CoreEnvironment(const fs::path& dir, const StandInHub& hub, const std::string& coreAddress,
                                         const std::string& glimSync, const std::string& hidBackend) {
  return {"DBENV=development",
          "XDG_RUNTIME_DIR=" + (dir / "run").string(),
          // The user's folders (the shared data folder among them) stay inside the test's.
          "XDG_DATA_HOME=" + (dir / "xdg").string(),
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
          hidBackend};
}

// A client of the core's /eventing as the core's child is one: the core API key as bearer, and
// trust in the certificate the core gave the child (empty when the child was given none).
web::DialOptions CoreEventingDial(const std::vector<std::string>& childEnv) {
  web::DialOptions dial;
  for (const auto& e : childEnv)
    if (e.rfind("DREVON_CERT_TEXT=", 0) == 0) dial.trustedCertPem = e.substr(17);
  dial.headers.Set("Authorization", "Bearer the-core-key");
  return dial;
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
  // The device library's simulated back end with no devices.
  std::vector<std::string> env = CoreEnvironment(dir, hub, coreAddress, glimSync, "KVE_HID_BACKEND=sim");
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
    const web::DialOptions dial = CoreEventingDial(firstEnv);
    ASSERT_FALSE(dial.trustedCertPem.empty());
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

// The value of a one-number query; -1 while the store cannot answer it (not made yet, or its
// schema still being applied).
int64_t Number(const fs::path& store, const std::string& query) {
  try {
    SQLite::Database db(store.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, query);
    return q.executeStep() ? q.getColumn(0).getInt64() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// A trace line of the simulated back end: time, device, handle, kind, bytes in hex.
struct TraceLine {
  std::chrono::system_clock::time_point at;
  std::string device, kind, hex;
};

std::vector<TraceLine> ReadTrace(const fs::path& file) {
  std::vector<TraceLine> out;
  std::istringstream lines(ReadFile(file));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream split(line);
    for (std::string x; std::getline(split, x, '\t');) f.push_back(x);
    if (f.size() != 5) continue;
    std::tm tm{};
    long long micros = 0;
    if (std::sscanf(f[0].c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6lldZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7) {
      continue;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    auto at = std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
    out.push_back({at, f[1], f[3], f[4]});
  }
  return out;
}

// The whole lighting road in the real programs: the core announces the simulated keyboard with
// the lighting data its device file gives, the lighting service renders its stored current
// configuration for it and streams the frames back, and the core's frame executor writes them
// to the keyboard at the keyboard's step, after its direct-mode report.
// The keyboard's model (device 7) with its one interface, as the shipped device tables hold it.
constexpr int64_t kKeyboard = 7;
constexpr int64_t kPid = 0x4B56B0A1;
// The painted configuration's frame: every key (17, 34, 51) but the middle one, (200, 100, 50).
constexpr std::string_view kPaintedFrame = "0025112233c86432112233";

// Both stores made by a first run in `dir`, then the simulated keyboard known to both: the core
// has the signed-in user's own configuration of it, and the lighting service knows it as
// onboarded, its current configuration painted.
// A fresh installation and data folder with the keyboard's device file and the simulated
// back end's device list.
fs::path KeyboardFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* sub : {"run", "db", "glim", "deviceSpecifications", "lisp", "sim"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::copy_file("data/glim-keyboard.device", dir / "deviceSpecifications" / "glim-keyboard.device");
  fs::copy_file("data/devices.json", dir / "sim" / "devices.json");
  std::ofstream(dir / "db" / "dbconf.yml") << "development:\n  open: file:orvane.db\n";
  return dir;
}

void PrepareKeyboardStores(const fs::path& dir, const std::vector<std::string>& env) {
  const fs::path coreStore = dir / "db" / "orvane.db";
  const fs::path glimStore = dir / "glim" / "db" / "database.db";
  {
    Core core(env, dir / "core-first.txt");
    ASSERT_TRUE(WaitUntil([&] {
      return Number(coreStore, "select count(*) from devices") == 0 &&
             Number(glimStore, "select count(*) from configs where is_current = 1") == 1;
    })) << core.Output();
    ::kill(core.Pid(), SIGTERM);
    ASSERT_EQ(core.Wait(30s), 0) << core.Output();
  }
  {
    SQLite::Database db(coreStore.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement device(db, "INSERT INTO devices (id, product_id, name, full_name) VALUES (?, ?, 'glim-keyboard', 'Glim Keyboard')");
    device.bind(1, kKeyboard);
    device.bind(2, kPid);
    device.exec();
    SQLite::Statement physical(db, "INSERT INTO physical_devices (product_id, name, full_name) VALUES (?, 'glim-keyboard', 'Glim Keyboard')");
    physical.bind(1, kPid);
    physical.exec();
    SQLite::Statement link(db, "INSERT INTO devices_to_physical_devices (main_device_product_id, physical_device_product_id) VALUES (?, ?)");
    link.bind(1, kPid);
    link.bind(2, kPid);
    link.exec();
    // The signed-in user's own configuration of it, the one last deployed.
    SQLite::Statement own(db, "INSERT INTO configurations (id, device_id, name, user_id, active, settings, last_deployed) "
                              "VALUES ('keyboard-own', ?, 'Own', 1, 1, '{}', 1)");
    own.bind(1, kKeyboard);
    own.exec();
  }
  {
    SQLite::Database db(glimStore.string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO device_cache (device_id, device_type, name, full_name, enabled, first_connection) "
            "VALUES (7, 0, 'glim-keyboard', 'Glim Keyboard', 1, 0)");
    // Zone ids are the device id, x and y packed as 16-bit fields from the top: the middle key
    // at x 10 is 7 << 48 | 10 << 32.
    const auto painted = nlohmann::json::parse(ReadFile("data/painted-config.json"));
    SQLite::Statement paint(db,
                            "UPDATE configs SET config_json = json_set(config_json, '$.base.globalConfig.defaultColor', "
                            "json(?), '$.base.deviceConfigs', json(?)) WHERE is_current = 1");
    paint.bind(1, painted["defaultColor"].dump());
    paint.bind(2, painted["deviceConfigs"].dump());
    ASSERT_EQ(paint.exec(), 1);
  }
}

// The keyboard's folder and stores, the stand-in hub and the core's environment, with the
// lighting service's frames going to the simulated keyboard.
struct KeyboardRig {
  explicit KeyboardRig(const std::string& name)
      : dir(KeyboardFolder(name)),
        glimSync(fs::canonical(GLIMSYNC_PROGRAM).string()),
        coreAddress("127.0.0.1:" + std::to_string(FreePort())),
        env(CoreEnvironment(dir, hub, coreAddress, glimSync, "KVE_HID_SIM_FILE=" + (dir / "sim" / "devices.json").string())) {
    PrepareKeyboardStores(dir, env);
  }
  fs::path dir;
  std::string glimSync;
  StandInHub hub;
  std::string coreAddress;
  std::vector<std::string> env;
};

// The frames written to the simulated keyboard so far.
std::vector<TraceLine> KeyboardFrames(const fs::path& dir) {
  std::vector<TraceLine> out;
  for (auto& l : ReadTrace(dir / "sim" / "trace.log"))
    if (l.device == "keyboard" && l.kind == "output" && l.hex.rfind("0025", 0) == 0) out.push_back(l);
  return out;
}

TEST(OrvaneHostsGlimSync, TheLightingServicesFramesLightTheSimulatedKeyboard) {
  KeyboardRig rig("orvane-glimframes");
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path& dir = rig.dir;
  StandInHub& hub = rig.hub;
  const std::vector<std::string>& env = rig.env;

  // The device connector records the keyboard's connection and tells the hub, with the lighting
  // data its device file gives; the hub relays the notice to the core's own socket, where the
  // frame executor starts the keyboard's writer. The lighting service, started later, hears of the
  // keyboard when it reports ready.
  Core core(env, dir / "core.txt");
  nlohmann::json connection;
  std::chrono::system_clock::time_point connectedAt;
  ASSERT_TRUE(WaitUntil([&] {
    // The user's link announces the keyboard first, without lighting data; the connection's
    // own notice carries it.
    for (const auto& n : hub.Notices()) {
      if (n.data.value("id", int64_t(0)) != kKeyboard || !n.data["glim_sync_data"].value("has_glim_sync", false)) continue;
      connection = n.data;
      connectedAt = n.at;
      break;
    }
    return !connection.is_null();
  })) << core.Output();
  const auto& glim = connection["glim_sync_data"];
  EXPECT_EQ(glim["whitelisted"], true) << connection;
  EXPECT_EQ(glim["step_ms"], 40) << connection;
  EXPECT_EQ(glim["zones"].size(), 3u) << connection;

  const std::string frame(kPaintedFrame);
  auto frames = [&] { return KeyboardFrames(dir); };
  ASSERT_TRUE(WaitUntil([&] {
    auto f = frames();
    return std::count_if(f.begin(), f.end(), [&](const TraceLine& l) { return l.hex == frame; }) >= 5;
  })) << ReadFile(dir / "sim" / "trace.log") << core.Output();

  // Direct mode came first, once; the frames follow at the keyboard's step, never faster: the
  // k-th is written at least k steps after the hub had the notice.
  std::vector<TraceLine> lines = ReadTrace(dir / "sim" / "trace.log");
  auto directMode = std::find_if(lines.begin(), lines.end(), [](const TraceLine& l) { return l.hex == "002601"; });
  ASSERT_NE(directMode, lines.end());
  auto firstFrame = std::find_if(lines.begin(), lines.end(), [](const TraceLine& l) { return l.hex.rfind("0025", 0) == 0; });
  EXPECT_LT(directMode - lines.begin(), firstFrame - lines.begin());
  auto written = frames();
  for (size_t k = 0; k < written.size(); ++k) {
    EXPECT_GE(written[k].at - connectedAt, std::chrono::milliseconds(40 * int64_t(k))) << k;
  }

  // At shutdown the executor lets the keyboard go: its own configuration is deployed again and
  // its post-redeploy function ends direct mode, after the last frame.
  ::kill(core.Pid(), SIGTERM);
  EXPECT_EQ(core.Wait(30s), 0) << core.Output();
  lines = ReadTrace(dir / "sim" / "trace.log");
  auto ended = std::find_if(lines.begin(), lines.end(), [](const TraceLine& l) { return l.hex == "002600"; });
  ASSERT_NE(ended, lines.end()) << ReadFile(dir / "sim" / "trace.log") << core.Output();
  EXPECT_TRUE(std::none_of(ended, lines.end(), [](const TraceLine& l) { return l.hex.rfind("0025", 0) == 0; }));
  fs::remove_all(dir);
}

// The certificate a loopback TLS server presents, as the openssl tool reads it; empty when it
// cannot be read.
std::string PresentedCertificate(const std::string& address, const fs::path& scratch) {
  const fs::path out = scratch / "presented.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDWR);
    if (fd < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(null, 2);
    ::execlp("openssl", "openssl", "s_client", "-connect", address.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return "";
  ::waitpid(pid, nullptr, 0);
  const std::string text = ReadFile(out);
  const std::string end = "-----END CERTIFICATE-----";
  auto from = text.find("-----BEGIN CERTIFICATE-----");
  auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos) return "";
  return text.substr(from, to + end.size() - from) + "\n";
}

// The first text under `key` anywhere in `j`.
std::string FindText(const nlohmann::json& j, const std::string& key) {
  if (j.is_object()) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) return *it;
  }
  if (j.is_structured()) {
    for (const auto& v : j) {
      if (auto found = FindText(v, key); !found.empty()) return found;
    }
  }
  return "";
}

// A configuration made from a loadout preset through the core's forwarding route is one of the
// lighting service's configurations, and the hub's profile change that names it puts it on the
// keyboard.
TEST(OrvaneHostsGlimSync, AConfigurationMadeFromAPresetThroughTheCoreIsDeployedByAProfileChange) {
  KeyboardRig rig("orvane-glimpreset");
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path& dir = rig.dir;
  const std::string& glimSync = rig.glimSync;
  StandInHub& hub = rig.hub;
  const std::vector<std::string>& env = rig.env;
  const std::string& coreAddress = rig.coreAddress;

  Core core(env, dir / "core.txt");
  auto shows = [&](std::string_view frame) {
    return WaitUntil([&] {
      auto f = KeyboardFrames(dir);
      return !f.empty() && f.back().hex == frame;
    });
  };
  ASSERT_TRUE(shows(kPaintedFrame)) << ReadFile(dir / "sim" / "trace.log") << core.Output();

  // The core's API, as a client holding the core API key and the core's certificate calls it.
  ASSERT_EQ(ChildrenRunning(core.Pid(), glimSync).size(), 1u);
  std::string coreCert;
  for (const auto& e : EnvironmentOf(ChildrenRunning(core.Pid(), glimSync).front()))
    if (e.rfind("DREVON_CERT_TEXT=", 0) == 0) coreCert = e.substr(17);
  ASSERT_FALSE(coreCert.empty());
  web::HttpClientOptions coreOptions;
  coreOptions.pinnedPem = coreCert;
  coreOptions.bearerToken = "the-core-key";
  auto coreClient = web::HttpClient::New(coreOptions).value();
  web::HttpRequest create;
  create.method = "POST";
  create.url = "https://" + coreAddress + "/glim/loadouts/presets/e403fd12-8195-4064-b5f7-86a528617e50/create";
  auto made = coreClient->Do(create);
  ASSERT_TRUE(made) << made.error().Text();
  ASSERT_EQ(made->status, 200) << made->body << core.Output();
  const std::string configId = FindText(nlohmann::json::parse(made->body), "configId");
  ASSERT_FALSE(configId.empty()) << made->body;

  // The lighting service lists it (its address from the core's sub-application list, its
  // certificate as it presents it).
  web::HttpRequest subApps;
  subApps.url = "https://" + coreAddress + "/subApps";
  auto apps = coreClient->Do(subApps);
  ASSERT_TRUE(apps && apps->status == 200) << (apps ? apps->body : apps.error().Text());
  const std::string glimAddress = FindText(nlohmann::json::parse(apps->body), "encryptedWebServerAddress");
  ASSERT_FALSE(glimAddress.empty()) << apps->body;
  web::HttpClientOptions glimOptions;
  glimOptions.pinnedPem = PresentedCertificate(glimAddress, dir);
  ASSERT_FALSE(glimOptions.pinnedPem->empty());
  glimOptions.bearerToken = "the-core-key";
  auto glimClient = web::HttpClient::New(glimOptions).value();
  web::HttpRequest list;
  list.url = "https://" + glimAddress + "/configs";
  auto listed = glimClient->Do(list);
  ASSERT_TRUE(listed && listed->status == 200) << (listed ? listed->body : listed.error().Text());
  bool found = false;
  for (const auto& c : nlohmann::json::parse(listed->body)) found = found || c.value("id", "") == configId;
  EXPECT_TRUE(found) << listed->body;
  // Made, not deployed: the keyboard still shows the painted configuration.
  EXPECT_EQ(KeyboardFrames(dir).back().hex, kPaintedFrame);

  // The profile that names it deploys it: a copy of the default, white on every key.
  hub.Broadcast("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE",
                {{"version", 1},
                 {"hasLoadoutChange", true},
                 {"hasForegroundAppChange", false},
                 {"profileName", "Racing"},
                 {"configs", {{{"config_type", "glim"}, {"config_metadata", ""}, {"config_id", configId}}}}});
  EXPECT_TRUE(shows("0025ffffffffffffffffff")) << ReadFile(dir / "sim" / "trace.log") << core.Output();

  ::kill(core.Pid(), SIGTERM);
  EXPECT_EQ(core.Wait(30s), 0) << core.Output();
  fs::remove_all(dir);
}

}  // namespace orvane_glimsync_test
