#include "glimSync/websocket_events/websocket_events.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "lib/base/log.h"

namespace glimSync::websocket_events {
namespace websocket_events_test {

// A socket client that records registrations and delivers envelopes by hand.
struct RecordingManager final : eventing::IEventManager {
  std::mutex mu;
  std::map<std::string, std::map<std::string, eventing::HandlerFunc>> handlers;
  int nextId = 0;
  int shutdowns = 0;
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::lock_guard lock(mu);
    std::string id = "h" + std::to_string(++nextId);
    handlers[event][id] = std::move(handler);
    return id;
  }
  void Shutdown() override {
    std::lock_guard lock(mu);
    ++shutdowns;
  }
  void Unregister(const std::string& event, const std::string& id) override {
    std::lock_guard lock(mu);
    handlers[event].erase(id);
  }
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    std::lock_guard lock(mu);
    handlers[event][handler.ID] = std::move(handler.Handler);
  }
  size_t Count(const std::string& event) {
    std::lock_guard lock(mu);
    return handlers.count(event) ? handlers[event].size() : 0;
  }
  void Deliver(const std::string& event, const nlohmann::json& data) {
    std::vector<eventing::HandlerFunc> fns;
    {
      std::lock_guard lock(mu);
      for (auto& [id, fn] : handlers[event]) fns.push_back(fn);
    }
    for (auto& fn : fns) fn(data);
  }
};

struct RecordingDevices final : deviceService {
  std::vector<std::string> calls;
  base::Status OnDeviceConnected(const module_ipc::DeviceConnectionData& d) override {
    calls.push_back("connected " + std::to_string(d.DeviceId));
    return {};
  }
  base::Status OnDeviceDisconnected(const module_ipc::DeviceDisconnectionData& d) override {
    calls.push_back("disconnected " + std::to_string(d.DeviceId));
    return {};
  }
  void OnDeviceWirelessConnectionStatusChanged(const eventing::WirelessDevConnStatusData& d) override {
    calls.push_back("wireless " + std::to_string(d.DeviceId) + (d.IsConnected ? " up" : " down"));
  }
};

struct RecordingIpc final : ipcModel {
  std::vector<std::pair<std::string, bool>> posts;
  base::Status SetGlimSyncV2EventState(const std::string& type, bool enabled) override {
    posts.emplace_back(type, enabled);
    return {};
  }
};

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test-errors", base::LogLevels::Of({base::LogLevel::kError}), errors_);
    svc_ = std::make_unique<service>([this] { ++shutdowns_; }, core_, hub_, ipc_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("test-errors"); }
  std::vector<std::string> Errors() {
    base::DefaultLogger().Flush();
    return errors_->Messages();
  }
  std::shared_ptr<RecordingManager> core_ = std::make_shared<RecordingManager>();
  std::shared_ptr<RecordingManager> hub_ = std::make_shared<RecordingManager>();
  std::shared_ptr<RecordingIpc> ipc_ = std::make_shared<RecordingIpc>();
  std::shared_ptr<RecordingDevices> devices_ = std::make_shared<RecordingDevices>();
  std::shared_ptr<base::RecordingLogWriter> errors_;
  std::unique_ptr<service> svc_;
  int shutdowns_ = 0;
};

TEST_F(HandlersTest, RegistrationsPerSocket) {
  EXPECT_THROW(svc_->RegisterDeviceConnectionEvents(), std::logic_error);
  svc_->RegisterSessionEvents();
  int resets = 0;
  svc_->RegisterEncoderResetEvent([&] { ++resets; });
  svc_->InitializeDeviceService(devices_);
  svc_->RegisterDeviceConnectionEvents();
  for (const char* e : {"deviceConnected", "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS", "EVENT_SHUTDOWN"}) {
    EXPECT_EQ(hub_->Count(e), 1u) << e;
    EXPECT_EQ(core_->Count(e), 1u) << e;
  }
  EXPECT_EQ(hub_->Count("deviceDisconnected"), 1u);
  EXPECT_EQ(core_->Count("deviceDisconnected"), 0u);
  EXPECT_EQ(core_->Count("EVENT_GLIMSYNC_REQUEST_ENCODER_RESET"), 1u);
  EXPECT_EQ(hub_->Count("EVENT_GLIMSYNC_REQUEST_ENCODER_RESET"), 0u);
  core_->Deliver("EVENT_GLIMSYNC_REQUEST_ENCODER_RESET", nullptr);
  EXPECT_EQ(resets, 1);
}

TEST_F(HandlersTest, DeviceEventsAndBadData) {
  svc_->InitializeDeviceService(devices_);
  svc_->RegisterDeviceConnectionEvents();
  hub_->Deliver("deviceConnected", {{"id", 7}});
  core_->Deliver("deviceConnected", {{"id", 7}});
  hub_->Deliver("deviceDisconnected", {{"id", 7}});
  core_->Deliver("EVENT_WIRELESS_DEVICE_CONNECTION_STATUS", {{"device_id", 7}, {"IsConnected", true}});
  EXPECT_EQ(devices_->calls, (std::vector<std::string>{"connected 7", "connected 7", "disconnected 7", "wireless 7 up"}));
  EXPECT_TRUE(Errors().empty());

  // Each bad payload is logged with its text and reaches nothing.
  struct Bad {
    RecordingManager* m;
    std::string event;
    nlohmann::json data;
    std::string start;
  };
  for (const Bad& b : std::vector<Bad>{
           {hub_.get(), "deviceConnected", "text", "Cannot handle device connection websocket callback"},
           {core_.get(), "deviceConnected", {{"id", "seven"}}, "Cannot handle device connection websocket callback"},
           {hub_.get(), "deviceDisconnected", 3, "Cannot handle device disconnection websocket callback"},
           {hub_.get(), "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS", {{"IsConnected", "yes"}},
            "Cannot handle device wireless connection status websocket callback"}}) {
    SCOPED_TRACE(b.event + " " + b.data.dump());
    size_t before = Errors().size();
    b.m->Deliver(b.event, b.data);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back().rfind(b.start, 0), 0u) << errors.back();
    EXPECT_NE(errors.back().find(b.data.dump()), std::string::npos) << errors.back();
  }
  EXPECT_EQ(devices_->calls.size(), 4u);
}

TEST_F(HandlersTest, KeyloomListenerFlagPairs) {
  struct Case {
    bool idle, triggers;
    size_t idleHandlers, triggerHandlers;
  };
  for (const Case& c : std::vector<Case>{{false, false, 0, 0}, {true, false, 1, 1}, {false, true, 0, 1}, {true, true, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.idle) + std::to_string(c.triggers));
    for (int twice = 0; twice < 2; ++twice) {
      ipc_->posts.clear();
      ASSERT_TRUE(svc_->RegisterKeyloomListenerEvents(c.idle, [] {}, c.triggers, [](int64_t, int64_t) {}));
      EXPECT_EQ(hub_->Count("EVENT_GLIMSYNC_RESETIDLE"), c.idleHandlers);
      EXPECT_EQ(hub_->Count("EVENT_GLIMSYNC_TRIGGER"), c.triggerHandlers);
      EXPECT_EQ(ipc_->posts, (std::vector<std::pair<std::string, bool>>{{"glimSyncV2", c.idle || c.triggers}}));
    }
  }
  svc_->UnregisterKeyloomListenerEvents();
  EXPECT_EQ(hub_->Count("EVENT_GLIMSYNC_RESETIDLE") + hub_->Count("EVENT_GLIMSYNC_TRIGGER"), 0u);
  EXPECT_EQ(core_->Count("EVENT_GLIMSYNC_TRIGGER"), 0u);
}

TEST_F(HandlersTest, TriggerTypesAndIdleReset) {
  std::vector<std::pair<int64_t, int64_t>> triggers;
  int idles = 0;
  ASSERT_TRUE(svc_->RegisterKeyloomListenerEvents(true, [&] { ++idles; }, true,
                                                  [&](int64_t t, int64_t c) { triggers.emplace_back(t, c); }));
  for (int type = 0; type <= 2; ++type) hub_->Deliver("EVENT_GLIMSYNC_TRIGGER", {{"type", type}, {"code", 40 + type}});
  hub_->Deliver("EVENT_GLIMSYNC_TRIGGER", "garbage");
  hub_->Deliver("EVENT_GLIMSYNC_RESETIDLE", nullptr);
  EXPECT_EQ(triggers, (std::vector<std::pair<int64_t, int64_t>>{{1, 40}, {0, 41}}));
  EXPECT_EQ(idles, 1);
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not convert trigger event: \"garbage\"\n");
}

TEST_F(HandlersTest, ShutdownOnBothSocketsShutsEachClientAndTheStackOnce) {
  svc_->RegisterSessionEvents();
  core_->Deliver("EVENT_SHUTDOWN", nullptr);
  hub_->Deliver("EVENT_SHUTDOWN", nullptr);
  EXPECT_EQ(core_->shutdowns, 1);
  EXPECT_EQ(hub_->shutdowns, 1);
  EXPECT_EQ(shutdowns_, 1);
}

TEST(HandlersWithoutSockets, NothingIsRegisteredOnAMissingClient) {
  auto ipc = std::make_shared<RecordingIpc>();
  service svc([] {}, nullptr, nullptr, ipc);
  svc.RegisterSessionEvents();
  svc.InitializeDeviceService(std::make_shared<RecordingDevices>());
  svc.RegisterDeviceConnectionEvents();
  EXPECT_TRUE(svc.RegisterKeyloomListenerEvents(true, [] {}, true, [](int64_t, int64_t) {}));
  EXPECT_EQ(ipc->posts.size(), 1u);
}

}  // namespace websocket_events_test
}  // namespace glimSync::websocket_events
