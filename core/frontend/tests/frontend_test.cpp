/*
 * Runs real HTTPS servers and checks what raw clients get back from the key and origin guard, the
 * routes, the limits, the route gates and the push socket. The main fixture fills in the
 * configuration and route tables, runs the blocking Routes call on a second thread and waits until
 * a port is known; tear-down shuts the server down before joining that thread. The push fixture
 * adds its push server before that start, because the serving thread reads the same api object.
 * The gate test builds a server of its own for each case, since the gates follow the
 * configuration.
 */
#include "core/frontend/frontend.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config/fake.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "lib/base/log.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace core::frontend {
namespace frontend_test {

using ::web::testing::BuildRequest;
using ::web::testing::RawHttp;

// The serving thread uses the server, api, tls and returned members through this object, so it
// must be joined before the fixture is destroyed.
class FrontendServerTest : public ::testing::Test {
 protected:
  // The order matters: the configuration is complete before the server is built from it, and the
  // tables are in api before the thread starts to read them.
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, so tear-down removes the directory after each.
    dir = std::filesystem::temp_directory_path() / ("corefront" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "assets");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a request can ask for it.
    std::ofstream(dir / "assets" / "hello.txt") << "hello";
    config = std::make_shared<config::FakeConfig>();
    config->DataDir = dir.string();
    // Port 0 lets the system pick a free port; the tests read the real one from Port().
    config->ServerAddress = "127.0.0.1:0";
    config->ApiKey = "k3y-secret";
    ::web::ServerLimits limits;
    // Short limits keep the limit tests quick. A head must be complete within 300 ms, and a body
    // may hold 1024 bytes: "ping" fits, the 2048-byte body sent later does not.
    limits.headTimeout = std::chrono::milliseconds(300);
    limits.maxBodyBytes = 1024;
    server = std::make_unique<FrontendServer>(config, limits);
    const auto& cert = ::web::testing::SharedTestCert();
    // The extra reference is for tls.Context to own. The one held by the shared certificate stays
    // in place for the other tests that use it.
    SSL_CTX_up_ref(cert.ctx);
    tls.Context = certificate::SslContextRef(cert.ctx);
    // The handler counts its runs, so a test can tell a request that was refused on the way from
    // one that reached the route.
    api.tables.push_back([this](web::Server& s) {
      s.addRoute("/echo", "POST", web::ContextHandler([this](web::Context& c) {
                   ++echoed;
                   return web::RouteAnswer{c.Request.body, 200};
                 }));
    });
    // Routes does not come back until the server is shut down, hence the separate thread. The flag
    // is set only after that return.
    serving = std::thread([this] {
      server->Routes(api, tls);
      returned = true;
    });
    // Port() stays 0 until the server has one. The loop polls up to 2000 times with 5 ms between,
    // so it waits about ten seconds before the assertion fails.
    for (int i = 0; i < 2000 && server->Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(server->Port(), 0);
  }
  // Shutdown comes first because it is what lets Routes return and the join finish. The joinable
  // check covers a test that has already joined. The directory goes last, when nothing serves from
  // it any more.
  void TearDown() override {
    server->Shutdown();
    if (serving.joinable()) serving.join();
    std::filesystem::remove_all(dir);
  }

  ::web::testing::RawResponse Get(std::string method, std::string target,
                                  std::vector<std::pair<std::string, std::string>> headers, bool withHost = true) {
    ::web::testing::RawConn::Options options;
    // The client trusts the test certificate explicitly, since no system store would know it.
    options.trustedCertPem = ::web::testing::SharedTestCert().certPem;
    // With withHost false the request is built without the usual Host header, so that a case can
    // bring its own.
    auto r = RawHttp(server->Port(), BuildRequest(method, target, headers, {}, withHost), options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    // A transport failure is recorded above and then turned into a default response, so a loop
    // over cases carries on with the next one.
    return r ? *r : ::web::testing::RawResponse{};
  }

  std::filesystem::path dir;
  std::shared_ptr<config::FakeConfig> config;
  std::unique_ptr<FrontendServer> server;
  certificate::ServerTlsConfig tls;
  DrevonAPI api;
  std::thread serving;
  // Both counters below the thread are atomic because the server's threads write them while the
  // test thread reads.
  std::atomic<bool> returned{false};
  std::atomic<int> echoed{0};
};

TEST_F(FrontendServerTest, GuardAndRoutesOverHttps) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  // The finest level is captured so that the key check at the end covers the most detailed
  // messages as well.
  base::DefaultLogger().AddFilter("frontend-test", base::LogLevel::kFinest, log);
  const std::pair<std::string, std::string> key = {"Authorization", "Bearer k3y-secret"};
  // An empty body means that only the status is compared, as in the 403 rows.
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/", {key}, 200, R"({"error": {"message": "Nothing here"}})"},
      {"GET", "/", {}, 401, "You're Unauthorized"},
      {"GET", "/", {{"Authorization", "Bearer wrong"}}, 401, "You're Unauthorized"},
      {"GET", "/?token=k3y-secret", {}, 401, "You're Unauthorized"},  // the query key counts on hand-shakes only
      {"GET", "/", {key, {"Host", "evil.example"}}, 403, ""},
      {"GET", "/", {key, {"Origin", "http://evil.example"}}, 403, ""},
      {"GET", "/", {key, {"Origin", "null"}}, 403, ""},
      {"GET", "/", {key, {"Origin", "file://"}}, 200, R"({"error": {"message": "Nothing here"}})"},
      {"GET", "/", {key, {"Origin", "file://evil.example"}}, 403, ""},
      {"GET", "/", {key, {"Origin", "file://localhost"}}, 403, ""},
      {"GET", "/hello.txt", {}, 401, "You're Unauthorized"},  // static files need the key too
      {"GET", "/hello.txt", {key}, 200, "hello"},
      {"GET", "/missing", {}, 401, "You're Unauthorized"},
      {"GET", "/missing", {key}, 404, "Page not found"},
      {"GET", "/reelmark/clips", {key}, 404, "Page not found"},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    bool customHost = false;
    // A case with its own Host header must not get the default one too, or the request would carry
    // two.
    for (auto& h : headers) customHost = customHost || h.first == "Host";
    auto r = Get(c.method, c.target, headers, !customHost);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
  }
  // Flushing first makes sure that messages still on their way have reached the recorder before it
  // is read.
  base::DefaultLogger().Flush();
  (void)base::DefaultLogger().RemoveFilter("frontend-test");
  // The rows above send the key both in a header and in a query string, so this covers request
  // targets in the log as well as headers.
  for (const auto& m : log->Messages()) EXPECT_EQ(m.find("k3y-secret"), std::string::npos) << m;
}

TEST_F(FrontendServerTest, EmptyKeyRefusesEverything) {
  // An empty credential equals an empty key as a string, yet it must be refused: otherwise a core
  // with no key set would accept callers who send none.
  EXPECT_FALSE(CoreApiGuard("").authorize(""));
  EXPECT_FALSE(CoreApiGuard("").authorize("anything"));
  EXPECT_TRUE(CoreApiGuard("k").authorize("k"));
  // The credential is compared exactly. A trailing space is not trimmed, so "k " does not match
  // "k".
  EXPECT_FALSE(CoreApiGuard("k").authorize("k "));
}

TEST_F(FrontendServerTest, StalledHeadsAreCutAndLargeBodiesRefused) {
  ::web::testing::RawConn::Options options;
  options.trustedCertPem = ::web::testing::SharedTestCert().certPem;
  auto stalled = ::web::testing::RawConn::Connect(server->Port(), options);
  ASSERT_TRUE(stalled.has_value());
  // The blank line that ends a head is left out, so the server keeps waiting for more until the
  // 300 ms head limit passes.
  ASSERT_TRUE((*stalled)->WriteAll("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n").has_value());
  // Another client is served while the first one never finishes its head.
  auto ok = RawHttp(server->Port(),
                    BuildRequest("POST", "/echo", {{"Authorization", "Bearer k3y-secret"}}, "ping"), options);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "ping");
  // The stalled one is closed by the server without an answer to its request.
  auto rest = (*stalled)->ReadToEnd();
  // A cut connection may show up as a read error or as an ordinary end of data, so both are
  // accepted as long as no echo came back.
  EXPECT_TRUE(!rest.has_value() || rest->find("ping") == std::string::npos);

  // The body is 2048 bytes against a limit of 1024, and the key is valid, so size is the sole
  // reason for the refusal.
  auto large = RawHttp(server->Port(),
                       BuildRequest("POST", "/echo", {{"Authorization", "Bearer k3y-secret"}}, std::string(2048, 'x')),
                       options);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->status, 413);
  // Only the "ping" request ran the handler. The stalled and the oversized one were both stopped
  // before it.
  EXPECT_EQ(echoed, 1);
}

// More idle sockets than the cap (one local program's) shut no caller out.
TEST_F(FrontendServerTest, IdleSocketsShutNoCallerOut) {
  // The result stays in scope to the end of the test, so the 300 silent connections are still held
  // while the requests below are made.
  auto idle = ::web::testing::OpenSilentConnections(server->Port(), 300);
  ASSERT_TRUE(idle.has_value()) << idle.error().Text();
  for (int i = 0; i < 3; ++i) {
    auto r = Get("GET", "/hello.txt", {{"Authorization", "Bearer k3y-secret"}});
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "hello") << i;
  }
}

// The gated route groups on a real server, one configuration per case. Each group holds one
// small route; a group whose gate is closed must answer like an unknown path.
TEST(FrontendGates, GatedTablesAreRegisteredOnlyWhenTheirGateIsOpen) {
  // The flags in the middle are configuration and the last three numbers are the expected
  // statuses. In production with preRelease set, for example, the test route answers 200 while the
  // admin and clip routes stay at 404.
  struct Case {
    std::string label, env;
    bool admin, preRelease, reelmark;
    int adminConnect, testAdding, clips;
  } cases[] = {
      {"production release", "production", false, false, false, 404, 404, 404},
      {"production pre-release", "production", false, true, false, 404, 200, 404},
      {"test environment", "test", false, false, false, 404, 200, 404},
      {"admin APIs in production", "production", true, false, false, 200, 404, 404},
      {"clip feature supported", "production", false, false, true, 404, 404, 200},
  };
  const std::string key = "gate-key";
  for (const auto& c : cases) {
    auto config = std::make_shared<config::FakeConfig>();
    // The directory does not exist, so no static file can answer for a route whose gate is closed.
    config->DataDir = "/nonexistent-gates";
    config->ApiKey = key;
    config->DBEnv = c.env;
    config->AdminApis = c.admin;
    config->PreRelease = c.preRelease;
    config->Reelmark = c.reelmark;
    FrontendServer server(config);
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    certificate::ServerTlsConfig tls;
    tls.Context = certificate::SslContextRef(cert.ctx);
    // Builds a handler for a route with one captured group that answers with its name and the
    // captured text, such as "connect:3". The name is captured by value because the handler
    // outlives this call.
    auto served = [](std::string name) {
      return web::TextHandler(1, [name](const std::vector<std::string>& args) { return web::RouteAnswer{name + ":" + args[0], 200}; });
    };
    DrevonAPI api;
    // This route starts with /admin but sits in the plain list, so it must answer in every case.
    // It shows that the gate belongs to the table and not to the path.
    api.tables.push_back([&](web::Server& s) {
      s.addRoute("/admin/productId/([0-9a-fA-FxX]+)/virtualConnect", "POST", served("virtualConnect"));
    });
    api.gated.push_back({RouteGate::kAdmin, [&](web::Server& s) {
                           s.addRoute("/admin/device/([0-9]+)/connect", "POST", served("connect"));
                         }});
    api.gated.push_back({RouteGate::kTest, [](web::Server& s) {
                           s.addRoute("/admin/testAddingDevices", "POST", web::TextHandler(0, [](const std::vector<std::string>&) {
                                        return web::RouteAnswer{"{}", 200};
                                      }));
                         }});
    api.gated.push_back({RouteGate::kReelmark, [&](web::Server& s) {
                           s.addRoute("/reelmark/clips/([0-9A-Fa-f\\-]+)", "GET", served("clip"));
                         }});
    // The thread and the table lambdas refer to locals of this loop pass, so the join at its end
    // has to come before those locals go away.
    std::thread serving([&] { server.Routes(api, tls); });
    for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(server.Port(), 0) << c.label;

    ::web::testing::RawConn::Options options;
    options.trustedCertPem = cert.certPem;
    auto ask = [&](std::string method, std::string target) {
      auto r = RawHttp(server.Port(), BuildRequest(method, target, {{"Authorization", "Bearer " + key}}, {}), options);
      EXPECT_TRUE(r.has_value()) << c.label << " " << target;
      return r ? *r : ::web::testing::RawResponse{};
    };
    // A 404 replaces the given body with the text for unknown paths, so each call below can name
    // its open-gate answer whatever the case expects.
    auto expect = [&](std::string method, std::string target, int status, std::string body) {
      auto r = ask(method, target);
      EXPECT_EQ(r.status, status) << c.label << " " << method << " " << target;
      EXPECT_EQ(r.body, status == 404 ? "Page not found" : body) << c.label << " " << target;
    };
    expect("POST", "/admin/productId/0x1234/virtualConnect", 200, "virtualConnect:0x1234");
    expect("POST", "/admin/device/3/connect", c.adminConnect, "connect:3");
    expect("POST", "/admin/testAddingDevices", c.testAdding, "{}");
    // The id "ab-12" fits the route's pattern of hexadecimal digits and hyphens, so a 404 here
    // comes from the gate and not from a failed match.
    expect("GET", "/reelmark/clips/ab-12", c.clips, "clip:ab-12");
    server.Shutdown();
    serving.join();
  }
}

TEST_F(FrontendServerTest, ShutdownEndsRoutes) {
  server->Shutdown();
  // The join has no time limit, so a Routes call that never returned would hang here and not fail.
  // Once it is through, the flag has its final value, and tear-down finds no thread left to join.
  serving.join();
  EXPECT_TRUE(returned);
}

}  // namespace frontend_test
}  // namespace core::frontend

namespace core::frontend {
namespace frontend_test {

class PushSocketTest : public FrontendServerTest {
 protected:
  void SetUp() override {
    // The push server must be in api before the base set-up runs, because that starts the thread
    // which reads api.
    push = std::make_shared<outgoing::WebsocketServer>();
    api.push = push;
    FrontendServerTest::SetUp();
  }
  // Tear-down mirrors set-up: the push server stops first, then the base class shuts down the
  // server that carried its sockets.
  void TearDown() override {
    push->Stop();
    FrontendServerTest::TearDown();
  }
  // Returns the hand-shake as a Result, so that a test can also expect it to be refused.
  base::Result<std::unique_ptr<::web::testing::RawWebSocket>> Dial(std::vector<std::pair<std::string, std::string>> headers) {
    ::web::testing::RawConn::Options options;
    options.trustedCertPem = ::web::testing::SharedTestCert().certPem;
    return ::web::testing::RawWebSocket::Connect(server->Port(), "/sock", headers, options);
  }
  std::shared_ptr<outgoing::WebsocketServer> push;
};

TEST_F(PushSocketTest, FileOriginGetsHeartbeatAndEvents) {
  auto ws = Dial({{"Authorization", "Bearer k3y-secret"}, {"Origin", "file://"}});
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  // The heartbeat arrives without any event being sent. It has to be read first, or the
  // comparisons below would each see the frame before theirs.
  auto hb = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(hb.has_value());
  EXPECT_EQ(hb->opcode, 1);
  EXPECT_EQ(hb->payload, R"({"event":"hb","data":null})");
  outgoing::OutgoingModel model(push);
  ASSERT_TRUE(model.ReloadDeviceConfigs(7).has_value());
  auto frame = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, R"({"event":"reloadConfigs","data":{"id":7}})");
  ASSERT_TRUE(model.SwitchConfigEvent(3, "abc").has_value());
  frame = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(frame.has_value());
  // The payload lists its keys in alphabetical order, so configId comes before deviceId although
  // the call passes the device first.
  EXPECT_EQ(frame->payload, R"({"event":"switchConfig","data":{"configId":"abc","deviceId":3}})");
  // An unknown upload step is an error and sends nothing: the next frame is the valid one.
  auto unknown = model.UploadStatus("c1", "yt", {.Step = 4});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "Unknown upload state 4");
  // With the indeterminate flag set, progress is the word "indeterminate" and not a number, and
  // step 1 is sent as "processing".
  ASSERT_TRUE(model.UploadStatus("c1", "yt", {.Step = 1, .StepProgressIndeterminate = true}).has_value());
  frame = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload,
            R"({"event":"uploadStatus","data":{"id":"c1","progress":"indeterminate","service":"yt","step":"processing"}})");
}

TEST_F(PushSocketTest, AMessageOverTheReadLimitClosesTheClientWith1009) {
  auto ws = Dial({{"Authorization", "Bearer k3y-secret"}, {"Origin", "file://"}});
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  auto hb = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(hb.has_value());
  // The text frame holds 1 << 20, or 1,048,576, bytes in one message, which is over the limit for
  // what a client may send.
  ASSERT_TRUE((*ws)->WriteFrame(1, std::string(1 << 20, 'x')));
  auto close = (*ws)->ReadDataOrClose();
  ASSERT_TRUE(close.has_value());
  // Opcode 8 is a close frame, and 1009 is the WebSocket code for a message that is too big.
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(::web::testing::CloseCode(*close), 1009);
}

TEST_F(PushSocketTest, OtherOriginsAndKeys) {
  // A query token works on the hand-shake; an http origin is closed right after it.
  auto http = Dial({{"Origin", "http://localhost:3000"}});
  EXPECT_FALSE(http.has_value());  // refused by the guard: no key
  auto withToken = ::web::testing::RawWebSocket::Connect(
      server->Port(), "/sock?token=k3y-secret", {{"Origin", "http://localhost:3000"}},
      {.trustedCertPem = ::web::testing::SharedTestCert().certPem});
  ASSERT_TRUE(withToken.has_value()) << withToken.error().Text();
  auto end = (*withToken)->ReadDataOrClose();
  ASSERT_TRUE(end.has_value()) << "a close frame comes before the drop";
  EXPECT_EQ(end->opcode, 8);
  // Code 1008 is a policy violation: the key was accepted, but the origin was not.
  EXPECT_EQ(::web::testing::CloseCode(*end), 1008);
  // The rejected socket must not be counted as a client, or events would be sent to it.
  EXPECT_EQ(push->ClientCount(), 0u);

  // The key and all the upgrade headers are right and only Origin is missing. This is refused with
  // a plain 403 before any upgrade, unlike the http origin above, which is upgraded and then
  // closed.
  auto noOrigin = Get("GET", "/sock", {{"Authorization", "Bearer k3y-secret"}, {"Connection", "Upgrade"},
                                        {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(noOrigin.status, 403);
}

}  // namespace frontend_test
}  // namespace core::frontend
