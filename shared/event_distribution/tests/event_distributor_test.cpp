#include "shared/event_distribution/event_distributor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <condition_variable>
#include <future>
#include <set>
#include <limits>

#include "lib/base/log.h"
#include "lib/web/websocket.h"
#include "shared/event_distribution/testing/relay_host.h"
#include "shared/eventing/event_manager.h"
#include "shared/eventing/message.h"

namespace event_distribution {
namespace event_distributor_test {

using web::testing::RawWebSocket;

constexpr const char* kWelcome = R"({"event":"EVENT_NEW_CLIENT_CONNECTED","data":{}})";
constexpr const char* kTokenRequest = R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})";

class Policy final : public ISocketAuthentication {
 public:
  explicit Policy(bool enforced) : enforced_(enforced) {}
  bool IsAuthenticationEnforced() const override { return enforced_; }
  bool IsTokenValid(std::string_view token) const override { return token == "good-token"; }

 private:
  bool enforced_;
};

// A relay behind a plain server with /eventing (services) and /sock (the client).
class Relay : public testing::RelayHost<EventDistributor> {
 public:
  explicit Relay(RelayOptions options = {}, bool enforced = false, web::ServerOptions serverOptions = {})
      : RelayHost(
            [enforced](EventDistributor& d, web::Router& router) {
              auto policy = std::make_shared<Policy>(enforced);
              router.Handle("/eventing", d.HandlerFunc(std::string(ServiceGroup), policy)).Methods({"GET"});
              router.Handle("/sock", d.HandlerFunc(std::string(FrontendGroup), policy)).Methods({"GET"});
            },
            std::move(serverOptions), std::move(options)) {}
  // A raw client that has read its welcome.
  std::unique_ptr<RawWebSocket> Join(std::string_view path, web::testing::RawConn::Options options = {}) {
    auto ws = Connect(path, options);
    if (!ws) return nullptr;
    auto welcome = ws->ReadDataOrClose();
    EXPECT_TRUE(welcome && welcome->payload == kWelcome);
    // Registration completes before the welcome can be written, so the relay knows the client.
    return ws;
  }
};

using testing::Next;

class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<base::RecordingLogWriter>()) {
    base::DefaultLogger().AddFilter("relaytest", base::LogLevel::kFinest, writer_);
  }
  ~LogCapture() { base::DefaultLogger().RemoveFilter("relaytest"); }
  bool Saw(std::string_view prefix) {
    base::DefaultLogger().Flush();
    for (const auto& m : writer_->Messages()) {
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<base::RecordingLogWriter> writer_;
};

TEST(EventDistributor, HandshakeOnlyAnAcceptedTokenJoinsAndNothingIsRelayedBefore) {
  LogCapture log;
  Relay relay({}, true);
  auto member = RawWebSocket::Connect(relay.server->Port(), "/eventing");
  ASSERT_TRUE(member);
  EXPECT_EQ(Next(**member), kTokenRequest);
  ASSERT_TRUE((*member)->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"good-token"}})"));
  EXPECT_EQ(Next(**member), kWelcome);
  relay.WaitForClients(1);

  auto newcomer = RawWebSocket::Connect(relay.server->Port(), "/sock");
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(Next(**newcomer), kTokenRequest);
  for (const char* attempt : {R"({"event":"EVENT_OTHER","data":{"token":"good-token"}})",
                              R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":"good-token"})",
                              R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"wrong"}})",
                              "not json"}) {
    ASSERT_TRUE((*newcomer)->WriteFrame(1, attempt));
  }
  ASSERT_TRUE((*newcomer)->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"good-token"}})"));
  EXPECT_EQ(Next(**newcomer), kWelcome);
  ASSERT_TRUE((*newcomer)->WriteFrame(1, "after"));
  // The member's first relayed frame is the one sent after the hand-shake.
  EXPECT_EQ(Next(**member), "after");
  EXPECT_TRUE(log.Saw("Could not decode socket authentication data"));
  EXPECT_TRUE(log.Saw("Error parsing socket authentication message: "));
}

// A socket that never signs in is closed after the wait (10 s unless configured) and leaves its
// place among the waiting ones.
TEST(EventDistributor, NoTokenWithinTheWaitClosesTheSocket) {
  EXPECT_EQ(RelayOptions{}.authWait, std::chrono::seconds(10));
  RelayOptions options;
  options.authWait = std::chrono::milliseconds(300);
  options.maxUnauthenticated = 1;
  Relay relay(options, true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The closed socket's place is given back as its handler ends, which may be just after the
    // client saw the close: the second socket may be refused for a moment, never for good.
    auto ws = RawWebSocket::Connect(relay.server->Port(), "/eventing");
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         !ws && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ws = RawWebSocket::Connect(relay.server->Port(), "/eventing");
    }
    ASSERT_TRUE(ws) << ws.error().Text();
    EXPECT_EQ(Next(**ws), kTokenRequest);
    ASSERT_TRUE((*ws)->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"wrong"}})"));
    auto end = (*ws)->ReadDataOrClose();
    EXPECT_FALSE(end && end->opcode != 8) << "the socket stayed open";
    EXPECT_EQ(relay.distributor.ClientCount(), 0u);
  }
}

// The hand-shake may carry the token as a bearer or, for browsers, in the query: a valid one
// joins without the in-band request, a wrong one is refused before the upgrade. Where tokens
// are not enforced, what the hand-shake carries does not matter.
TEST(EventDistributor, ATokenAtTheHandshakeSignsInAtOnce) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    bool enforced;
    std::string target;
    Headers headers;
    std::string outcome;  // the first frame, or "<401>"
  } cases[] = {
      {"bearer", true, "/eventing", {{"Authorization", "Bearer good-token"}}, kWelcome},
      {"query", true, "/sock?token=good-token", {}, kWelcome},
      {"wrong bearer", true, "/eventing", {{"Authorization", "Bearer bad-token"}}, "<401>"},
      {"wrong query", true, "/sock?token=bad-token", {}, "<401>"},
      {"none: asked in band", true, "/eventing", {}, kTokenRequest},
      {"not enforced, wrong bearer", false, "/eventing", {{"Authorization", "Bearer bad-token"}}, kWelcome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    Relay relay({}, c.enforced);
    auto ws = RawWebSocket::Connect(relay.server->Port(), c.target, c.headers);
    if (c.outcome == "<401>") {
      ASSERT_FALSE(ws);
      EXPECT_EQ(ws.error().Text(), "upgrade answered 401: You're Unauthorized");
      EXPECT_TRUE(log.Saw("Unauthorized caller to /"));
      continue;
    }
    ASSERT_TRUE(ws) << ws.error().Text();
    EXPECT_EQ(Next(**ws), c.outcome);
    if (c.outcome == kWelcome) relay.WaitForClients(1);
  }
}

// Sockets waiting for their token have places of their own (32), and they keep theirs in the
// server's count: they are not idle, so a newcomer at the server's cap finds none to evict.
TEST(EventDistributor, SocketsWaitingForTheirTokenAreCapped) {
  const int kWaiting = RelayOptions{}.maxUnauthenticated;
  ASSERT_EQ(kWaiting, 32);
  LogCapture log;
  Relay relay({}, true);
  std::vector<std::unique_ptr<RawWebSocket>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    auto ws = RawWebSocket::Connect(relay.server->Port(), i % 2 ? "/sock" : "/eventing");
    ASSERT_TRUE(ws) << i << ": " << ws.error().Text();
    ASSERT_EQ(Next(**ws), kTokenRequest) << i;
    waiting.push_back(std::move(*ws));
  }
  auto over = RawWebSocket::Connect(relay.server->Port(), "/sock");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "upgrade answered 503: Service Unavailable");
  EXPECT_TRUE(log.Saw("Refused a socket to /sock: 32 sockets already wait for their token"));
  // A socket that brings its token needs no place.
  auto bearer = RawWebSocket::Connect(relay.server->Port(), "/eventing", {{"Authorization", "Bearer good-token"}});
  ASSERT_TRUE(bearer) << bearer.error().Text();
  EXPECT_EQ(Next(**bearer), kWelcome);
  // One signs in: its place goes to the next newcomer.
  ASSERT_TRUE(waiting[0]->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"good-token"}})"));
  EXPECT_EQ(Next(*waiting[0]), kWelcome);
  auto next = RawWebSocket::Connect(relay.server->Port(), "/eventing");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(Next(**next), kTokenRequest);
  // Shutting the relay down closes those still waiting; the ones that joined (their welcome
  // seen) stay.
  relay.distributor.Shutdown();
  for (size_t i = 1; i < waiting.size(); ++i) {
    auto end = waiting[i]->ReadDataOrClose();
    ASSERT_FALSE(end && end->opcode != 8) << i;
  }
  ASSERT_TRUE(waiting[0]->WriteFrame(9, "still"));
  auto pong = waiting[0]->ReadFrame();
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(pong->opcode, 10);
}

TEST(EventDistributor, SocketsWaitingForTheirTokenCountAgainstTheServersCap) {
  web::ServerOptions serverOptions;
  serverOptions.limits.maxConnections = 3;
  Relay relay({}, true, serverOptions);
  std::vector<std::unique_ptr<RawWebSocket>> waiting;
  for (int i = 0; i < 3; ++i) {
    auto ws = RawWebSocket::Connect(relay.server->Port(), "/eventing");
    ASSERT_TRUE(ws) << i << ": " << ws.error().Text();
    ASSERT_EQ(Next(**ws), kTokenRequest) << i;
    waiting.push_back(std::move(*ws));
  }
  auto refused = web::testing::RawHttp(relay.server->Port(), web::testing::BuildRequest("GET", "/eventing"));
  EXPECT_FALSE(refused && refused->status != 0) << "served past the cap";
  // Signed in, a socket leaves the server's count.
  ASSERT_TRUE(waiting[0]->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"good-token"}})"));
  EXPECT_EQ(Next(*waiting[0]), kWelcome);
  relay.WaitForClients(1);
  auto served = web::testing::RawHttp(relay.server->Port(), web::testing::BuildRequest("GET", "/eventing"));
  ASSERT_TRUE(served) << served.error().Text();
  EXPECT_EQ(served->status, 400);
}

TEST(EventDistributor, AClientWithoutPongsIsClosedWhileOneThatAnswersStays) {
  LogCapture log;
  RelayOptions options;
  // Generous against a loaded machine: pings every 200 ms, 1.5 s without a pong closes.
  options.pingPeriod = std::chrono::milliseconds(200);
  options.pongWait = std::chrono::milliseconds(1500);
  Relay relay(options);
  auto silent = relay.Join("/eventing");
  ASSERT_TRUE(silent);
  auto answering = web::DialWebSocket("ws://127.0.0.1:" + std::to_string(relay.server->Port()) + "/sock", {});
  ASSERT_TRUE(answering);
  // Reading makes the client answer pings.
  std::atomic<int> received{0};
  auto reader = base::StartTask("reader", [conn = *answering, &received] {
    while (conn->ReadMessage()) ++received;
  });
  relay.WaitForClients(2);
  // Messages do not move the deadline: the silent client keeps sending and still goes.
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = !silent->WriteFrame(1, "still talking");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    closed = closed || relay.distributor.ClientCount() < 2;
  }
  EXPECT_TRUE(closed);
  relay.WaitForClients(1);
  EXPECT_GT(received.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(relay.distributor.ClientCount(), 1u);  // pongs kept the other one past its wait
  (*answering)->Close();
  reader.Join();
}

TEST(EventDistributor, ReadLimitPassesExactlyAndOneByteMoreCloses1009) {
  LogCapture log;
  Relay relay;
  auto sender = relay.Join("/eventing");
  auto receiver = relay.Join("/sock");
  ASSERT_TRUE(sender && receiver);
  relay.WaitForClients(2);
  std::string exact(512 * 1024, 'a');
  ASSERT_TRUE(sender->WriteFrame(1, exact));
  EXPECT_EQ(Next(*receiver), exact);
  ASSERT_TRUE(sender->WriteFrame(1, exact + "b"));
  auto close = sender->ReadDataOrClose();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(web::testing::CloseCode(*close), 1009);
  ASSERT_TRUE(sender->WriteFrame(8, close->payload));
  sender->Conn().ShutdownWrite();
  relay.WaitForClients(1);
  EXPECT_TRUE(log.Saw("Connection closed due to read limit"));
}

TEST(EventDistributor, BinaryFramesThatAreNotUtf8AreDroppedAndNothingEchoes) {
  Relay relay;
  auto sender = relay.Join("/eventing");
  auto receiver = relay.Join("/eventing");
  ASSERT_TRUE(sender && receiver);
  relay.WaitForClients(2);
  ASSERT_TRUE(sender->WriteFrame(2, "\xff\xfe"));
  ASSERT_TRUE(sender->WriteFrame(2, "valid"));
  EXPECT_EQ(Next(*receiver), "valid");
  relay.distributor.BroadcastToGroup(ServiceGroup, "EVENT_MARK", nullptr);
  // The sender's next frame is the mark: its own messages never came back.
  EXPECT_EQ(Next(*sender), R"({"event":"EVENT_MARK","data":null})");
}

TEST(EventDistributor, AClientThatStopsReadingGetsItsQueueThenACloseFrame) {
  LogCapture log;
  Relay relay;
  web::testing::RawConn::Options small;
  small.receiveBuffer = 4096;
  auto slow = relay.Join("/sock", small);
  ASSERT_TRUE(slow);
  relay.WaitForClients(1);
  const int kSent = 1500;
  std::string padding(8 * 1024, 'p');
  for (int i = 0; i < kSent; ++i) relay.distributor.BroadcastToAllGroups("EVENT_N", std::to_string(i) + padding);
  relay.WaitForClients(0);
  EXPECT_TRUE(log.Saw("Event distributor failed to send message to client "));
  int expected = 0;
  std::string last;
  for (;;) {
    auto f = slow->ReadDataOrClose();
    ASSERT_TRUE(f) << f.error().Text();
    if (f->opcode == 8) {
      EXPECT_EQ(f->payload, "");  // an empty close frame
      break;
    }
    ASSERT_EQ(f->payload, *eventing::BuildMessage("EVENT_N", std::to_string(expected) + padding));
    ++expected;
  }
  EXPECT_GE(expected, 256);
  EXPECT_LT(expected, kSent);
}

TEST(EventDistributor, TheManagerGetsTheEventsItTakesAndAFullQueueDetachesItButSocketsGoOn) {
  LogCapture log;
  Relay relay;
  auto manager = std::make_shared<eventing::LocalEventManager>(2);  // never run: nothing drains it
  manager->Register("EVENT_N", [](const nlohmann::json&) {});
  auto queue = manager->GetSendChannel();
  relay.distributor.SetLocalEventManager(manager);
  auto client = relay.Join("/eventing");
  ASSERT_TRUE(client);
  relay.WaitForClients(1);
  // No handler of the manager takes this one: it only reaches the socket.
  relay.distributor.BroadcastToAllGroups("EVENT_NOBODY_HANDLES", 9);
  EXPECT_EQ(Next(*client), *eventing::BuildMessage("EVENT_NOBODY_HANDLES", 9));
  for (int i = 0; i < 3; ++i) relay.distributor.BroadcastToAllGroups("EVENT_N", i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(*client), *eventing::BuildMessage("EVENT_N", i));
  // The hand-over to the manager and the socket sends run apart: the third message may reach the
  // client before the full queue is found and closed.
  for (int i = 0; i < 500 && !queue->Closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(queue->Closed());
  EXPECT_EQ(*queue->TryReceive(), *eventing::BuildMessage("EVENT_N", 0));
  EXPECT_EQ(*queue->TryReceive(), *eventing::BuildMessage("EVENT_N", 1));
  EXPECT_FALSE(queue->TryReceive());
  EXPECT_TRUE(log.Saw("Event distributor failed to send message locally"));
  relay.distributor.BroadcastToGroup(ServiceGroup, "EVENT_AFTER", nullptr);
  EXPECT_EQ(Next(*client), R"({"event":"EVENT_AFTER","data":null})");
}

// A subscribed client gets only the events it takes, from the moment the relay read its
// subscription; the subscription itself goes to nobody. The listeners answer to its own question
// is what tells a client that its subscription holds.
std::string Subscription(const std::vector<std::string>& events, const std::vector<std::string>& listeners = {},
                         int serial = 1) {
  return *eventing::BuildMessage(eventing::EVENT_SOCKET_SUBSCRIPTION,
                                 base::JsonAny(nlohmann::json{{"events", events}, {"listeners", listeners}, {"serial", serial}}));
}
std::string Subscribed(int serial) {
  return *eventing::BuildMessage(eventing::EVENT_SOCKET_SUBSCRIBED, base::JsonAny(nlohmann::json{{"serial", serial}}));
}
std::string Listeners(const nlohmann::json& state) {
  return *eventing::BuildMessage(eventing::EVENT_SOCKET_LISTENERS, base::JsonAny(state));
}

TEST(EventDistributor, ASubscribedClientGetsOnlyWhatItTakesFromItsSubscriptionOn) {
  Relay relay;
  auto sender = relay.Join("/eventing");
  auto subscriber = relay.Join("/eventing");
  auto everything = relay.Join("/sock");
  ASSERT_TRUE(sender && subscriber && everything);
  relay.WaitForClients(3);
  // Confirmed; the other two take everything, so they take what it sends.
  ASSERT_TRUE(subscriber->WriteFrame(1, Subscription({"EVENT_A"}, {"EVENT_MINE"})));
  EXPECT_EQ(Next(*subscriber), Subscribed(1));
  EXPECT_EQ(Next(*subscriber), Listeners({{"EVENT_MINE", true}}));
  const std::string a = *eventing::BuildMessage("EVENT_A", 1), b = *eventing::BuildMessage("EVENT_B", 2);
  // A frame whose name cannot be read without parsing it goes to everyone.
  const std::string loose = R"({ "event": "EVENT_B", "data": 3 })";
  for (const std::string& frame : {b, a, loose}) ASSERT_TRUE(sender->WriteFrame(1, frame));
  EXPECT_EQ(Next(*subscriber), a);
  EXPECT_EQ(Next(*subscriber), loose);
  // The client without a subscription gets everything, the subscription not among it.
  for (const std::string& frame : {b, a, loose}) EXPECT_EQ(Next(*everything), frame);
  // So do the services' messages.
  relay.distributor.BroadcastToAllGroups("EVENT_B", 4);
  relay.distributor.BroadcastToGroup(ServiceGroup, "EVENT_A", 5);
  EXPECT_EQ(Next(*subscriber), *eventing::BuildMessage("EVENT_A", 5));
  EXPECT_EQ(Next(*everything), *eventing::BuildMessage("EVENT_B", 4));
  // Taking one more event later: it comes from then on. The answer, unchanged, comes again as
  // the answer to a new subscription.
  ASSERT_TRUE(subscriber->WriteFrame(1, Subscription({"EVENT_A", "EVENT_B"}, {"EVENT_MINE"}, 2)));
  EXPECT_EQ(Next(*subscriber), Subscribed(2));
  EXPECT_EQ(Next(*subscriber), Listeners({{"EVENT_MINE", true}}));
  ASSERT_TRUE(sender->WriteFrame(1, b));
  EXPECT_EQ(Next(*subscriber), b);
  // A subscription without "events" takes everything again.
  ASSERT_TRUE(subscriber->WriteFrame(1, *eventing::BuildMessage(eventing::EVENT_SOCKET_SUBSCRIPTION,
                                                                base::JsonAny(nlohmann::json{{"listeners", {"EVENT_MINE"}}, {"serial", 3}}))));
  EXPECT_EQ(Next(*subscriber), Subscribed(3));
  EXPECT_EQ(Next(*subscriber), Listeners({{"EVENT_MINE", true}}));
  ASSERT_TRUE(sender->WriteFrame(1, *eventing::BuildMessage("EVENT_C", nullptr)));
  EXPECT_EQ(Next(*subscriber), *eventing::BuildMessage("EVENT_C", nullptr));
}

// Where tokens are asked in band, a subscription sent before the token holds once the socket
// has joined.
TEST(EventDistributor, ASubscriptionBeforeTheTokenHoldsFromTheJoin) {
  Relay relay({}, true);
  auto sender = RawWebSocket::Connect(relay.server->Port(), "/eventing", {{"Authorization", "Bearer good-token"}});
  ASSERT_TRUE(sender) << sender.error().Text();
  EXPECT_EQ(Next(**sender), kWelcome);
  auto subscriber = RawWebSocket::Connect(relay.server->Port(), "/eventing");
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE((*subscriber)->WriteFrame(1, Subscription({"EVENT_A"})));
  EXPECT_EQ(Next(**subscriber), kTokenRequest);
  EXPECT_EQ(Next(**subscriber), Subscribed(1));
  ASSERT_TRUE((*subscriber)->WriteFrame(1, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"good-token"}})"));
  EXPECT_EQ(Next(**subscriber), kWelcome);
  relay.WaitForClients(2);
  ASSERT_TRUE((*sender)->WriteFrame(1, *eventing::BuildMessage("EVENT_B", 1)));
  ASSERT_TRUE((*sender)->WriteFrame(1, *eventing::BuildMessage("EVENT_A", 2)));
  EXPECT_EQ(Next(**subscriber), *eventing::BuildMessage("EVENT_A", 2));
}

// A client that asks about the events it sends hears, whenever it changes, whether another
// client or a handler of the in-process manager takes each; its own subscription never counts.
TEST(EventDistributor, AClientHearsWhetherAnyoneElseTakesTheEventsItSends) {
  Relay relay;
  auto manager = std::make_shared<eventing::LocalEventManager>();
  relay.distributor.SetLocalEventManager(manager);
  auto announcer = relay.Join("/eventing");
  ASSERT_TRUE(announcer);
  relay.WaitForClients(1);
  ASSERT_TRUE(announcer->WriteFrame(1, Subscription({"EVENT_DISPATCHED"}, {"EVENT_DISPATCHED", "EVENT_OTHER"})));
  const auto told = [](bool dispatched, bool other) {
    return Listeners({{"EVENT_DISPATCHED", dispatched}, {"EVENT_OTHER", other}});
  };
  EXPECT_EQ(Next(*announcer), Subscribed(1));
  EXPECT_EQ(Next(*announcer), told(false, false));
  // A client without a subscription takes everything.
  auto other = relay.Join("/sock");
  ASSERT_TRUE(other);
  EXPECT_EQ(Next(*announcer), told(true, true));
  ASSERT_TRUE(other->WriteFrame(1, Subscription({"EVENT_OTHER"})));
  EXPECT_EQ(Next(*other), Subscribed(1));
  EXPECT_EQ(Next(*announcer), told(false, true));
  const std::string id = manager->Register("EVENT_DISPATCHED", [](const nlohmann::json&) {});
  EXPECT_EQ(Next(*announcer), told(true, true));
  manager->Unregister("EVENT_DISPATCHED", id);
  EXPECT_EQ(Next(*announcer), told(false, true));
  // A client that goes takes nothing any more.
  other->Conn().ShutdownWrite();
  EXPECT_EQ(Next(*announcer), told(false, false));
}

// A program with two sockets to one relay, as the core with its main socket and its clip
// socket: the main one announces what only the clip one takes, and the clip one hears it from
// the program itself. Nobody else takes it, so the main one hears that nobody listens; a client
// that joins later and takes everything gets the announcements from then on, each once, and the
// clip socket still only its local copy.
TEST(EventDistributor, AnnouncementsGoOnlyWhereSomeoneTakesThem) {
  Relay relay;
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.server->Port()) + "/eventing";
  eventing::Registry mainRegistry, clipRegistry;
  auto main = eventing::BuildEventManager(url, "", "", false, nullptr, {.registry = &mainRegistry, .announces = {"EVENT_DONE"}});
  auto clip = eventing::BuildEventManager(url, "", "", false, nullptr, {.registry = &clipRegistry, .localEvents = {"EVENT_DONE"}});
  ASSERT_TRUE(main && clip);
  std::mutex mu;
  std::vector<std::string> heard;
  (*clip)->Register("EVENT_DONE", [&](const nlohmann::json& d) {
    std::lock_guard lock(mu);
    heard.push_back(d.dump());
  });
  ASSERT_TRUE((*main)->ConnectAndRun());
  ASSERT_TRUE((*clip)->ConnectAndRun());
  relay.WaitForClients(2);
  const auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ASSERT_TRUE(eventually([&] { return !(*main)->PeerListens("EVENT_DONE"); }));
  const auto announce = [&](int n) {
    // What the core's broadcaster does: the local copy, and the socket's only while someone listens.
    if ((*clip)->Takes("EVENT_DONE")) (*clip)->DeliverLocally("EVENT_DONE", n);
    if ((*main)->PeerListens("EVENT_DONE")) {
      ASSERT_TRUE((*main)->BroadcastEvent("EVENT_DONE", n));
    }
  };
  announce(1);
  auto late = relay.Join("/sock");
  ASSERT_TRUE(late);
  ASSERT_TRUE(eventually([&] { return (*main)->PeerListens("EVENT_DONE"); }));
  announce(2);
  announce(3);
  EXPECT_EQ(Next(*late), *eventing::BuildMessage("EVENT_DONE", 2));
  EXPECT_EQ(Next(*late), *eventing::BuildMessage("EVENT_DONE", 3));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return heard.size() >= 3;
  }));
  // A mark through the relay: what the clip socket would get from it has come by then.
  ASSERT_TRUE((*main)->BroadcastEvent("EVENT_MARK", nullptr));
  EXPECT_EQ(Next(*late), *eventing::BuildMessage("EVENT_MARK", nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mu);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"1.0", "2.0", "3.0"}));
  }
  (*main)->Shutdown();
  (*clip)->Shutdown();
}

// A handler registered on a connected client gets what the relay sends once its registration
// has returned: the registration waits for the relay to take the new subscription (a service
// told by other means that the handler exists may broadcast at once).
TEST(EventDistributor, ALateHandlerGetsWhatTheRelaySendsAfterItsRegistrationReturned) {
  Relay relay;
  eventing::Registry registry;
  auto client = eventing::BuildEventManager("ws://127.0.0.1:" + std::to_string(relay.server->Port()) + "/eventing", "", "",
                                            false, nullptr, {.registry = &registry});
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->ConnectAndRun());
  relay.WaitForClients(1);
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> heard;
  for (int i = 0; i < 20; ++i) {
    const std::string event = "EVENT_LATE_" + std::to_string(i);
    (*client)->Register(event, [&, event](const nlohmann::json&) {
      std::lock_guard lock(mu);
      heard.insert(event);
      cv.notify_all();
    });
    relay.distributor.BroadcastToGroup(ServiceGroup, event, nullptr);
  }
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() == 20; })) << heard.size();
  lock.unlock();
  (*client)->Shutdown();
}

TEST(EventDistributor, AfterShutdownSendersReturnAtOnce) {
  EventDistributor distributor;
  distributor.Run();
  distributor.Shutdown();
  distributor.BroadcastToAllGroups("EVENT_X", nullptr);
  distributor.BroadcastToGroup(ServiceGroup, "EVENT_X", nullptr);
  EXPECT_EQ(distributor.ClientCount(), 0u);
  EXPECT_EQ(buildMessage("EVENT_X", std::numeric_limits<double>::infinity()), "");
}

}  // namespace event_distributor_test
}  // namespace event_distribution

#include "shared/event_distribution/fake_event_distributor.h"

namespace event_distribution {
namespace event_distributor_test {

TEST(FakeEventDistributor, RecordsWhatTheRelayWouldSend) {
  FakeEventDistributor fake;
  IEventDistributor& d = fake;
  d.BroadcastToAllGroups("EVENT_A", 1);
  d.BroadcastToGroup(FrontendGroup, "EVENT_B", nullptr);
  auto sent = fake.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].group, "");
  EXPECT_EQ(sent[0].frame, R"({"event":"EVENT_A","data":1})");
  EXPECT_EQ(sent[1].group, "FrontendGroup");
  EXPECT_EQ(sent[1].frame, R"({"event":"EVENT_B","data":null})");
}

}  // namespace event_distributor_test
}  // namespace event_distribution
