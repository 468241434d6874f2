#include "glimSync/publicapi/event_distribution/event_distribution.h"

#include <gtest/gtest.h>

#include "shared/event_distribution/testing/relay_host.h"

namespace glimSync::publicapi::event_distribution {
namespace glimSync_publicapi_event_distribution_event_distribution_test {

using web::testing::RawWebSocket;

// The distributor behind a plain loopback server with /sock.
class Sock : public ::event_distribution::testing::RelayHost<EventDistributor> {
 public:
  Sock()
      : RelayHost(
            [](EventDistributor& d, web::Router& router) { router.Handle("/sock", d.SockHandler()).Methods({"GET"}); },
            {}) {}
  std::unique_ptr<RawWebSocket> Join() { return Connect("/sock"); }
};

using ::event_distribution::testing::Next;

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

}  // namespace glimSync_publicapi_event_distribution_event_distribution_test
}  // namespace glimSync::publicapi::event_distribution
