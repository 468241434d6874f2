// The wireless link statuses over a recording hub socket, the real audio-endpoint service and a
// device handler whose status function the test sets.
#include "core/wireless_device_connection/wireless_device_connection.h"

#include <set>

#include <gtest/gtest.h>

#include "core/device/support/functions.h"
#include "lib/base/log.h"

#include <map>
#include <mutex>

#include "core/device/tests/fake_device_handler.h"
#include "core/mm_device_info/mm_device_info.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::wireless_device_connection {
namespace wireless_device_connection_test {

using nlohmann::json;

// The refresh tests rely on kBase being smaller than kOther, so that the base is walked first. The
// ids fit in 32 bits and survive the casts to uint32_t.
constexpr std::int64_t kBase = 0x4B560201;   // the base station, connected
constexpr std::int64_t kCable = 0x4B560202;  // the same headset's cable: its secondary interface
constexpr std::int64_t kOther = 0x4B560301;

// Records each broadcast as one string, the event name, a space and the encoded JSON, so a test
// can compare whole messages. It also keeps the registered handlers, which lets a test fire a hub
// event by calling one directly. A second registration for the same event replaces the first.
class Hub final : public EventManagerI {
 public:
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    std::lock_guard g(mu);
    sent.push_back(std::string(event) + " " + *data.Encoded());
    return {};
  }
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::lock_guard g(mu);
    handlers[event] = std::move(handler);
    return event;
  }
  std::vector<std::string> Sent() {
    std::lock_guard g(mu);
    return sent;
  }
  std::mutex mu;
  std::vector<std::string> sent;
  std::map<std::string, eventing::HandlerFunc> handlers;
};

// Answers lookups from a set of connected ids; erasing an id makes its lookup fail, as for a
// vanished record. kBase and kCable both give device 3, "headset", with kCable as the secondary
// id, so a lookup by kCable is the case the service must ignore.
class Records final : public DeviceServiceI {
 public:
  base::Result<domains::Device> FindByConnectedProductId(std::int64_t pid) override {
    std::lock_guard g(mu);
    if (!connected.contains(pid)) return base::Fail("no connected device");
    domains::Device d;
    d.Id = pid == kOther ? 4 : 3;
    d.Name = pid == kOther ? "other" : "headset";
    d.ConnectedProductId = pid;
    d.SecondaryConnectedProductId = kCable;
    d.Connected = 1;
    return d;
  }
  std::mutex mu;
  std::set<std::int64_t> connected{kBase, kCable, kOther};
};

// Gives one of three outcomes per product: the value in answers, an error caused by
// ErrNoDeviceFunction for ids in undefined, or a plain error for the rest. An id in both
// containers gets its answer.
class StatusFunction final : public device::testing::FakeDeviceHandler {
 public:
  device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    EXPECT_EQ(name, "get-wireless-device-connection-status");
    // Runs before the answer is looked up, so a test can call back into the service in the middle
    // of an evaluation.
    if (onEval) onEval(pid);
    auto it = answers.find(pid);
    if (it == answers.end()) {
      if (undefined.count(pid)) return {std::nullopt, base::Error::WithCause("no function", device::support::ErrNoDeviceFunction())};
      return {std::nullopt, base::Error("no such function")};
    }
    return {it->second, std::nullopt};
  }
  std::map<std::uint32_t, json> answers;
  std::set<std::uint32_t> undefined;  // devices whose file has no such function
  std::function<void(std::uint32_t)> onEval;
};

class Wireless : public ::testing::Test {
 protected:
  void SetUp() override {
    // The power events service passed on the next line is null, so no wake-up callback is
    // registered; the tests call WirelessDeviceRefreshAndBroadcast themselves.
    endpoints_ = std::make_shared<mm_device_info::mmDeviceInfoService>(nullptr, nullptr, nullptr, nullptr);
    service_ = std::make_shared<wirelessDevConnStatusService>(hub_, endpoints_, records_, nullptr, handler_);
    // Needed before any test body: it registers the deviceDisconnected handler and the endpoint
    // refresh callback that the tests trigger.
    service_->Initialize();
  }
  // Builds the exact string Hub records. The devices argument is raw JSON text, so the caller
  // writes the brackets and quotes itself.
  static std::string Status(std::int64_t id, std::int64_t pid, const char* name, const char* devices, bool connected) {
    return base::Sprintf(R"(EVENT_WIRELESS_DEVICE_CONNECTION_STATUS {"device_id":%d,"product_id":%d,"deviceName":"%s","Devices":%s,"IsConnected":%t})",
                         id, pid, name, devices, connected);
  }
  std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  std::shared_ptr<StatusFunction> handler_ = std::make_shared<StatusFunction>();
  std::shared_ptr<mm_device_info::mmDeviceInfoService> endpoints_;
  std::shared_ptr<wirelessDevConnStatusService> service_;
};

TEST_F(Wireless, ReportsAreCachedPerInterfaceAndBroadcast) {
  service_->BroadcastWirelessDevConnStatus(kBase, true);
  service_->BroadcastWirelessDevConnStatus(kBase, false);
  service_->BroadcastWirelessDevConnStatus(kCable, true);  // the secondary interface: neither cached nor sent
  EXPECT_EQ(hub_->Sent(), (std::vector<std::string>{Status(3, kBase, "headset", "[]", true), Status(3, kBase, "headset", "[]", false)}));
  auto cached = service_->GetCachedStatuses();
  // Both kBase reports share one entry and the later one wins, hence a single status with
  // IsConnected false.
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_FALSE(cached[0].IsConnected);
  EXPECT_EQ(*base::JsonMarshal(service_->GetWirelessConnectionStatuses()),
            base::Sprintf(R"([{"deviceId":3,"productId":%d,"deviceName":"headset","mmDevices":[],"isConnected":false}])", kBase));
}

TEST_F(Wireless, EndpointsJoinTheEntryAndAnUnmatchedRefreshLeavesNone) {
  // ep-2 belongs to product 77 and must not show up in the base's list.
  endpoints_->UpdateMMDeviceList({{"ep-1", static_cast<std::uint32_t>(kBase)}, {"ep-2", 77}});
  endpoints_->RegisterDeviceFeatures(1, kBase, {"f"});
  service_->BroadcastWirelessDevConnStatus(kBase, true);
  EXPECT_EQ(hub_->Sent().back(), Status(3, kBase, "headset", R"(["ep-1"])", true));
  // An endpoint refresh changes the lists silently; one without a match leaves no list at all.
  endpoints_->Refresh({{"ep-9", 77}});
  EXPECT_EQ(hub_->Sent().size(), 1u);
  EXPECT_EQ(*base::JsonMarshal(service_->GetCachedStatuses()[0]),
            base::Sprintf(R"({"device_id":3,"product_id":%d,"deviceName":"headset","Devices":null,"IsConnected":true})", kBase));
}

TEST_F(Wireless, TheHubsDisconnectionForgetsTheStatus) {
  service_->BroadcastWirelessDevConnStatus(kBase, true);
  // at() throws if Initialize did not register the handler, so a missing registration fails the
  // test here.
  auto& disconnected = hub_->handlers.at("deviceDisconnected");
  disconnected(json{{"disconnected_product_id", kOther}});  // never cached: nothing
  disconnected(json("garbage"));                         // undecodable: logged, nothing
  disconnected(json{{"disconnected_product_id", kBase}});
  // The first message is the initial report, the second the closing false that the disconnection
  // sends before its entry is erased.
  EXPECT_EQ(hub_->Sent(), (std::vector<std::string>{Status(3, kBase, "headset", "[]", true), Status(3, kBase, "headset", "[]", false)}));
  EXPECT_TRUE(service_->GetCachedStatuses().empty());
}

TEST_F(Wireless, ARefreshRereadsEachStatusAndEndsAtAVanishedRecord) {
  service_->BroadcastWirelessDevConnStatus(kBase, false);
  service_->BroadcastWirelessDevConnStatus(kOther, true);
  // The base goes from a cached false to true. "yes" is a string and no boolean, so the other
  // device keeps its cached true.
  handler_->answers = {{static_cast<std::uint32_t>(kBase), true}, {static_cast<std::uint32_t>(kOther), "yes"}};
  // The status function reports through a device event, as a device's script may: the refresh
  // holds no lock while it evaluates.
  handler_->onEval = [&](std::uint32_t pid) {
    if (pid == kBase) service_->BroadcastWirelessDevConnStatus(kOther, true);
  };
  service_->WirelessDeviceRefreshAndBroadcast();
  auto sent = hub_->Sent();
  // Two messages come from the setup reports, one from the report made inside the base's
  // evaluation, and two from the walk itself. The nested report therefore lands at index 2, ahead
  // of the base's own at index 3.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], Status(4, kOther, "other", "[]", true));
  EXPECT_EQ(sent[3], Status(3, kBase, "headset", "[]", true));
  EXPECT_EQ(sent[4], Status(4, kOther, "other", "[]", true)) << "a value that is no boolean keeps the entry";

  // The base's record is gone: the walk ends there (the map walks the base first).
  handler_->onEval = nullptr;
  records_->connected.erase(kBase);
  service_->WirelessDeviceRefreshAndBroadcast();
  // kOther is still cached and connected but gets no message either, because the failed lookup
  // ends the whole refresh; the count stays at 5.
  EXPECT_EQ(hub_->Sent().size(), 5u);
}

// A device whose file has no wireless status is passed over at a wake without an error line and
// keeps the status the hub announced; a failing function is still an error.
TEST_F(Wireless, ARefreshPassesOverADeviceWithoutTheStatusFunction) {
  service_->BroadcastWirelessDevConnStatus(kBase, true);
  service_->BroadcastWirelessDevConnStatus(kOther, false);
  // kOther has neither an answer nor a place in undefined, so its evaluation fails with a plain
  // error.
  handler_->undefined = {static_cast<std::uint32_t>(kBase)};
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("wireless errors", base::LogLevel::kError, log);
  service_->WirelessDeviceRefreshAndBroadcast();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("wireless errors");
  auto sent = hub_->Sent();
  // Two setup reports plus one message for each device: neither a missing function nor a failing
  // one stops the cached status from being sent again.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], Status(3, kBase, "headset", "[]", true));
  const auto lines = log->Messages();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // The single error line must be the one for kOther; the base's missing function is logged at
  // debug level, which the error filter leaves out.
  EXPECT_NE(lines[0].find(std::to_string(kOther)), std::string::npos) << lines[0];
}

}  // namespace wireless_device_connection_test
}  // namespace core::wireless_device_connection
