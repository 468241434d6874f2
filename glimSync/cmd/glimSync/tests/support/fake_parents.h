// Stand-ins for glimSync's two parents, for the program's tests and its start-up benchmark: a
// loopback TLS server per parent that serves "/eventing" (asking for the token when it is the
// hub), records every other request and answers it 200 "{}" ("/locale" with a small locale, the
// profile's lighting configuration calls with {"updated":true}),
// plus starting glimSync as the core does and waiting for its end.
//
// Every member is safe from any task. A Parent closes its sockets and stops on destruction.
#pragma once

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <thread>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"

namespace glimSync::testing {

class Parent {
 public:
  struct Post {
    std::string path;
    std::string body;
    std::chrono::steady_clock::time_point at;
  };

  // askToken: the hub's socket asks for the token first. requiredKey: when not empty, every
  // request without it as the bearer is answered 401. Throws when it cannot listen.
  Parent(bool askToken, std::string requiredKey);
  ~Parent();
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  std::string Https() const;
  std::string Wss() const;  // the "/eventing" endpoint
  const std::string& CertText() const { return tls_.CertText; }

  // Sends {"event": event, "data": data} on every open socket.
  void SendEvent(std::string_view event, std::string_view dataJson);

  // Waits up to `limit` until `pred` (called under the lock) holds.
  template <class P>
  bool WaitFor(P pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
  // Under the lock: whether a request to `path` arrived.
  bool Posted(std::string_view path) const;
  // Under the lock: the first request to `path`, or null.
  const Post* First(std::string_view path) const;
  // Takes the lock: a copy of the requests to `path` so far, in order.
  std::vector<Post> PostsTo(std::string_view path) const;

  // Guard `posts`, `socketMessages`, `sockets` and `unauthorized`.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<Post> posts;
  std::vector<std::string> socketMessages;  // what glimSync sent on the sockets
  size_t sockets = 0;                       // sockets opened so far
  int unauthorized = 0;

 private:
  void Handle(web::ResponseWriter& w, web::Request& r);

  bool askToken_;
  std::string requiredKey_;
  certificate::ServerTls tls_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
  std::vector<std::shared_ptr<web::WebSocketConn>> conns_;  // guarded by mu
  std::vector<base::Task> readers_;                        // guarded by mu
};

// A fresh, empty folder, removed with the record.
struct DataFolder {
  explicit DataFolder(const std::string& name);
  ~DataFolder();
  std::filesystem::path dir;
};

// Starts glimSync as the core does: the parents' addresses, certificates and tokens in the
// environment (the core API key "core-key"), "-dataPath" and "-dbEnv=test", standard error into
// `errFile`. `extraEnv` adds or overrides variables.
pid_t StartGlimSync(const Parent& hub, const Parent& core, const std::string& dataPath, const std::string& errFile,
                    std::vector<std::string> extraEnv = {});

// The exit status (128 + signal when killed by one), or -1 when the process did not end within
// `limit` (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds limit);

std::string ReadFile(const std::string& path);

// Runs `read` on a fresh connection to the program's store, again while the store answers busy
// (the program writes previews in the background), for up to 10 s.
template <class F>
auto ReadStore(const std::string& file, F read, int flags = SQLite::OPEN_READONLY) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    try {
      SQLite::Database db(file, flags, 5000);
      return read(db);
    } catch (const SQLite::Exception& e) {
      if ((e.getErrorCode() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > until) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace glimSync::testing
