// Fuzz target: the websocket frame reader, both sides, over loopback sockets. The first byte picks
// the side and how messages are taken: bit 0 clear, the rest is what a client sends a server's
// upgraded connection after the hand-shake (client frames are masked); set, what a listener sends
// a dialled connection (DialWebSocket) after its 101 answer. Bit 1 set, messages go to a message
// handler, else to ReadMessage. Each side reads until its reads fail, with a read limit of 1 KiB;
// every message read must be within the limit and a text message valid UTF-8.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/task.h"
#include "lib/base/utf8.h"
#include "lib/web/server.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/websocket.h"

namespace {

constexpr uint64_t kReadLimit = 1024;
constexpr auto kWait = std::chrono::seconds(20);

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "websocket fuzz: %s\n", what);
  std::abort();
}

void Check(const web::WebSocketMessage& m) {
  if (m.data.size() > kReadLimit) Fault("a message over the read limit was read");
  if (m.type == web::MessageType::kText && !base::utf8::Valid(m.data)) Fault("a text message is not UTF-8");
}

// Reads `conn` until its reads fail.
void ReadAll(web::WebSocketConn& conn, bool handler) {
  if (handler) conn.SetMessageHandler([](web::WebSocketMessage& m) { Check(m); });
  for (;;) {
    auto m = conn.ReadMessage();
    if (!m) return;
    if (handler) Fault("ReadMessage gave a message while a handler was set");
    Check(*m);
  }
}

// One server for the process, never torn down: each upgraded connection is read to its end,
// then counted as finished.
struct Server {
  std::shared_ptr<web::HttpServer> http;
  std::unique_ptr<base::Task> serve;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t finished = 0;
  bool handler = false;  // how the next connection takes its messages (set before it connects)
};

Server& TheServer() {
  static Server* server = [] {
    auto* s = new Server;
    auto listening = web::HttpServer::Listen(
        "127.0.0.1:0",
        [s](web::ResponseWriter& w, web::Request&) {
          bool handler;
          {
            std::lock_guard lock(s->mu);
            handler = s->handler;
          }
          if (auto conn = w.UpgradeWebSocket({.readLimit = kReadLimit})) ReadAll(**conn, handler);
          std::lock_guard lock(s->mu);
          ++s->finished;
          s->cv.notify_all();
        },
        {});
    if (!listening) Fault("no server");
    s->http = *listening;
    s->serve = std::make_unique<base::Task>(base::StartTask("fuzz-serve", [s] { (void)s->http->Serve(); }));
    return s;
  }();
  return *server;
}

void ServerSide(std::string_view bytes, bool handler) {
  Server& s = TheServer();
  uint64_t before;
  {
    std::lock_guard lock(s.mu);
    before = s.finished;
    s.handler = handler;
  }
  auto ws = web::testing::RawWebSocket::Connect(s.http->Port(), "/");
  if (!ws) Fault("the hand-shake failed");
  (void)(*ws)->Conn().WriteAll(bytes);
  (*ws)->Conn().ShutdownWrite();
  (void)(*ws)->Conn().ReadToEnd();
  std::unique_lock lock(s.mu);
  if (!s.cv.wait_for(lock, kWait, [&] { return s.finished > before; })) Fault("the server's reads did not end");
}

void ClientSide(std::string_view bytes, bool handler) {
  web::testing::RawWebSocketPeer peer;
  if (peer.Port() == 0) Fault("no listener");
  std::thread listener([&] {
    if (!peer.Accept()) return;
    (void)peer.Send(bytes);
    peer.ShutdownWrite();
    (void)peer.ReadToEnd();
    peer.Hangup();
  });
  web::DialOptions options;
  options.readLimit = kReadLimit;
  options.handshakeTimeout = kWait;
  auto conn = web::DialWebSocket("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", options);
  if (conn) {
    ReadAll(**conn, handler);
    conn->reset();
  }
  listener.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool handler = (data[0] & 2) != 0;
  if (data[0] & 1) {
    ClientSide(bytes, handler);
  } else {
    ServerSide(bytes, handler);
  }
  return 0;
}
