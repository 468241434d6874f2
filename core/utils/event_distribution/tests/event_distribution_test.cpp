// The core's relay behind the core API's guard, over loopback TLS websockets.
#include "core/utils/event_distribution/event_distribution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/frontend/frontend.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"

namespace core::utils::event_distribution {
namespace core_utils_event_distribution_event_distribution_test {

using namespace std::chrono_literals;

constexpr const char* kKey = "the-core-key";

bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class CoreRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
    ASSERT_TRUE(tls);
    tls_ = *tls;
    relay_ = std::make_shared<EventDistributor>(CoreRelayOptions());
    relay_->Run();
    manager_ = std::make_shared<eventing::LocalEventManager>();
    manager_->Register("EVENT_FROM_APP", [this](const nlohmann::json& data) {
      std::lock_guard lock(mu_);
      local_.push_back(data.dump());
    });
    manager_->Run();
    relay_->SetLocalEventManager(manager_);
    web::ServerOptions options;
    options.tls = tls_.Config.Context.Native();
    options.guard = core::frontend::CoreApiGuard(kKey);
    web::Handler eventing = EventingHandler(relay_);
    auto server = web::HttpServer::Listen(
        "127.0.0.1:0",
        [eventing](web::ResponseWriter& w, web::Request& r) {
          if (r.path == "/eventing") return eventing(w, r);
          web::WritePlainText(w, 404, "404 page not found");
        },
        options);
    ASSERT_TRUE(server);
    server_ = *server;
    serve_ = base::StartTask("serve", [this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    relay_->Shutdown();
    manager_->Shutdown();
    (void)server_->Shutdown(5s);
    serve_.Join();
  }

  base::Result<std::shared_ptr<web::WebSocketConn>> Dial(const std::string& key, const std::string& origin = "") {
    web::DialOptions o;
    o.trustedCertPem = tls_.CertText;
    if (!key.empty()) o.headers.Set("Authorization", "Bearer " + key);
    if (!origin.empty()) o.headers.Set("Origin", origin);
    return web::DialWebSocket("wss://" + server_->Addr() + "/eventing", o);
  }
  std::shared_ptr<web::WebSocketConn> Join() {
    size_t before = relay_->ClientCount();
    auto c = Dial(kKey);
    EXPECT_TRUE(c) << c.error().Text();
    EXPECT_TRUE(WaitUntil([&] { return relay_->ClientCount() == before + 1; }));
    return c ? *c : nullptr;
  }
  certificate::ServerTls tls_;
  std::shared_ptr<EventDistributor> relay_;
  std::shared_ptr<eventing::LocalEventManager> manager_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
  std::mutex mu_;
  std::vector<std::string> local_;
};

TEST_F(CoreRelay, TheHandshakeNeedsTheKeyAndAnOriginOfItsOwnHost) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("relay-test", base::LogLevel::kFinest, log);
  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    auto h = upgrade;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key", upgrade, 401},
      {"a wrong key", with({{"Authorization", "Bearer nope"}}), 401},
      {"the key as bearer", with({{"Authorization", std::string("Bearer ") + kKey}}), 101},
      {"the key as token", {}, 101},
      {"an Origin naming another loopback port",
       with({{"Authorization", std::string("Bearer ") + kKey}, {"Origin", "https://127.0.0.1:1"}}), 403},
      {"an Origin of the request's own host", with({{"Authorization", std::string("Bearer ") + kKey}, {"Origin", "https://127.0.0.1"}}),
       101},
      {"no upgrade", {{"Authorization", std::string("Bearer ") + kKey}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::testing::RawConn::Options o;
    o.trustedCertPem = tls_.CertText;
    const std::string target = c.name == "the key as token" ? std::string("/eventing?token=") + kKey : "/eventing";
    auto res = web::testing::RawHttp(server_->Port(),
                                     web::testing::BuildRequest("GET", target, c.name == "the key as token" ? upgrade : c.headers), o);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(res->body, "You're Unauthorized");
    }
  }
  base::DefaultLogger().Flush();
  bool refusedLine = false;
  for (const auto& m : log->Messages()) {
    EXPECT_EQ(m.find(kKey), std::string::npos) << m;
    if (m.rfind("Tova failed to upgrade websocket connection for group - ServiceGroup: ", 0) == 0) refusedLine = true;
  }
  EXPECT_TRUE(refusedLine);
  base::DefaultLogger().RemoveFilter("relay-test");
  // A real client: with the right Origin and without one it joins; with another port it does not.
  EXPECT_TRUE(Dial(kKey, "https://" + server_->Addr()));
  EXPECT_TRUE(Dial(kKey));
  EXPECT_FALSE(Dial(kKey, "https://127.0.0.1:" + std::to_string(server_->Port() == 1 ? 2 : 1)));
}

TEST_F(CoreRelay, MessagesReachTheOtherClientsAndTheManagerWithoutAWelcome) {
  auto a = Join();
  auto b = Join();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_FROM_APP","data":{"n":1}})"));
  // The first thing b reads is a's message: no welcome came before it.
  auto got = b->ReadMessage();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->data, R"({"event":"EVENT_FROM_APP","data":{"n":1}})");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu_);
    return local_.size() == 1;
  }));
  EXPECT_EQ(local_.front(), R"({"n":1.0})");  // the manager hands handlers generic values
  relay_->BroadcastToGroup(::event_distribution::ServiceGroup, "EVENT_SHUTDOWN", nullptr);
  for (auto* c : {&a, &b}) {
    auto m = (*c)->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data, R"({"event":"EVENT_SHUTDOWN","data":null})");
  }
}

TEST_F(CoreRelay, AClientThatStopsReadingIsDroppedWhileTheOthersKeepReceiving) {
  web::testing::RawConn::Options small;
  small.trustedCertPem = tls_.CertText;
  small.receiveBuffer = 4096;
  auto stalled = web::testing::RawWebSocket::Connect(server_->Port(), std::string("/eventing?token=") + kKey, {}, small);
  ASSERT_TRUE(stalled) << stalled.error().Text();
  ASSERT_TRUE(WaitUntil([&] { return relay_->ClientCount() == 1; }));
  auto reader = Join();
  ASSERT_TRUE(reader);
  const int kSent = 1500;
  const std::string padding(8 * 1024, 'p');
  std::atomic<int> received{0};
  base::Task reading = base::StartTask("reader", [&] {
    for (int i = 0; i < kSent; ++i) {
      auto m = reader->ReadMessage();
      if (!m) return;
      if (m->data == *eventing::BuildMessage("EVENT_N", std::to_string(i) + padding)) ++received;
    }
  });
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("relay-test", base::LogLevel::kWarning, log);
  // Paced in batches well below a queue's room, so the reader keeps up; the stalled client's
  // queue fills all the same.
  for (int i = 0; i < kSent; ++i) {
    relay_->BroadcastToGroup(::event_distribution::ServiceGroup, "EVENT_N", std::to_string(i) + padding);
    if (i % 50 == 49) {
      ASSERT_TRUE(WaitUntil([&] { return received.load() == i + 1; })) << "message " << i;
    }
  }
  reading.Join();
  EXPECT_EQ(received.load(), kSent);
  EXPECT_TRUE(WaitUntil([&] { return relay_->ClientCount() == 1; })) << "the stalled client was dropped";
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("relay-test");
  ASSERT_FALSE(log->Messages().empty());
  EXPECT_EQ(log->Messages().front().rfind("Event distributor failed to send message to client ", 0), 0u);
  // What the stalled client still gets is its queue, in order, then an empty close frame.
  int expected = 0;
  for (;;) {
    auto f = (*stalled)->ReadDataOrClose();
    ASSERT_TRUE(f) << f.error().Text();
    if (f->opcode == 8) break;
    ASSERT_EQ(f->payload, *eventing::BuildMessage("EVENT_N", std::to_string(expected) + padding));
    ++expected;
  }
  EXPECT_GE(expected, 256);
  EXPECT_LT(expected, kSent);
}

}  // namespace core_utils_event_distribution_event_distribution_test
}  // namespace core::utils::event_distribution
