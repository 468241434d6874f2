#include "shared/eventing/event_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "lib/base/log.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/eventing/message.h"

namespace eventing {
namespace event_manager_test {

using namespace std::chrono_literals;

// A parent's "/eventing": optionally asks for the token, optionally wants a bearer key on the
// hand-shake, records what clients send (their subscriptions apart).
struct FakeParent {
  bool askToken = false;
  std::string requiredKey;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<web::WebSocketConn>> conns;
  std::vector<std::string> received;
  std::vector<std::string> subscriptions;  // each one's data, with the connection's number
  int closeFrames = 0;
  int unauthorized = 0;
  std::vector<base::Task> readers;
  std::shared_ptr<web::HttpServer> server;
  base::Task serve;

  FakeParent(bool ask, std::string key) : askToken(ask), requiredKey(std::move(key)) {
    auto s = web::HttpServer::Listen("127.0.0.1:0", [this](web::ResponseWriter& w, web::Request& r) { Handle(w, r); }, {});
    EXPECT_TRUE(s);
    server = *s;
    serve = base::StartTask("serve", [this] { (void)server->Serve(); });
  }
  ~FakeParent() {
    {
      std::lock_guard lock(mu);
      for (auto& c : conns) c->Close();
    }
    (void)server->Shutdown(2s);
    serve.Join();
    readers.clear();
  }
  std::string Url() const { return "ws://" + server->Addr() + "/eventing"; }

  void Handle(web::ResponseWriter& w, web::Request& r) {
    if (!requiredKey.empty() && r.headers.Get("Authorization") != "Bearer " + requiredKey) {
      std::lock_guard lock(mu);
      ++unauthorized;
      web::WritePlainText(w, 401, "You're Unauthorized");
      return;
    }
    auto c = w.UpgradeWebSocket({});
    if (!c) return;
    auto conn = *c;
    if (askToken) (void)conn->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})");
    std::lock_guard lock(mu);
    conns.push_back(conn);
    cv.notify_all();
    readers.push_back(base::StartTask("parent reader", [this, conn] {
      for (;;) {
        auto m = conn->ReadMessage();
        std::lock_guard l(mu);
        if (!m) {
          if (auto* e = m.error().As<web::WebSocketError>(); e && e->kind == web::WebSocketError::Kind::kClosed) ++closeFrames;
          cv.notify_all();
          return;
        }
        if (auto answer = ConfirmSubscription(m->data)) {
          // Confirmed, as a relay confirms it; recorded without its serial.
          (void)conn->WriteMessage(web::MessageType::kText, *answer);
          nlohmann::json data = ParseMessage(m->data)->Data;
          data.erase("serial");
          subscriptions.push_back(std::to_string(conns.size()) + " " + data.dump());
        } else {
          received.push_back(m->data);
        }
        cv.notify_all();
      }
    }));
  }
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, pred);
  }
  void Send(const std::string& text) {
    std::lock_guard lock(mu);
    (void)conns.back()->WriteMessage(web::MessageType::kText, text);
  }
};

// The error lines a client's Shutdown writes.
std::string ShutdownLog(eventManager& m) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("event-manager-shutdown", base::LogLevel::kError, capture);
  m.Shutdown();
  base::DefaultLogger().Flush();
  (void)base::DefaultLogger().RemoveFilter("event-manager-shutdown");
  std::string out;
  for (const auto& line : capture->Messages()) {
    if (line.rfind("Error forcibly", 0) == 0) out += line;
  }
  return out;
}

ClientOptions Quick(std::string key = "") {
  ClientOptions o;
  o.maxReconnectAttempts = 3;
  o.reconnectDelay = 20ms;
  o.bearerKey = std::move(key);
  return o;
}

TEST(EventSocketClient, AnswersTheTokenRequestAndDispatches) {
  FakeParent hub(true, "");
  auto m = BuildEventManager(hub.Url(), "", "hub-token", true, nullptr, Quick());
  ASSERT_TRUE(m);
  EXPECT_EQ(ProcessEventManager(), *m);
  std::promise<nlohmann::json> got;
  (*m)->Register("EVENT_X", [&](const nlohmann::json& d) { got.set_value(d); });
  ASSERT_TRUE((*m)->ConnectAndRun());
  ASSERT_TRUE(hub.WaitFor([&] { return !hub.received.empty(); }));
  EXPECT_EQ(nlohmann::json::parse(hub.received[0]),
            nlohmann::json::parse(R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"hub-token"}})"));
  hub.Send(R"({"event":"EVENT_NOBODY","data":1})");
  hub.Send("not json");
  hub.Send(R"({"event":"EVENT_X","data":{"a":1}})");
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), nlohmann::json::parse(R"({"a":1})"));

  ASSERT_TRUE((*m)->BroadcastEvent("EVENT_MINE", nlohmann::json{{"k", 2}}));
  ASSERT_TRUE(hub.WaitFor([&] { return hub.received.size() == 2; }));
  // Shutdown twice: one close frame; sending afterwards succeeds without writing.
  (*m)->Shutdown();
  (*m)->Shutdown();
  ASSERT_TRUE(hub.WaitFor([&] { return hub.closeFrames == 1; }));
  EXPECT_TRUE((*m)->BroadcastEvent("EVENT_MINE", nullptr));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hub.received.size(), 2u);
  EXPECT_EQ(hub.closeFrames, 1);
  SetProcessEventManager(nullptr);
}

// The client subscribes to what its handlers take, on each connection and whenever that
// changes, leaving out what it hears from its own program; it keeps what the parent says of the
// listeners of the events it sends, until the connection ends.
TEST(EventSocketClient, SubscribesToWhatItsHandlersTakeAndHearsWhoListens) {
  FakeParent parent(false, "");
  ClientOptions options = Quick();
  options.localEvents = {"EVENT_LOCAL"};
  options.announces = {"EVENT_SENT"};
  auto m = BuildEventManager(parent.Url(), "", "", false, nullptr, options);
  ASSERT_TRUE(m);
  std::promise<nlohmann::json> local;
  (*m)->Register("EVENT_B", [](const nlohmann::json&) {});
  (*m)->Register("EVENT_LOCAL", [&](const nlohmann::json& d) { local.set_value(d); });
  ASSERT_TRUE((*m)->ConnectAndRun());
  const auto subscribed = [&](std::vector<std::string> expected) {
    return parent.WaitFor([&] { return parent.subscriptions == expected; });
  };
  ASSERT_TRUE(subscribed({R"(1 {"events":["EVENT_B"],"listeners":["EVENT_SENT"]})"})) << testing::PrintToString(parent.subscriptions);
  // Until the parent says otherwise, someone listens.
  EXPECT_TRUE((*m)->PeerListens("EVENT_SENT"));
  parent.Send(*BuildMessage(EVENT_SOCKET_LISTENERS, base::JsonAny(nlohmann::json{{"EVENT_SENT", false}})));
  for (int i = 0; i < 500 && (*m)->PeerListens("EVENT_SENT"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE((*m)->PeerListens("EVENT_SENT"));
  EXPECT_TRUE((*m)->PeerListens("EVENT_NOT_ASKED"));

  // A new event is subscribed to, one that loses its last handler is dropped, and a second
  // handler of an event already taken changes nothing.
  const std::string a = (*m)->Register("EVENT_A", [](const nlohmann::json&) {});
  (*m)->Register("EVENT_B", [](const nlohmann::json&) {});
  (*m)->Unregister("EVENT_A", a);
  ASSERT_TRUE(subscribed({R"(1 {"events":["EVENT_B"],"listeners":["EVENT_SENT"]})",
                          R"(1 {"events":["EVENT_A","EVENT_B"],"listeners":["EVENT_SENT"]})",
                          R"(1 {"events":["EVENT_B"],"listeners":["EVENT_SENT"]})"}))
      << testing::PrintToString(parent.subscriptions);

  // What the program hands its own handlers reaches them as a message from the socket would.
  (*m)->DeliverLocally("EVENT_LOCAL", nlohmann::json{{"n", 1}});
  auto f = local.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().dump(), R"({"n":1.0})");

  // A new connection gets the subscription again and knows nothing yet of listeners.
  {
    std::lock_guard lock(parent.mu);
    parent.conns.back()->Close();
  }
  ASSERT_TRUE(parent.WaitFor([&] { return parent.subscriptions.size() == 4; }));
  EXPECT_EQ(parent.subscriptions.back(), R"(2 {"events":["EVENT_B"],"listeners":["EVENT_SENT"]})");
  EXPECT_TRUE((*m)->PeerListens("EVENT_SENT"));
  (*m)->Shutdown();
  SetProcessEventManager(nullptr);
}

TEST(EventSocketClient, CoreKeyReconnectAndErrorCallback) {
  auto parent = std::make_unique<FakeParent>(false, "core-key");
  // Without the key the core refuses every dial: ConnectAndRun fails after the retries.
  auto noKey = BuildEventManager(parent->Url(), "", "", false, nullptr, Quick());
  ASSERT_TRUE(noKey);
  EXPECT_FALSE((*noKey)->ConnectAndRun());
  EXPECT_EQ(parent->unauthorized, 4);  // one dial and three retries

  std::atomic<int> errors{0};
  std::atomic<int> seen{0};
  // Registered before any running manager: kept pending with its id until the client starts.
  SetProcessEventManager(nullptr);
  std::string id = Register("EVENT_Y", [&](const nlohmann::json&) { ++seen; });
  auto m = BuildEventManager(parent->Url(), "", "", false, [&] { ++errors; }, Quick("core-key"));
  ASSERT_TRUE(m);
  ASSERT_TRUE((*m)->ConnectAndRun());
  ASSERT_TRUE(parent->WaitFor([&] { return parent->conns.size() == 1; }));
  parent->Send(R"({"event":"EVENT_Y","data":null})");
  for (int i = 0; i < 500 && seen == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen, 1);

  // The parent drops the connection: the client dials again.
  {
    std::lock_guard lock(parent->mu);
    parent->conns.back()->Close();
  }
  ASSERT_TRUE(parent->WaitFor([&] { return parent->conns.size() == 2; }));
  // The pending id still names the handler on the client.
  (*m)->Unregister("EVENT_Y", id);
  parent->Send(R"({"event":"EVENT_Y","data":null})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen, 1);

  // The parent goes away for good: after the retries the error callback runs.
  parent.reset();
  for (int i = 0; i < 500 && errors == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(errors, 1);
  // The read loop closed the last connection already: shutting down finds nothing to close, and
  // that is no error.
  EXPECT_EQ(ShutdownLog(**m), "");
  SetProcessEventManager(nullptr);
}

TEST(EventSocketClient, CertificateTextThatIsNoCertificateFailsEveryDial) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("event-manager-test", base::LogLevel::kInfo, capture);
  auto m = BuildEventManager("wss://127.0.0.1:1/eventing", "not a certificate", "", false, nullptr, Quick());
  ASSERT_TRUE(m);
  EXPECT_FALSE((*m)->ConnectAndRun());
  base::DefaultLogger().Flush();
  (void)base::DefaultLogger().RemoveFilter("event-manager-test");
  int refused = 0;
  std::string last;
  for (const auto& line : capture->Messages()) {
    if (line.find("Error creating TLS client configuration for cert text not a certificate: ") != std::string::npos) ++refused;
    last = line;
  }
  EXPECT_EQ(refused, 5);  // the dial, the three retries and the final line
  EXPECT_EQ(last.rfind("Could not establish connection to socket server: Error creating TLS client configuration", 0), 0u)
      << last;
  SetProcessEventManager(nullptr);
}

TEST(EventSocketClient, BadAddress) {
  auto m = BuildEventManager("no address", "", "", false, nullptr);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text().rfind("Error parsing socket address: ", 0), 0u);
}

}  // namespace event_manager_test
}  // namespace eventing
