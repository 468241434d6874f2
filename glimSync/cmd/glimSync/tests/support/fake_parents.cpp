/*
 * Runs glimSync as a child process between two loopback TLS servers that play its parents, and
 * records what it sends them. Each Parent answers requests and sockets on server threads, which
 * append to posts and socketMessages under mu and notify cv, so a test can wait for a condition
 * and then inspect the records. StartGlimSync points the child at both parents through its
 * environment, and WaitExit reaps it. The parents must be listening before the child starts,
 * because their addresses and certificates are passed to it then.
 */
#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "lib/base/json.h"
#include "shared/eventing/message.h"

namespace glimSync::testing {

using namespace std::chrono_literals;

Parent::Parent(bool askToken, std::string requiredKey) : askToken_(askToken), requiredKey_(std::move(requiredKey)) {
  auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
  if (!tls) throw std::runtime_error(tls.error().Text());
  tls_ = *tls;
  web::ServerOptions opts;
  opts.tls = tls_.Config.Context.Native();
  // Port 0 lets the system pick a free port, so several parents can run at once; Addr() then
  // supplies the real one.
  auto s = web::HttpServer::Listen("127.0.0.1:0", [this](web::ResponseWriter& w, web::Request& r) { Handle(w, r); }, opts);
  if (!s) throw std::runtime_error(s.error().Text());
  server_ = *s;
  serve_ = base::StartTask("fake parent", [this] { (void)server_->Serve(); });
}

// Closing the sockets first makes each reader's ReadMessage fail, which ends its loop.
Parent::~Parent() {
  {
    std::lock_guard lock(mu);
    for (auto& c : conns_) c->Close();
  }
  (void)server_->Shutdown(2s);
  serve_.Join();
  std::vector<base::Task> readers;
  {
    std::lock_guard lock(mu);
    // The tasks are moved out so the join happens without mu: a reader storing its last message
    // needs that lock, and joining while holding it would deadlock.
    readers = std::move(readers_);
  }
  readers.clear();  // joins
}

std::string Parent::Https() const { return "https://" + server_->Addr(); }
std::string Parent::Wss() const { return "wss://" + server_->Addr() + "/eventing"; }

// dataJson is pasted in unquoted, so it must already be valid JSON: EVENT_SHUTDOWN with null gives
// {"event":"EVENT_SHUTDOWN","data":null}. With no socket connected yet, the event is dropped.
void Parent::SendEvent(std::string_view event, std::string_view dataJson) {
  std::string message = "{\"event\":" + base::JsonQuote(event) + ",\"data\":" + std::string(dataJson) + "}";
  std::vector<std::shared_ptr<web::WebSocketConn>> conns;
  {
    std::lock_guard lock(mu);
    // Writing to a copy of the list keeps a slow socket from holding mu and stalling the handlers.
    conns = conns_;
  }
  for (auto& c : conns) (void)c->WriteMessage(web::MessageType::kText, message);
}

bool Parent::Posted(std::string_view path) const { return First(path) != nullptr; }

// Takes no lock: the caller holds mu, and uses the result before releasing it, since it points
// into posts.
const Parent::Post* Parent::First(std::string_view path) const {
  for (const auto& p : posts)
    if (p.path == path) return &p;
  return nullptr;
}

// Locks mu itself and returns copies, so don't call it with mu already held.
std::vector<Parent::Post> Parent::PostsTo(std::string_view path) const {
  std::lock_guard lock(mu);
  std::vector<Post> out;
  for (const auto& p : posts)
    if (p.path == path) out.push_back(p);
  return out;
}

void Parent::Handle(web::ResponseWriter& w, web::Request& r) {
  // An empty requiredKey_ turns the check off; otherwise it covers socket upgrades too.
  if (!requiredKey_.empty() && r.headers.Get("Authorization") != "Bearer " + requiredKey_) {
    std::lock_guard lock(mu);
    ++unauthorized;
    web::WritePlainText(w, 401, "You're Unauthorized");
    return;
  }
  if (r.path == "/eventing") {
    auto c = w.UpgradeWebSocket({});
    if (!c) return;
    auto conn = *c;
    if (askToken_) {
      (void)conn->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})");
    }
    std::lock_guard lock(mu);
    conns_.push_back(conn);
    ++sockets;
    cv.notify_all();
    readers_.push_back(base::StartTask("fake parent socket", [this, conn] {
      for (;;) {
        auto m = conn->ReadMessage();
        if (!m) return;
        // Subscriptions are confirmed as the parents' relays confirm them, and not recorded.
        if (auto answer = eventing::ConfirmSubscription(m->data)) {
          (void)conn->WriteMessage(web::MessageType::kText, *answer);
          continue;
        }
        std::lock_guard l(mu);
        socketMessages.push_back(m->data);
        cv.notify_all();
      }
    }));
    return;
  }
  {
    std::lock_guard lock(mu);
    // Recorded before the answer is written, so a client that has its response can rely on the
    // post being visible. The method is not checked or kept.
    posts.push_back({r.path, r.body, std::chrono::steady_clock::now()});
    cv.notify_all();
  }
  w.Header().Set("Content-Type", "application/json");
  if (r.path == "/locale") {
    w.Write(R"({"locale":{"quill":{"taskbar":{"configMenuTitle":"Lighting"}}}})");
  } else if (r.path.rfind("/v1/loadouts/defaultConfig/", 0) == 0) {
    w.Write(R"({"updated":true})");  // the active profile took the lighting configuration
  } else {
    w.Write("{}");
  }
}

DataFolder::DataFolder(const std::string& name) {
  // The process id keeps parallel test processes apart; within one process, names must differ.
  dir = std::filesystem::temp_directory_path() / ("glimsync-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

DataFolder::~DataFolder() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

pid_t StartGlimSync(const Parent& hub, const Parent& core, const std::string& dataPath, const std::string& errFile,
                    std::vector<std::string> extraEnv) {
  std::vector<std::string> env = {
      "TOVA_SERVER_ADDRESS=" + hub.Https(),   "TOVA_WS_ENDPOINT=" + hub.Wss(),         "TOVA_CERT_TEXT=" + hub.CertText(),
      "TOVA_API_AUTH_TOKEN=hub-token",        "DREVON_SERVER_ADDRESS=" + core.Https(), "DREVON_WS_ENDPOINT=" + core.Wss(),
      "DREVON_CERT_TEXT=" + core.CertText(), "ORVANE_API_KEY=core-key",              "TOVA_VERSION=1.2.3",
  };
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  // These pointers refer to the strings in env, which must not change from here until the exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = GLIMSYNC_PROGRAM;
  std::string dataArg = "-dataPath=" + dataPath;
  std::string dbArg = "-dbEnv=test";
  char* argv[] = {program.data(), dataArg.data(), dbArg.data(), nullptr};
  pid_t pid = ::fork();
  // The child of a threaded process may only make async-signal-safe calls before exec, so every
  // string was built before the fork.
  if (pid == 0) {
    // O_TRUNC means a restart with the same errFile keeps only the latest run's output.
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// Returns the exit code, 128 plus the signal number (SIGKILL, 9, gives 137), or -1 when the limit
// passed and the child was killed.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < limit)
    std::this_thread::sleep_for(5ms);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace glimSync::testing
