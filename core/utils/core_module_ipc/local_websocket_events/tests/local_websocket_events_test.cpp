// The lighting service's resend over a real core database file.
#include "core/utils/core_module_ipc/local_websocket_events/local_websocket_events.h"

#include <gtest/gtest.h>

#include "core/db/tests/store_fixture.h"
#include "lib/base/log.h"
#include "shared/event_distribution/fake_event_distributor.h"

namespace core::utils::core_module_ipc::local_websocket_events {
namespace local_websocket_events_test {

struct Wireless final : WirelessStatuses {
  std::vector<eventing::WirelessDevConnStatusData> GetCachedStatuses() override {
    return {{.DeviceId = 3, .ProductId = 5000, .DeviceName = "Headset", .MMDevices = std::vector<std::string>{"ep-1"}, .IsConnected = true}};
  }
};

// Device 1 is connected through a receiver in bootloader mode, device 2 not at all, device 3
// through a product none of its physical devices has.
class Resend : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    Exec(R"(INSERT INTO devices(id, product_id, name, full_name, type, connected_product_id, hidden, hide_device_card)
            VALUES (3, 4800, 'headset', 'Demo Headset', 4, 5000, 0, 1),
                   (1, 4660, 'demo_kb', 'Demo Keyboard', 0, 4661, 1, 0),
                   (2, 4700, 'demo_mouse', 'Demo Mouse', 1, 0, 0, 0))");
    Exec(R"(INSERT INTO physical_devices(product_id, name, bootloader_product_id, bootloader_mode)
            VALUES (4661, 'receiver', 9000, 1), (4662, 'cable', 9001, 0), (4801, 'dongle', 9002, 1))");
    Exec("INSERT INTO devices_to_physical_devices VALUES (4660, 4662), (4660, 4661), (4800, 4801)");
  }
  localWebSocketEvents Make(std::shared_ptr<WirelessStatuses> wireless) {
    Services services;
    services.addGlimSyncConfig = [](module_ipc::DeviceConnectionData& d, const domains::Device& device) {
      d.GlimSyncData.HasGlimSyncData = device.Id == 1;
      return base::Status{};
    };
    services.wireless = std::move(wireless);
    return localWebSocketEvents(std::make_shared<eventing::LocalEventManager>(), relay_, std::move(services));
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& b : relay_->Sent()) out.push_back(b.group + " " + b.frame);
    return out;
  }

  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
};

TEST_F(Resend, ConnectedDevicesInDatabaseOrderThenWirelessStatuses) {
  // Database order is the devices' id order (1, then 3), whatever order the rows were written in.
  auto events = Make(std::make_shared<Wireless>());
  events.resendGlimInformationForConnectedDevices({{"subAppName", "glimSyncV2"}, {"metadata", {}}});
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  auto first = nlohmann::json::parse(relay_->Sent()[1].frame);
  auto second = nlohmann::json::parse(relay_->Sent()[0].frame);
  EXPECT_EQ(first["event"], "deviceConnected");
  EXPECT_EQ(first["data"]["id"], 3);
  EXPECT_EQ(first["data"]["is_in_bootloader_mode"], false) << "no physical device has the connected product";
  EXPECT_EQ(first["data"]["hide_device_card"], true);
  EXPECT_EQ(first["data"]["glim_sync_data"]["has_glim_sync"], false);
  EXPECT_EQ(second["data"]["id"], 1);
  EXPECT_EQ(second["data"]["name"], "demo_kb");
  EXPECT_EQ(second["data"]["fullName"], "Demo Keyboard");
  EXPECT_EQ(second["data"]["connected_product_id"], 4661);
  EXPECT_EQ(second["data"]["is_in_bootloader_mode"], true);
  EXPECT_EQ(second["data"]["hidden"], true);
  EXPECT_EQ(second["data"]["glim_sync_data"]["has_glim_sync"], true);
  EXPECT_EQ(sent[2],
            R"(ServiceGroup {"event":"EVENT_WIRELESS_DEVICE_CONNECTION_STATUS","data":{"device_id":3,"product_id":5000,)"
            R"("deviceName":"Headset","Devices":["ep-1"],"IsConnected":true}})");
  for (const auto& s : sent) EXPECT_EQ(s.rfind("ServiceGroup ", 0), 0u);
}

TEST_F(Resend, OnlyTheLightingServiceGetsIt) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("resend", base::LogLevel::kError, log);
  auto events = Make(nullptr);
  for (const nlohmann::json& data : {nlohmann::json{{"subAppName", "drevon"}}, nlohmann::json{{"subAppName", "GLIMSYNCV2"}},
                                     nlohmann::json{{"subAppName", 5}}, nlohmann::json("glimSyncV2")}) {
    events.resendGlimInformationForConnectedDevices(data);
  }
  EXPECT_TRUE(Sent().empty());
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("resend");
  EXPECT_EQ(log->Messages(),
            (std::vector<std::string>{
                "Cannot handle EVENT_DREVON_SUB_APP_READY local websocket callback because data could not be converted into "
                "the correct format: {\"subAppName\":5}\n",
                "Cannot handle EVENT_DREVON_SUB_APP_READY local websocket callback because data could not be converted into "
                "the correct format: \"glimSyncV2\"\n"}));
}

}  // namespace local_websocket_events_test
}  // namespace core::utils::core_module_ipc::local_websocket_events
