// The core's hub-socket handlers fed by a loopback stand-in for the hub's relay: the real
// socket client of the core, the real relay engine on the other side.
#include "core/tova_events/tova_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/utils/core_module_ipc/tova_websocket_events/tova_websocket_events.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/server.h"
#include "shared/certificate/certificate.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/event_manager.h"

namespace core::tova_events {
namespace hub_events_test {

using namespace std::chrono_literals;
namespace hub_events = utils::core_module_ipc::tova_websocket_events;

bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

struct Recorder {
  std::mutex mu;
  std::vector<std::string> seen;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  size_t Count(const std::string& s) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), s));
  }
};

struct Queue final : hub_events::CommandBindingQueue {
  Recorder& r;
  explicit Queue(Recorder& rec) : r(rec) {}
  void Put(std::int64_t id) override { r.Add("binding " + std::to_string(id)); }
};
struct Shortcuts final : hub_events::ShortcutExecutor {
  Recorder& r;
  explicit Shortcuts(Recorder& rec) : r(rec) {}
  void NotifyShortcut(std::int64_t id) override { r.Add("shortcut " + std::to_string(id)); }
  void Shutdown() override { r.Add("shortcuts shut down"); }
};
struct Executor final : utils::glimsync_executor::DeviceConnections {
  Recorder& r;
  explicit Executor(Recorder& rec) : r(rec) {}
  base::Status ConnectDevice(const module_ipc::DeviceConnectionData& d) override {
    r.Add("connect " + std::to_string(d.DeviceId) + " " + d.DeviceName);
    if (d.DeviceId == 13) return base::Fail("unlucky device");
    return {};
  }
  void DisconnectDevice(const module_ipc::DeviceDisconnectionData& d) override {
    r.Add("disconnect " + std::to_string(d.DeviceId) + (d.FullyDisconnected ? " fully" : ""));
  }
};
struct Push final : frontend::outgoing::IWebsocketServer {
  Recorder& r;
  explicit Push(Recorder& rec) : r(rec) {}
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return false; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    r.Add("push " + std::string(event) + " " + *data.Encoded());
  }
};

class HubEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("hub-events", base::LogLevel::kFinest, logs_);
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now());
    ASSERT_TRUE(tls);
    tls_ = *tls;
    relay_.Run();
    ::web::ServerOptions options;
    options.tls = tls_.Config.Context.Native();
    auto handler = relay_.HandlerFunc(std::string(event_distribution::ServiceGroup), nullptr);
    auto server = ::web::HttpServer::Listen("127.0.0.1:0", handler, options);
    ASSERT_TRUE(server);
    server_ = *server;
    serve_ = base::StartTask("hub relay", [this] { (void)server_->Serve(); });

    // The core's side, as its start-up builds it.
    auto client = eventing::BuildEventManager("wss://" + server_->Addr() + "/eventing", tls_.CertText, "hub-token", true,
                                              [] {});
    ASSERT_TRUE(client);
    client_ = *client;
    bindings_ = std::make_shared<hub_events::tovaWebSocketEvents>(std::make_shared<Queue>(rec_));
    bindings_->RegisterEvents();
    events_ = std::make_shared<TovaEvents>(client_, [this] { rec_.Add("core shutdown"); },
                                           std::make_shared<frontend::outgoing::OutgoingModel>(std::make_shared<Push>(rec_)));
    events_->RegisterEvents();
    glim_ = std::make_shared<glimSyncEventsService>(std::make_shared<Executor>(rec_));
    glim_->RegisterForGlimSyncEvents();
    ASSERT_TRUE(client_->ConnectAndRun());
    ASSERT_TRUE(WaitUntil([&] { return relay_.ClientCount() == 1; }));
  }
  void TearDown() override {
    client_->Shutdown();
    relay_.Shutdown();
    (void)server_->Shutdown(5s);
    serve_.Join();
    base::DefaultLogger().RemoveFilter("hub-events");
    eventing::SetProcessEventManager(nullptr);
  }
  void Send(const std::string& event, const nlohmann::json& data) {
    relay_.BroadcastToGroup(event_distribution::ServiceGroup, event, base::JsonAny(data));
  }
  bool Logged(const std::string& line) {
    return WaitUntil([&] {
      base::DefaultLogger().Flush();
      for (const auto& m : logs_->Messages())
        if (m == line) return true;
      return false;
    });
  }

  certificate::ServerTls tls_;
  event_distribution::EventDistributor relay_;
  std::shared_ptr<::web::HttpServer> server_;
  base::Task serve_;
  std::shared_ptr<eventing::eventManager> client_;
  Recorder rec_;
  std::shared_ptr<hub_events::tovaWebSocketEvents> bindings_;
  std::shared_ptr<TovaEvents> events_;
  std::shared_ptr<glimSyncEventsService> glim_;
  std::shared_ptr<base::RecordingLogWriter> logs_;
};

TEST_F(HubEvents, BindingsAreQueuedAndShortcutsWaitForTheirExecutor) {
  Send("EVENT_KVE_COMMAND_BINDING", {{"commandid", 42}});
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("binding 42") == 1; }));
  Send("EVENT_KEYBOARD_SHORTCUT", {{"ShortcutId", 7}});
  EXPECT_TRUE(Logged("Cannot execute the shortcut as the shortcutExecutor is not initialized yet"));
  bindings_->SetShortcutExecutor(std::make_shared<Shortcuts>(rec_));
  Send("EVENT_KEYBOARD_SHORTCUT", {{"shortcutId", 8}});
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("shortcut 8") == 1; }));
  // After "shortcut_execution" the executor is shut and hears nothing more.
  bindings_->Shutdown();
  EXPECT_EQ(rec_.Count("shortcuts shut down"), 1u);
  logs_ = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().RemoveFilter("hub-events");
  base::DefaultLogger().AddFilter("hub-events", base::LogLevel::kFinest, logs_);
  Send("EVENT_KEYBOARD_SHORTCUT", {{"ShortcutId", 9}});
  EXPECT_TRUE(Logged("Cannot execute the shortcut as the shortcutExecutor is not initialized yet"));
  EXPECT_EQ(rec_.Count("shortcut 9"), 0u);
  bindings_->Shutdown();
  EXPECT_EQ(rec_.Count("shortcuts shut down"), 1u);
  EXPECT_EQ(rec_.Count("shortcut 7"), 0u);
}

TEST_F(HubEvents, UndecodableDataLogsTheHandlersLine) {
  bindings_->SetShortcutExecutor(std::make_shared<Shortcuts>(rec_));
  const struct {
    std::string event;
    nlohmann::json data;
    std::string line;
  } cases[] = {
      {"EVENT_KVE_COMMAND_BINDING", "x",
       "Cannot execute command binding websocket callback because data could not be converted into the correct format: \"x\"\n"},
      {"EVENT_KEYBOARD_SHORTCUT", {{"ShortcutId", "seven"}},
       "Cannot execute command binding websocket callback because data could not be converted into the correct format: "
       "{\"ShortcutId\":\"seven\"}\n"},
      {"EVENT_SUB_APP_DISABLE", 5,
       // numbers reach handlers as doubles
       "Cannot handle sub app disable websocket callback because data could not be converted into the correct format: 5.0\n"},
      {"EVENT_APP_SETTING_CHANGED", "locale",
       "Cannot handle app setting changed websocket callback because data could not be converted into the correct format: "
       "\"locale\"\n"},
      {"deviceConnected", nlohmann::json::array(),
       "Cannot handle glimsync device connection because data could not be converted into the correct format: []\n"},
      {"deviceDisconnected", nullptr,
       "Cannot handle glimsync device disconnection because data could not be converted into the correct format: null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    Send(c.event, c.data);
    EXPECT_TRUE(Logged(c.line));
  }
  EXPECT_TRUE(rec_.seen.empty());
}

TEST_F(HubEvents, DevicesReachTheLightingExecutor) {
  Send("deviceConnected", {{"id", 4}, {"name", "Kestrel"}, {"connected_product_id", 5}});
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("connect 4 Kestrel") == 1; }));
  Send("deviceConnected", {{"id", 13}, {"name", "Thirteen"}});
  EXPECT_TRUE(Logged("Error connecting device to glimsync executor service: unlucky device\n"));
  Send("deviceDisconnected", {{"id", 4}, {"fully_disconnected", true}});
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("disconnect 4 fully") == 1; }));
}

TEST_F(HubEvents, LogoutDisableAndShutdown) {
  Send("EVENT_USER_LOGGED_OUT", nullptr);
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("push linkedServices {}") == 1; }));
  Send("EVENT_SUB_APP_DISABLE", {{"subAppName", "drevon"}});
  EXPECT_TRUE(Logged("Received a disable event from Tova, ignoring since drevon is required to be running"));
  // Two shutdown events, handled at once or in turn: the socket and the core end once.
  Send("EVENT_SHUTDOWN", nullptr);
  Send("EVENT_SHUTDOWN", nullptr);
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("core shutdown") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return relay_.ClientCount() == 0; })) << "the hub socket was closed";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec_.Count("core shutdown"), 1u);
}

TEST(HubEventsWithoutShutdown, AShutdownWithoutAFunctionChangesNothing) {
  auto manager = std::make_shared<eventing::LocalEventManager>();
  TovaEvents events(manager, nullptr, nullptr);
  events.onShutdown(nullptr);
  // The manager still runs: a handler registered now is still called.
  std::atomic<bool> called{false};
  manager->Register("EVENT_X", [&](const nlohmann::json&) { called = true; });
  manager->Run();
  ASSERT_TRUE(manager->GetSendChannel()->TrySend(R"({"event":"EVENT_X","data":null})"));
  EXPECT_TRUE(WaitUntil([&] { return called.load(); }));
  manager->Shutdown();
}

}  // namespace hub_events_test
}  // namespace core::tova_events
