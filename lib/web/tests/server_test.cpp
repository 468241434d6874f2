#include "lib/web/server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "lib/base/log.h"
#include "lib/base/testing/thread_runs.h"
#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/tests/support/test_cert.h"
#include "lib/web/websocket.h"

namespace web {
namespace server_test {

using testing::BuildRequest;
using testing::RawHttp;

// A server on 127.0.0.1:0 served on a task for the test's length.
class Running {
 public:
  Running(Handler handler, ServerOptions options = {}) {
    auto s = HttpServer::Listen("127.0.0.1:0", std::move(handler), std::move(options));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    server = *s;
    serve = base::StartTask("serve", [this] { served.set_value(server->Serve()); });
  }
  ~Running() {
    (void)server->Shutdown(std::chrono::seconds(5));
    serve.Join();
  }
  uint16_t Port() const { return server->Port(); }

  std::shared_ptr<HttpServer> server;
  std::promise<base::Status> served;
  base::Task serve;
};

Handler Echo() {
  return [](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write(r.method + " " + r.target + " " + r.body);
  };
}

// Upgrades and echoes every message until the peer goes.
Handler EchoSocket(std::vector<base::Task>* tasks, std::mutex* mu) {
  return [tasks, mu](ResponseWriter& w, Request&) {
    auto conn = w.UpgradeWebSocket({});
    if (!conn) {
      WritePlainText(w, 400, "Bad Request");
      return;
    }
    std::lock_guard<std::mutex> lock(*mu);
    tasks->push_back(base::StartTask("echo", [c = *conn] {
      for (;;) {
        auto m = c->ReadMessage();
        if (!m) return;
        if (!c->WriteMessage(m->type, m->data)) return;
      }
    }));
  };
}

TEST(HttpServer, GuardsHostAndOriginOnEveryRequestUpgradesIncluded) {
  std::vector<base::Task> tasks;
  std::mutex mu;
  Router router;
  router.Handle("/x", Echo());
  router.Handle("/sock", EchoSocket(&tasks, &mu));
  Running srv(router.AsHandler());
  struct Case {
    const char* host;    // nullptr: no Host
    const char* origin;  // nullptr: no Origin
    int status;
  } cases[] = {
      {"127.0.0.1", nullptr, 200},
      {"127.0.0.1:6327", nullptr, 200},
      {"localhost:1", nullptr, 200},
      {"[::1]:80", nullptr, 200},
      {nullptr, nullptr, 200},
      {"evil.example", nullptr, 403},
      {"127.0.0.1.evil.example", nullptr, 403},
      {"localhost:abc", nullptr, 403},
      {"127.0.0.1", "http://localhost:3000", 200},
      {"127.0.0.1", "https://127.0.0.1", 200},
      {"127.0.0.1", "file://", 200},
      {"127.0.0.1", "file://evil.example", 403},
      {"127.0.0.1", "file://localhost", 403},
      {"127.0.0.1", "file:///", 403},
      {"127.0.0.1", "FILE://", 403},
      {"127.0.0.1", "null", 403},
      {"127.0.0.1", "https://evil.example", 403},
      {"127.0.0.1", "http://localhost.evil.example", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "-") + " " + (c.origin ? c.origin : "-"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.host) headers.emplace_back("Host", c.host);
    if (c.origin) headers.emplace_back("Origin", c.origin);
    auto res = RawHttp(srv.Port(), BuildRequest("GET", "/x", headers, {}, false));
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(res->Header("content-type"), "text/plain; charset=utf-8");
    }
  }
  for (const char* origin : {"https://evil.example", "file://evil.example"}) {
    auto refused = testing::RawWebSocket::Connect(srv.Port(), "/sock", {{"Origin", origin}});
    ASSERT_FALSE(refused) << origin;
    EXPECT_NE(refused.error().Text().find("403"), std::string::npos) << origin;
  }
  for (const char* origin : {"http://127.0.0.1:9", "file://"}) {
    auto accepted = testing::RawWebSocket::Connect(srv.Port(), "/sock", {{"Origin", origin}});
    ASSERT_TRUE(accepted) << origin << ": " << accepted.error().Text();
  }
}

TEST(HttpServer, KeyFromBearerOrSocketTokenQueryAndUrlsLoggedWithoutQuery) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("keytest", base::LogLevel::kFinest, log);
  std::vector<base::Task> tasks;
  std::mutex mu;
  Router router;
  router.Handle("/x", Echo());
  router.Handle("/sock", EchoSocket(&tasks, &mu));
  ServerOptions options;
  options.guard.authorize = [](std::string_view key) { return ConstantTimeEquals(key, "s3cret-key"); };
  {
    Running srv(router.AsHandler(), options);
    auto bare = RawHttp(srv.Port(), BuildRequest("GET", "/x?token=s3cret-key"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401);  // the query counts on socket hand-shakes only
    EXPECT_EQ(bare->body, "You're Unauthorized");
    auto bearer = RawHttp(srv.Port(), BuildRequest("GET", "/x", {{"Authorization", "Bearer s3cret-key"}}));
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
    auto wrong = testing::RawWebSocket::Connect(srv.Port(), "/sock?token=wrong-key");
    EXPECT_FALSE(wrong);
    auto ok = testing::RawWebSocket::Connect(srv.Port(), "/sock?token=s3cret-key");
    ASSERT_TRUE(ok) << ok.error().Text();
    ASSERT_TRUE((*ok)->WriteFrame(1, "hi"));
    auto echoed = (*ok)->ReadDataOrClose();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->payload, "hi");

    // The client's own hand-shake headers carry the key too.
    std::string url = "ws://127.0.0.1:" + std::to_string(srv.Port()) + "/sock";
    EXPECT_FALSE(DialWebSocket(url, {}));
    DialOptions withKey;
    withKey.headers.Set("Authorization", "Bearer s3cret-key");
    auto dialed = DialWebSocket(url, withKey);
    ASSERT_TRUE(dialed) << dialed.error().Text();
    ASSERT_TRUE((*dialed)->WriteMessage(MessageType::kText, "dialed"));
    auto back = (*dialed)->ReadMessage();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, "dialed");
    (*dialed)->Close();
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("keytest");
  bool sawSock = false;
  for (const auto& m : log->Messages()) {
    EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
    EXPECT_EQ(m.find("wrong-key"), std::string::npos) << m;
    if (m == "Unauthorized caller to /sock") sawSock = true;
  }
  EXPECT_TRUE(sawSock);
}

TEST(HttpServer, BodyCapAndExpectContinue) {
  ServerOptions options;
  options.limits.maxBodyBytes = 16;
  Running srv(Echo(), options);
  auto fits = RawHttp(srv.Port(), BuildRequest("POST", "/p", {}, std::string(16, 'a')));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(fits->body, "POST /p " + std::string(16, 'a'));

  auto over = RawHttp(srv.Port(), BuildRequest("POST", "/p", {}, std::string(17, 'a')));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "{\"error\": \"http: request body too large\"}");

  std::string chunked = "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n";
  auto overChunked = RawHttp(srv.Port(), chunked);
  ASSERT_TRUE(overChunked);
  EXPECT_EQ(overChunked->status, 413);

  auto conn = testing::RawConn::Connect(srv.Port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->WriteAll("POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
                                "Connection: close\r\n\r\n"));
  auto cont = testing::ReadResponse(**conn);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE((*conn)->WriteAll("abc"));
  auto done = testing::ReadResponse(**conn);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(done->body, "POST /c abc");
}

// Bodies are parsed from what came with the head, and read for the rest: pipelined requests
// keep their own bodies, and a body cut anywhere arrives whole.
TEST(HttpServer, BodiesWithTheHeadSplitAndPipelined) {
  Running srv(Echo());
  auto conn = testing::RawConn::Connect(srv.Port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->WriteAll("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nonePOST /b HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"));
  auto first = testing::ReadResponse(**conn);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "POST /a one");
  auto second = testing::ReadResponse(**conn);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /b two");

  ASSERT_TRUE((*conn)->WriteAll("POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\nthr"));
  ASSERT_TRUE((*conn)->WriteAll("ee"));
  ASSERT_TRUE((*conn)->WriteAll("!"));
  auto third = testing::ReadResponse(**conn);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(third->body, "POST /c three!");
}

TEST(HttpServer, ARequestWhoseClientHungUpBeforeItsTurnIsDroppedWhenAsked) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropAbandoned" : "default");
    std::mutex mu;
    std::vector<std::string> handled;
    std::promise<void> started, hungUp;
    std::shared_future<void> gone = hungUp.get_future().share();
    ServerOptions options;
    options.dropAbandoned = drop;
    Running srv(
        [&](ResponseWriter& w, Request& r) {
          if (r.path == "/a") {
            started.set_value();
            gone.wait();  // the server is busy (or stopped) meanwhile
          }
          std::lock_guard<std::mutex> lock(mu);
          handled.push_back(r.path);
          w.Write("ok");
        },
        options);
    auto conn = testing::RawConn::Connect(srv.Port());
    ASSERT_TRUE(conn);
    // Two requests at once; while the first is handled the client gives up: it closes its side.
    ASSERT_TRUE((*conn)->WriteAll("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nA"
                                  "POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nB"));
    started.get_future().wait();
    (*conn)->ShutdownWrite();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hungUp.set_value();
    auto rest = (*conn)->ReadToEnd();
    ASSERT_TRUE(rest) << rest.error().Text();
    std::lock_guard<std::mutex> lock(mu);
    // The request being handled is answered either way; the one still waiting is not run late.
    EXPECT_EQ(handled, drop ? std::vector<std::string>{"/a"} : (std::vector<std::string>{"/a", "/b"}));
  }
}

TEST(HttpServer, ListenRefusesTakenAddressesAndOtherHosts) {
  Running srv(Echo());
  auto again = HttpServer::Listen(srv.server->Addr(), Echo(), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "listen tcp " + srv.server->Addr() + ": bind: address already in use");
  EXPECT_FALSE(HttpServer::Listen("0.0.0.0:0", Echo(), {}));
  EXPECT_FALSE(HttpServer::Listen("localhost:0", Echo(), {}));
}

TEST(HttpServer, TlsServesPinnedClientsOnly) {
  std::vector<base::Task> tasks;
  std::mutex mu;
  Router router;
  router.Handle("/x", Echo());
  router.Handle("/sock", EchoSocket(&tasks, &mu));
  ServerOptions options;
  options.tls = testing::SharedTestCert().ctx;
  Running srv(router.AsHandler(), options);

  testing::RawConn::Options pinned;
  pinned.trustedCertPem = testing::SharedTestCert().certPem;
  auto res = RawHttp(srv.Port(), BuildRequest("GET", "/x"), pinned);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 200);

  // Plain HTTP on the TLS port never reaches the router.
  auto plain = RawHttp(srv.Port(), BuildRequest("GET", "/x"));
  EXPECT_FALSE(plain && plain->status != 0);

  DialOptions dial;
  dial.trustedCertPem = testing::SharedTestCert().certPem;
  std::string url = "wss://127.0.0.1:" + std::to_string(srv.Port()) + "/sock";
  auto ws = DialWebSocket(url, dial);
  ASSERT_TRUE(ws) << ws.error().Text();
  ASSERT_TRUE((*ws)->WriteMessage(MessageType::kText, "over tls"));
  auto m = (*ws)->ReadMessage();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->data, "over tls");
  (*ws)->Close();

  dial.trustedCertPem = testing::OtherTestCert().certPem;
  EXPECT_FALSE(DialWebSocket(url, dial));
}

TEST(HttpServer, ShutdownEndsServeButLeavesUpgradedSocketsAlone) {
  std::vector<base::Task> tasks;
  std::mutex mu;
  Router router;
  router.Handle("/sock", EchoSocket(&tasks, &mu));
  auto running = std::make_unique<Running>(router.AsHandler());
  uint16_t port = running->Port();
  auto ws = DialWebSocket("ws://127.0.0.1:" + std::to_string(port) + "/sock", {});
  ASSERT_TRUE(ws) << ws.error().Text();
  // An idle kept-alive connection does not hold the shutdown up.
  auto idle = testing::RawConn::Connect(port);
  ASSERT_TRUE(idle);

  ASSERT_TRUE(running->server->Shutdown(std::chrono::seconds(5)));
  auto served = running->served.get_future().get();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().Is(ErrServerClosed));
  EXPECT_FALSE(testing::RawConn::Connect(port));

  ASSERT_TRUE((*ws)->WriteMessage(MessageType::kText, "still here"));
  auto m = (*ws)->ReadMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "still here");
  (*ws)->Close();
  running.reset();
}

TEST(HttpServer, ShutdownGivesUpOnRequestsPastTheGraceAndTheyFinishLater) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  Running srv([&, released](ResponseWriter& w, Request&) {
    entered = true;
    released.wait();
    w.Write("late");
  });
  std::future<base::Result<testing::RawResponse>> slow =
      std::async(std::launch::async, [port = srv.Port()] { return RawHttp(port, BuildRequest("GET", "/slow")); });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto result = srv.server->Shutdown(std::chrono::milliseconds(100));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrShutdownTimeout));
  release.set_value();
  auto res = slow.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
}

TEST(WebSocket, ReadLimitDeadlinesAndPongs) {
  std::promise<std::shared_ptr<WebSocketConn>> accepted;
  Running srv([&](ResponseWriter& w, Request&) {
    auto c = w.UpgradeWebSocket({.readLimit = 1000});
    ASSERT_TRUE(c);
    accepted.set_value(*c);
  });
  auto raw = testing::RawWebSocket::Connect(srv.Port(), "/");
  ASSERT_TRUE(raw);
  auto conn = accepted.get_future().get();

  ASSERT_TRUE((*raw)->WriteFrame(1, std::string(1000, 'x')));
  auto fits = conn->ReadMessage();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->data.size(), 1000u);

  std::atomic<int> pongs{0};
  conn->SetPongHandler([&] {
    ++pongs;
    conn->SetReadDeadline(Deadline::max());
  });
  conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE((*raw)->WriteFrame(10, ""));
  ASSERT_TRUE((*raw)->WriteFrame(2, std::string("\x01\x02", 2)));
  auto bin = conn->ReadMessage();
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->type, MessageType::kBinary);
  EXPECT_EQ(pongs.load(), 1);

  ASSERT_TRUE((*raw)->WriteFrame(1, std::string(1001, 'x')));
  auto reading = std::async(std::launch::async, [&] { return conn->ReadMessage(); });
  auto close = (*raw)->ReadDataOrClose();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(testing::CloseCode(*close), 1009);
  ASSERT_TRUE((*raw)->WriteFrame(8, close->payload));
  (*raw)->Conn().ShutdownWrite();
  auto over = reading.get();
  ASSERT_FALSE(over);
  ASSERT_NE(over.error().As<WebSocketError>(), nullptr);
  EXPECT_EQ(over.error().As<WebSocketError>()->kind, WebSocketError::Kind::kReadLimit);
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(WebSocket, ADialledSocketsReadLimitClosesWith1009ForOneFrameAndForFragmentsWithoutEnd) {
  for (bool fragments : {false, true}) {
    SCOPED_TRACE(fragments ? "fragments without end" : "one 2 MiB frame");
    testing::RawWebSocketPeer peer;
    std::atomic<int> closeCode{0};
    std::thread accept([&] {
      if (!peer.Accept()) return;
      std::thread sender([&] {
        if (!fragments) {
          (void)peer.Frame(1, true, 2 << 20);
          return;
        }
        // Sends until the client hangs up; a client that kept the fragments would take them all.
        (void)peer.Frame(1, false, 64 << 10);
        while (peer.sent < (256u << 20) && peer.Frame(0, false, 64 << 10)) {
        }
      });
      closeCode = peer.ClientCloseCode();
      peer.Hangup();
      sender.join();
    });
    const long before = ResidentBytes();
    DialOptions options;
    options.readLimit = 1 << 20;
    auto conn = DialWebSocket("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", options);
    ASSERT_TRUE(conn) << conn.error().Text();
    auto read = (*conn)->ReadMessage();
    ASSERT_FALSE(read);
    ASSERT_NE(read.error().As<WebSocketError>(), nullptr);
    EXPECT_EQ(read.error().As<WebSocketError>()->kind, WebSocketError::Kind::kReadLimit);
    accept.join();
    EXPECT_EQ(closeCode.load(), 1009);
    // The client kept at most its limit of what the peer sent (up to 256 MiB).
    EXPECT_LT(ResidentBytes() - before, 32L << 20) << "sent " << peer.sent;
  }
}

TEST(WebSocket, APassedReadDeadlineFailsTheRead) {
  std::promise<std::shared_ptr<WebSocketConn>> accepted;
  Running srv([&](ResponseWriter& w, Request&) { accepted.set_value(*w.UpgradeWebSocket({})); });
  auto raw = testing::RawWebSocket::Connect(srv.Port(), "/");
  ASSERT_TRUE(raw);
  auto conn = accepted.get_future().get();
  conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto r = conn->ReadMessage();
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<WebSocketError>(), nullptr);
  EXPECT_EQ(r.error().As<WebSocketError>()->kind, WebSocketError::Kind::kTimeout);
}

// A deadline moved later leaves the running timer as it is, and a timer outliving its read stays
// behind: neither may cut a read that is within its own deadline, and a deadline moved earlier
// still cuts the read at that time.
TEST(WebSocket, ReadDeadlinesMovedLaterEarlierAndLeftBehind) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  std::promise<std::shared_ptr<WebSocketConn>> accepted;
  Running srv([&](ResponseWriter& w, Request&) { accepted.set_value(*w.UpgradeWebSocket({})); });
  auto raw = testing::RawWebSocket::Connect(srv.Port(), "/");
  ASSERT_TRUE(raw);
  auto conn = accepted.get_future().get();

  // Read within 150 ms, then a read without deadline outlives that old timer.
  conn->SetReadDeadline(Clock::now() + milliseconds(150));
  ASSERT_TRUE((*raw)->WriteFrame(1, "first"));
  auto first = conn->ReadMessage();
  ASSERT_TRUE(first);
  conn->SetReadDeadline(Deadline::max());
  auto second = std::async(std::launch::async, [&] { return conn->ReadMessage(); });
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE((*raw)->WriteFrame(1, "second"));
  auto got = second.get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->data, "second");

  // Due in 150 ms, moved to 600 ms while reading: the message at 300 ms is read.
  conn->SetReadDeadline(Clock::now() + milliseconds(150));
  auto third = std::async(std::launch::async, [&] { return conn->ReadMessage(); });
  std::this_thread::sleep_for(milliseconds(50));
  conn->SetReadDeadline(Clock::now() + milliseconds(550));
  std::this_thread::sleep_for(milliseconds(250));
  ASSERT_TRUE((*raw)->WriteFrame(1, "third"));
  got = third.get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->data, "third");

  // Due in 30 s, moved to 100 ms while reading: the read fails then.
  conn->SetReadDeadline(Clock::now() + std::chrono::seconds(30));
  const auto start = Clock::now();
  auto fourth = std::async(std::launch::async, [&] { return conn->ReadMessage(); });
  std::this_thread::sleep_for(milliseconds(50));
  conn->SetReadDeadline(Clock::now() + milliseconds(100));
  got = fourth.get();
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().As<WebSocketError>(), nullptr);
  EXPECT_EQ(got.error().As<WebSocketError>()->kind, WebSocketError::Kind::kTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// Writes are queued: a peer that stops reading fills the queue (QueueMessage then refuses,
// queueing nothing), and what was queued reaches the peer in order even when the connection is
// closed right after.
TEST(WebSocket, QueuedWritesKeepTheirOrderAndAFullQueueRefuses) {
  std::promise<std::shared_ptr<WebSocketConn>> accepted;
  Running srv([&](ResponseWriter& w, Request&) { accepted.set_value(*w.UpgradeWebSocket({})); });
  testing::RawConn::Options small;
  small.receiveBuffer = 4096;
  auto raw = testing::RawWebSocket::Connect(srv.Port(), "/", {}, small);
  ASSERT_TRUE(raw);
  auto conn = accepted.get_future().get();

  const std::string padding(8 * 1024, 'p');
  int queued = 0;
  base::Status st;
  for (; queued < 10000; ++queued) {
    st = conn->QueueMessage(MessageType::kText, std::to_string(queued) + padding, 4);
    if (!st) break;
  }
  ASSERT_FALSE(st) << "the queue never filled";
  EXPECT_TRUE(st.error().Is(ErrWriteQueueFull));
  ASSERT_TRUE(conn->WriteMessage(MessageType::kText, "last"));
  conn->Close();
  EXPECT_FALSE(conn->WriteMessage(MessageType::kText, "after close"));

  for (int i = 0; i < queued; ++i) {
    auto f = (*raw)->ReadFrame();
    ASSERT_TRUE(f) << i << ": " << f.error().Text();
    ASSERT_EQ(f->payload, std::to_string(i) + padding);
  }
  auto last = (*raw)->ReadFrame();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, "last");
  EXPECT_FALSE((*raw)->ReadFrame());  // then the socket closes, without a close frame
}

// With a message handler every message goes to it, in order, off the reading task, those read
// ahead before it was set first; ReadMessage then reports only the end of the reads. Without one
// again, ReadMessage takes the messages.
TEST(WebSocket, AMessageHandlerTakesTheMessagesInOrderAndReadMessageTheEnd) {
  std::promise<std::shared_ptr<WebSocketConn>> accepted;
  Running srv([&](ResponseWriter& w, Request&) { accepted.set_value(*w.UpgradeWebSocket({})); });
  auto raw = testing::RawWebSocket::Connect(srv.Port(), "/");
  ASSERT_TRUE(raw);
  auto conn = accepted.get_future().get();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  bool offThisThread = true;
  const auto self = std::this_thread::get_id();
  auto record = [&](WebSocketMessage& m) {
    std::lock_guard lock(mu);
    got.push_back(m.data);
    offThisThread = offThisThread && std::this_thread::get_id() != self;
    cv.notify_all();
  };
  auto waitFor = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
  };
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) sent.push_back(std::to_string(i));
  for (int i = 0; i < 70; ++i) ASSERT_TRUE((*raw)->WriteFrame(1, sent[i]));
  // More than the read-ahead holds: the read is paused until the handler takes over.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  conn->SetMessageHandler(record);
  for (int i = 70; i < 100; ++i) ASSERT_TRUE((*raw)->WriteFrame(1, sent[i]));
  ASSERT_TRUE(waitFor(sent.size()));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(offThisThread);
  }

  conn->SetMessageHandler(nullptr);
  ASSERT_TRUE((*raw)->WriteFrame(1, "read"));
  auto read = conn->ReadMessage();
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->data, "read");

  conn->SetMessageHandler(record);
  ASSERT_TRUE((*raw)->WriteFrame(1, "handled"));
  raw->reset();  // the peer goes away
  auto end = conn->ReadMessage();
  ASSERT_FALSE(end);
  ASSERT_NE(end.error().As<WebSocketError>(), nullptr);
  EXPECT_EQ(end.error().As<WebSocketError>()->kind, WebSocketError::Kind::kClosed);
  ASSERT_TRUE(waitFor(sent.size() + 1));
  std::lock_guard lock(mu);
  EXPECT_EQ(got.back(), "handled");
}

TEST(HttpServer, PlainGetOnASocketRouteIsNoUpgrade) {
  std::vector<base::Task> tasks;
  std::mutex mu;
  Running srv(EchoSocket(&tasks, &mu));
  auto res = RawHttp(srv.Port(), BuildRequest("GET", "/sock"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

// Every limit cuts a client that stalls at its stage, over plain TCP and over TLS; a client that
// keeps within the limits is served on another connection meanwhile.
TEST(HttpServer, LimitsCutStalledClients) {
  const std::string head = "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n";
  struct Stage {
    std::string label;
    std::string sent;  // what the client sends before it stalls
    bool readsAnswer;  // reads one answer before stalling (a kept-alive connection)
  } stages[] = {
      {"hand-shake or head", "POST /p HTTP/1.1\r\nHost: 12", false},
      {"body", head + "ab", false},
      {"idle between requests", head + "abcd", true},
  };
  for (bool tls : {false, true}) {
    ServerOptions options;
    options.limits.headTimeout = std::chrono::milliseconds(200);
    options.limits.bodyTimeout = std::chrono::milliseconds(200);
    options.limits.idleTimeout = std::chrono::milliseconds(200);
    testing::RawConn::Options client;
    if (tls) {
      options.tls = testing::SharedTestCert().ctx;
      client.trustedCertPem = testing::SharedTestCert().certPem;
    }
    Running srv(Echo(), options);
    for (const auto& stage : stages) {
      std::string label = stage.label + (tls ? " (tls)" : " (plain)");
      auto stalled = testing::RawConn::Connect(srv.Port(), client);
      ASSERT_TRUE(stalled) << label;
      ASSERT_TRUE((*stalled)->WriteAll(stage.sent)) << label;
      if (stage.readsAnswer) {
        auto first = testing::ReadResponse(**stalled);
        ASSERT_TRUE(first) << label;
        EXPECT_EQ(first->body, "POST /p abcd") << label;
      }
      auto fine = RawHttp(srv.Port(), BuildRequest("POST", "/p", {}, "wxyz"), client);
      ASSERT_TRUE(fine) << label;
      EXPECT_EQ(fine->body, "POST /p wxyz") << label;
      // The server closes the stalled connection long before the client's read would give up.
      auto rest = (*stalled)->ReadToEnd();
      ASSERT_TRUE(rest) << label << ": " << rest.error().Text();
      EXPECT_EQ(rest->find("HTTP/1.1 200"), std::string::npos) << label;
    }
  }
}

// A kept-alive connection waiting for its next request sleeps until it comes or the idle limit
// passes: after its first second it is not woken again (it once woke every second), and the
// request that comes later is served as ever. A plain and a TLS connection wait side by side.
TEST(HttpServer, AnIdleKeptAliveConnectionSleepsUntilItsNextRequest) {
  ServerOptions plain, tls;
  plain.limits.idleTimeout = tls.limits.idleTimeout = std::chrono::seconds(20);
  tls.tls = testing::SharedTestCert().ctx;
  testing::RawConn::Options tlsClient;
  tlsClient.trustedCertPem = testing::SharedTestCert().certPem;
  Running plainServer(Echo(), plain), tlsServer(Echo(), tls);
  auto plainConn = testing::RawConn::Connect(plainServer.Port(), {});
  auto tlsConn = testing::RawConn::Connect(tlsServer.Port(), tlsClient);
  ASSERT_TRUE(plainConn && tlsConn);
  const auto exchange = [](testing::RawConn& conn, const std::string& body) {
    ASSERT_TRUE(conn.WriteAll(BuildRequest("POST", "/p", {{"Connection", "keep-alive"}}, body)));
    auto answer = testing::ReadResponse(conn);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "POST /p " + body);
  };
  exchange(**plainConn, "one");
  exchange(**tlsConn, "one");
  const std::uint64_t before = base::RunsOfThreadsNamed("http connection");
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  // Each once, when its first second ends; together they used to wake seven times by now.
  EXPECT_LE(base::RunsOfThreadsNamed("http connection") - before, 4u);
  exchange(**plainConn, "two");
  exchange(**tlsConn, "two");
}

// An answer the client never reads is given up after the write limit: the connection ends, so
// a shutdown finds nothing running.
TEST(HttpServer, AnAnswerNeverReadIsCutAfterTheWriteLimit) {
  std::atomic<bool> answered{false};
  ServerOptions options;
  options.limits.writeTimeout = std::chrono::milliseconds(200);
  Running srv(
      [&](ResponseWriter& w, Request&) {
        w.Write(std::string(16 << 20, 'x'));
        answered = true;
      },
      options);
  testing::RawConn::Options client;
  client.receiveBuffer = 4096;
  auto conn = testing::RawConn::Connect(srv.Port(), client);
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->WriteAll(BuildRequest("GET", "/big")));
  while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(srv.server->Shutdown(std::chrono::seconds(20)));
}

// True when the server ended the connection (end of stream, a reset or a broken TLS session)
// without an answer, rather than the client's read running out of time.
bool EndedByServer(testing::RawConn& conn) {
  auto rest = conn.ReadToEnd();
  if (rest) return rest->empty();
  return rest.error().Text().find("timed out") == std::string::npos;
}

// At the cap, a newcomer takes the place of the oldest idle connection (waiting between
// requests, or silent since its accept), silent ones before any that has completed a request;
// only when every connection has a request in progress is it closed at once. Over plain TCP and
// TLS.
TEST(HttpServer, AtTheCapANewConnectionEvictsTheOldestIdleOne) {
  enum class Holders { kKeptAlive, kSilent, kBusy, kKeptAliveThenSilent };
  struct Case {
    const char* label;
    Holders holders;
  } cases[] = {
      {"kept-alive connections between requests", Holders::kKeptAlive},
      {"connections that never sent a byte", Holders::kSilent},
      {"connections with a request in progress", Holders::kBusy},
      {"a kept-alive connection, then silent ones", Holders::kKeptAliveThenSilent},
  };
  constexpr int kCap = 4;
  const std::string keepAlive = "GET /k HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.label) + (tls ? " (tls)" : " (plain)");
      SCOPED_TRACE(label);
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      std::atomic<int> busy{0};
      ServerOptions options;
      options.limits.maxConnections = kCap;
      options.limits.firstByteTimeout = std::chrono::minutes(1);  // only the cap acts here
      testing::RawConn::Options client;
      client.readTimeout = std::chrono::milliseconds(5000);
      if (tls) {
        options.tls = testing::SharedTestCert().ctx;
        client.trustedCertPem = testing::SharedTestCert().certPem;
      }
      Running srv(
          [&, released](ResponseWriter& w, Request& r) {
            if (r.path == "/busy") {
              ++busy;
              released.wait();
            }
            w.Write(r.path);
          },
          options);
      std::vector<std::unique_ptr<testing::RawConn>> held;
      for (int i = 0; i < kCap; ++i) {
        const bool keptAlive = c.holders == Holders::kKeptAlive || (c.holders == Holders::kKeptAliveThenSilent && i == 0);
        const bool silent = c.holders == Holders::kSilent || (c.holders == Holders::kKeptAliveThenSilent && i > 0);
        testing::RawConn::Options own = client;
        if (silent) own.trustedCertPem.clear();  // not even a hand-shake
        auto conn = testing::RawConn::Connect(srv.Port(), own);
        ASSERT_TRUE(conn) << conn.error().Text();
        if (keptAlive) {
          ASSERT_TRUE((*conn)->WriteAll(keepAlive));
          auto r = testing::ReadResponse(**conn);
          ASSERT_TRUE(r) << r.error().Text();
          EXPECT_EQ(r->body, "/k");
        } else if (c.holders == Holders::kBusy) {
          ASSERT_TRUE((*conn)->WriteAll(BuildRequest("GET", "/busy")));
        }
        held.push_back(std::move(*conn));
      }
      while (c.holders == Holders::kBusy && busy.load() < kCap) std::this_thread::sleep_for(std::chrono::milliseconds(5));

      auto newcomer = testing::RawConn::Connect(srv.Port(), client);
      if (c.holders == Holders::kBusy) {
        // Refused: closed before (or during) its hand-shake, its request never answered.
        if (newcomer) {
          (void)(*newcomer)->WriteAll(keepAlive);
          EXPECT_TRUE(EndedByServer(**newcomer));
        }
        release.set_value();
        for (auto& h : held) {
          auto r = testing::ReadResponse(*h);
          ASSERT_TRUE(r) << r.error().Text();
          EXPECT_EQ(r->body, "/busy");
        }
        continue;
      }
      release.set_value();
      ASSERT_TRUE(newcomer) << newcomer.error().Text();
      ASSERT_TRUE((*newcomer)->WriteAll(keepAlive));
      auto served = testing::ReadResponse(**newcomer);
      ASSERT_TRUE(served) << served.error().Text();
      EXPECT_EQ(served->body, "/k");
      if (c.holders == Holders::kKeptAliveThenSilent) {
        // The oldest silent one went; the kept-alive one, older still, is served again.
        EXPECT_TRUE(EndedByServer(*held[1]));
        ASSERT_TRUE(held[0]->WriteAll(keepAlive));
        auto again = testing::ReadResponse(*held[0]);
        ASSERT_TRUE(again) << again.error().Text();
        EXPECT_EQ(again->body, "/k");
        continue;
      }
      EXPECT_TRUE(EndedByServer(*held[0]));
      if (c.holders == Holders::kKeptAlive) {
        for (int i = 1; i < kCap; ++i) {
          ASSERT_TRUE(held[i]->WriteAll(keepAlive));
          auto again = testing::ReadResponse(*held[i]);
          ASSERT_TRUE(again) << i << ": " << again.error().Text();
          EXPECT_EQ(again->body, "/k");
        }
      }
    }
  }
}

// A connection silent since its accept is closed once firstByteTimeout has passed, but only
// while more than three quarters of the cap are open: at its own time limit, or when a later
// accept crowds the server; closing stops at three quarters. Silent clients are plain TCP on
// both servers (no TLS hand-shake).
TEST(HttpServer, SilentConnectionsAreClosedWhileTheServerIsCrowded) {
  struct Case {
    const char* label;
    int silent;        // silent connections opened first
    bool talkerLater;  // then, past their time limit, one that sends a request
    int closed;        // of the silent ones
  } cases[] = {
      {"four of four: one closed at its time limit", 4, false, 1},
      {"three of four: they stay", 3, false, 0},
      {"three of four, then a fourth talks: one closed", 3, true, 1},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.label) + (tls ? " (tls)" : " (plain)");
      SCOPED_TRACE(label);
      ServerOptions options;
      options.limits.maxConnections = 4;
      options.limits.firstByteTimeout = std::chrono::milliseconds(100);
      options.limits.headTimeout = std::chrono::minutes(1);  // only the first-byte rule acts here
      testing::RawConn::Options silentClient;
      silentClient.readTimeout = std::chrono::milliseconds(1000);
      testing::RawConn::Options talker;
      if (tls) {
        options.tls = testing::SharedTestCert().ctx;
        talker.trustedCertPem = testing::SharedTestCert().certPem;
      }
      Running srv(Echo(), options);
      std::vector<std::unique_ptr<testing::RawConn>> silent;
      for (int i = 0; i < c.silent; ++i) {
        auto conn = testing::RawConn::Connect(srv.Port(), silentClient);
        ASSERT_TRUE(conn) << conn.error().Text();
        silent.push_back(std::move(*conn));
      }
      std::unique_ptr<testing::RawConn> talking;
      if (c.talkerLater) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        auto conn = testing::RawConn::Connect(srv.Port(), talker);
        ASSERT_TRUE(conn) << conn.error().Text();
        ASSERT_TRUE((*conn)->WriteAll("GET /t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto r = testing::ReadResponse(**conn);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->body, "GET /t ");
        talking = std::move(*conn);
      }
      // Each read either sees the server's close or runs out of time well past the limit.
      std::vector<std::future<bool>> ended;
      for (auto& conn : silent) ended.push_back(std::async(std::launch::async, [&conn] { return EndedByServer(*conn); }));
      int closed = 0;
      for (auto& e : ended) closed += e.get() ? 1 : 0;
      EXPECT_EQ(closed, c.closed);
    }
  }
}

}  // namespace server_test
}  // namespace web
