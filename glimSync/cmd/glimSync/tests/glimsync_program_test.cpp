// glimSync run as the core runs it, beside a stand-in hub and core on loopback TLS.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"

namespace {

using namespace std::chrono_literals;

struct Parent {
  std::string name;
  bool askToken;
  std::string requiredKey;
  certificate::ServerTls tls;
  std::shared_ptr<web::HttpServer> server;
  base::Task serve;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> posts;  // path, body
  std::vector<std::string> socketMessages;
  std::vector<std::shared_ptr<web::WebSocketConn>> conns;
  int unauthorized = 0;
  std::vector<base::Task> readers;

  Parent(std::string n, bool ask, std::string key) : name(std::move(n)), askToken(ask), requiredKey(std::move(key)) {
    auto t = certificate::MakeServerTls(std::chrono::system_clock::now());
    EXPECT_TRUE(t);
    tls = *t;
    web::ServerOptions opts;
    opts.tls = tls.Config.Context.Native();
    auto s = web::HttpServer::Listen("127.0.0.1:0", [this](web::ResponseWriter& w, web::Request& r) { Handle(w, r); }, opts);
    EXPECT_TRUE(s);
    server = *s;
    serve = base::StartTask("serve", [this] { (void)server->Serve(); });
  }
  ~Parent() {
    {
      std::lock_guard lock(mu);
      for (auto& c : conns) c->Close();
    }
    (void)server->Shutdown(2s);
    serve.Join();
    readers.clear();
  }
  void Handle(web::ResponseWriter& w, web::Request& r) {
    if (!requiredKey.empty() && r.headers.Get("Authorization") != "Bearer " + requiredKey) {
      std::lock_guard lock(mu);
      ++unauthorized;
      web::WritePlainText(w, 401, "You're Unauthorized");
      return;
    }
    if (r.path == "/eventing") {
      auto c = w.UpgradeWebSocket({});
      if (!c) return;
      auto conn = *c;
      if (askToken) (void)conn->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})");
      std::lock_guard lock(mu);
      conns.push_back(conn);
      cv.notify_all();
      readers.push_back(base::StartTask("reader", [this, conn] {
        for (;;) {
          auto m = conn->ReadMessage();
          std::lock_guard l(mu);
          if (!m) return;
          socketMessages.push_back(m->data);
          cv.notify_all();
        }
      }));
      return;
    }
    {
      std::lock_guard lock(mu);
      posts.emplace_back(r.path, r.body);
      cv.notify_all();
    }
    w.Header().Set("Content-Type", "application/json");
    if (r.path == "/locale") {
      w.Write(R"({"locale":{"quill":{"taskbar":{"configMenuTitle":"Lighting"}}}})");
    } else {
      w.Write("{}");
    }
  }
  std::string Https() const { return "https://" + server->Addr(); }
  std::string Wss() const { return "wss://" + server->Addr() + "/eventing"; }
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, pred);
  }
  bool Posted(const std::string& path) {
    for (auto& p : posts)
      if (p.first == path) return true;
    return false;
  }
};

// A fresh data folder per test, removed with it.
struct DataFolder {
  std::filesystem::path dir;
  DataFolder() {
    dir = std::filesystem::temp_directory_path() /
          ("glimsync-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~DataFolder() { std::filesystem::remove_all(dir); }
};

// Starts glimSync as the core does, its standard error into `errFile`.
pid_t Start(Parent& hub, Parent& core, const std::string& dataPath, const std::string& errFile,
            std::vector<std::string> extraEnv = {}) {
  std::vector<std::string> env = {
      "TOVA_SERVER_ADDRESS=" + hub.Https(), "TOVA_WS_ENDPOINT=" + hub.Wss(),       "TOVA_CERT_TEXT=" + hub.tls.CertText,
      "TOVA_API_AUTH_TOKEN=hub-token",      "DREVON_SERVER_ADDRESS=" + core.Https(), "DREVON_WS_ENDPOINT=" + core.Wss(),
      "DREVON_CERT_TEXT=" + core.tls.CertText, "ORVANE_API_KEY=core-key",           "TOVA_VERSION=1.2.3",
  };
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = GLIMSYNC_PROGRAM;
  std::string dataArg = "-dataPath=" + dataPath;
  std::string dbArg = "-dbEnv=test";
  char* argv[] = {program.data(), dataArg.data(), dbArg.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 when the process did not end in time (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds limit) {
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < limit)
    std::this_thread::sleep_for(20ms);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GlimSyncProgram, RegistersConnectsReportsReadyAndEndsOnInterrupt) {
  Parent hub("hub", true, "");
  Parent core("core", false, "core-key");
  DataFolder folder;
  auto data = folder.dir;
  pid_t pid = Start(hub, core, data.string(), (data / "stderr.txt").string());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
  {
    std::lock_guard lock(core.mu);
    ASSERT_TRUE(core.Posted("/subApps/register"));
    auto reg = nlohmann::json::parse(core.posts[0].second);
    EXPECT_EQ(reg["name"], "glimSyncV2");
    EXPECT_EQ(reg["metadata"]["encryptedWebServerAddress"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(reg["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>().find("BEGIN CERTIFICATE"),
              std::string::npos);
    EXPECT_EQ(core.conns.size(), 1u);
    EXPECT_EQ(core.unauthorized, 0);
  }
  EXPECT_TRUE(hub.WaitFor([&] { return !hub.socketMessages.empty(); }));
  {
    std::lock_guard lock(hub.mu);
    auto tok = nlohmann::json::parse(hub.socketMessages.at(0));
    EXPECT_EQ(tok["event"], "EVENT_SOCKET_AUTHENTICATION_TOKEN");
    EXPECT_EQ(tok["data"]["token"], "hub-token");
  }

  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  // The store was made from the shipped schema.
  SQLite::Database db((data / "db" / "database.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM configs WHERE is_current = 1").getInt(), 1);
  EXPECT_GT(db.execAndGet("PRAGMA user_version").getInt(), 0);
}

TEST(GlimSyncProgram, KeepsItsDatabaseAcrossRestarts) {
  Parent hub("hub", true, "");
  Parent core("core", false, "core-key");
  DataFolder folder;
  auto data = folder.dir;
  auto file = (data / "db" / "database.db").string();
  int level = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    {
      std::lock_guard lock(core.mu);
      core.posts.clear();
    }
    pid_t pid = Start(hub, core, data.string(), (data / "stderr.txt").string());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid, 10s), 0);
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    if (run == 0) {
      level = db.execAndGet("PRAGMA user_version").getInt();
      // A change of the user's own: the next start must keep it.
      db.exec("UPDATE configs SET name = 'Mine' WHERE is_current = 1");
      db.exec("INSERT INTO settings (key, value) VALUES ('heartBeat', 'kept')");
    } else {
      EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), level);
      EXPECT_EQ(db.execAndGet("SELECT name FROM configs WHERE is_current = 1").getString(), "Mine");
      EXPECT_EQ(db.execAndGet("SELECT value FROM settings WHERE key = 'heartBeat'").getString(), "kept");
      EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM configs").getInt(), 2);
    }
  }
}

TEST(GlimSyncProgram, AnUnusableDataFolderStopsStartUpWithTheOpenError) {
  Parent hub("hub", true, "");
  Parent core("core", false, "core-key");
  DataFolder folder;
  auto dir = folder.dir;
  // A file where the data folder should be: the db folder cannot be made, not even by root.
  auto data = dir / "data";
  { std::ofstream(data) << "x"; }
  auto errFile = (dir / "stderr.txt").string();
  pid_t pid = Start(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  int status = WaitExit(pid, 30s);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(ReadFile(errFile).find("opening database " + (data / "db" / "database.db").string()), std::string::npos)
      << ReadFile(errFile);
  std::lock_guard lock(core.mu);
  EXPECT_FALSE(core.Posted("/subApps/ready"));
}

TEST(GlimSyncProgram, ATakenApiPortEndsTheProcessWithOneAndNoReadiness) {
  Parent hub("hub", true, "");
  Parent core("core", false, "core-key");
  DataFolder folder;
  auto data = folder.dir;
  // Another server holds the configured API port.
  auto taken = web::HttpServer::Listen("127.0.0.1:0", [](web::ResponseWriter&, web::Request&) {}, {});
  ASSERT_TRUE(taken);
  auto errFile = (data / "stderr.txt").string();
  pid_t pid = Start(hub, core, data.string(), errFile, {"GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS=" + (*taken)->Addr()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 30s), 1);
  EXPECT_NE(ReadFile(errFile).find("error opening for server: "), std::string::npos) << ReadFile(errFile);
  std::lock_guard lock(core.mu);
  EXPECT_TRUE(core.Posted("/subApps/register"));
  EXPECT_FALSE(core.Posted("/subApps/ready"));
}

}  // namespace
