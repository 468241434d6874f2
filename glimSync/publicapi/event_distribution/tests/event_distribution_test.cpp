#include "glimSync/publicapi/event_distribution/event_distribution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/server.h"
#include "lib/web/tests/support/raw_client.h"

namespace glimSync::publicapi::event_distribution {
namespace {

using web::testing::RawWebSocket;

// The distributor behind a plain loopback server with /sock.
class Sock {
 public:
  Sock() {
    router.Handle("/sock", distributor.SockHandler()).Methods({"GET"});
    distributor.Run();
    server = *web::HttpServer::Listen("127.0.0.1:0", router.AsHandler(), {});
    serve = base::StartTask("serve", [this] { (void)server->Serve(); });
  }
  ~Sock() {
    distributor.Shutdown();
    (void)server->Shutdown(std::chrono::seconds(5));
    serve.Join();
  }
  std::unique_ptr<RawWebSocket> Join() {
    auto ws = RawWebSocket::Connect(server->Port(), "/sock", {}, {});
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? std::move(*ws) : nullptr;
  }
  void WaitForClients(size_t n) {
    for (int i = 0; i < 2000 && distributor.ClientCount() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(distributor.ClientCount(), n);
  }
  EventDistributor distributor;
  web::Router router;
  std::shared_ptr<web::HttpServer> server;
  base::Task serve;
};

std::string Next(RawWebSocket& ws) {
  auto f = ws.ReadDataOrClose();
  if (!f) return "<" + f.error().Text() + ">";
  if (f->opcode == 8) return "<close " + std::to_string(web::testing::CloseCode(*f)) + ">";
  return f->payload;
}

TEST(UiEventDistributor, PushesToEveryClientAndRelaysToTheOthersOnly) {
  Sock sock;
  auto a = sock.Join();
  auto b = sock.Join();
  ASSERT_TRUE(a && b);
  sock.WaitForClients(2);
  // No welcome: the first thing a client reads is the first push.
  sock.distributor.BroadcastToFrontend("EVENT_GLIMSYNC_DEVICE_DISCONNECTED", base::JsonAny::FromEncoded("7"));
  EXPECT_EQ(Next(*a), R"({"event":"EVENT_GLIMSYNC_DEVICE_DISCONNECTED","data":7})");
  EXPECT_EQ(Next(*b), R"({"event":"EVENT_GLIMSYNC_DEVICE_DISCONNECTED","data":7})");
  ASSERT_TRUE(a->WriteFrame(1, R"({"event":"x","data":1})"));
  EXPECT_EQ(Next(*b), R"({"event":"x","data":1})");
  // a gets the next push, not its own message.
  sock.distributor.BroadcastToFrontend("EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED", nullptr);
  EXPECT_EQ(Next(*a), R"({"event":"EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED","data":null})");
}

TEST(UiEventDistributor, MessagesOverSixtyFourKilobytesCloseTheClient) {
  Sock sock;
  auto sender = sock.Join();
  auto receiver = sock.Join();
  ASSERT_TRUE(sender && receiver);
  sock.WaitForClients(2);
  std::string exact(65536, 'a');
  ASSERT_TRUE(sender->WriteFrame(1, exact));
  EXPECT_EQ(Next(*receiver), exact);
  ASSERT_TRUE(sender->WriteFrame(1, exact + "b"));
  EXPECT_EQ(Next(*sender), "<close 1009>");
}

TEST(UiEventDistributor, AfterShutdownBroadcastsReturnAtOnce) {
  EventDistributor d;
  d.Run();
  d.Shutdown();
  // Without a loop taking it, a hand-over would wait for ever.
  d.BroadcastToFrontend("EVENT_GLIMSYNC_CONFIG_PREVIEW", nullptr);
  SUCCEED();
}

TEST(UiEventDistributor, OneProcessWideDistributor) { EXPECT_EQ(GetOrCreate().get(), GetOrCreate().get()); }

}  // namespace
}  // namespace glimSync::publicapi::event_distribution
