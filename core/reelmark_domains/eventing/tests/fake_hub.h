// Test helper: the hub's "/eventing" over TLS with a certificate of its own, on a loopback port.
// It asks every new connection for its token and records what clients send; Send writes to the
// newest connection.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/message.h"

namespace clip_eventing_testing {

using namespace std::chrono_literals;

constexpr const char* kTokenRequest = R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})";
// Holds the token the tests pass to BuildEventManager; a test using another token would never
// match it in Count.
constexpr const char* kTokenAnswer = R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"hub-token"}})";

// The mutex mu guards conns, received, closeFrames and readers_ while the hub runs, and the
// connection handler and readers signal cv after changing what tests wait for.
class FakeHub {
 public:
  FakeHub() {
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
    EXPECT_TRUE(tls);
    tls_ = *tls;
    web::ServerOptions options;
    options.tls = tls_.Config.Context.Native();
    auto s = web::HttpServer::Listen("127.0.0.1:0", [this](web::ResponseWriter& w, web::Request& r) { Handle(w, r); },
                                     options);
    EXPECT_TRUE(s);
    server_ = *s;
    serve_ = base::StartTask("fake hub", [this] { (void)server_->Serve(); });
  }
  ~FakeHub() {
    // A reader task leaves its loop only when ReadMessage fails, so the connections are closed
    // before the server is stopped and its task joined.
    DropAll();
    (void)server_->Shutdown(2s);
    serve_.Join();
    readers_.clear();
  }
  std::string Url() const { return "wss://" + server_->Addr() + "/eventing"; }
  const std::string& Cert() const { return tls_.CertText; }

  // Runs pred with mu held, so pred may read the public fields but must not call Send, DropAll or
  // Count, which lock mu again. Gives false if pred still fails after ten seconds.
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, pred);
  }
  // Needs at least one accepted connection, so wait for the client to connect first.
  void Send(const std::string& text) {
    std::lock_guard lock(mu);
    (void)conns.back()->WriteMessage(web::MessageType::kText, text);
  }
  void DropAll() {
    std::lock_guard lock(mu);
    // Closed connections stay in the list, so its size counts all accepted so far: one dropped and
    // one redialled give 2.
    for (auto& c : conns) c->Close();
  }
  size_t Count(const std::string& text) {
    std::lock_guard lock(mu);
    // Both sides are parsed, so key order and spacing do not affect the match.
    return std::count_if(received.begin(), received.end(),
                         [&](const std::string& m) { return nlohmann::json::parse(m) == nlohmann::json::parse(text); });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<web::WebSocketConn>> conns;
  std::vector<std::string> received;
  int closeFrames = 0;

 private:
  void Handle(web::ResponseWriter& w, web::Request&) {
    auto c = w.UpgradeWebSocket({});
    if (!c) return;
    auto conn = *c;
    (void)conn->WriteMessage(web::MessageType::kText, kTokenRequest);
    std::lock_guard lock(mu);
    // Added only after the token request was written, so a test that sees the connection here
    // knows its own Send comes later.
    conns.push_back(conn);
    cv.notify_all();
    readers_.push_back(base::StartTask("fake hub reader", [this, conn] {
      for (;;) {
        // Read without holding mu, or a waiting reader would block the tests and the other
        // connections.
        auto m = conn->ReadMessage();
        std::lock_guard l(mu);
        if (!m) {
          // Only an error of kind kClosed counts as a close frame; any other read failure just
          // wakes the waiters and ends this reader.
          if (auto* e = m.error().As<web::WebSocketError>(); e && e->kind == web::WebSocketError::Kind::kClosed) {
            ++closeFrames;
          }
          cv.notify_all();
          return;
        }
        // Subscriptions are confirmed as the hub's relay confirms them, and not recorded.
        if (auto answer = eventing::ConfirmSubscription(m->data)) {
          (void)conn->WriteMessage(web::MessageType::kText, *answer);
          continue;
        }
        received.push_back(m->data);
        cv.notify_all();
      }
    }));
  }

  certificate::ServerTls tls_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
  std::vector<base::Task> readers_;
};

// Polls `pred` for up to ten seconds.
template <class P>
bool Eventually(P pred) {
  // Calls pred without the hub's lock, which suits atomics; fields guarded by mu belong in
  // WaitFor.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace clip_eventing_testing
