// A wireless keyboard's status through the running suite: the demo's Torvik K1 is plugged in on
// its cable, the core's device model marks the cable link connected and the core tells the hub,
// whose event socket passes EVENT_DEVICE_STATUS_CHANGED on to its other clients; unplugged, the
// keyboard's status goes back to its start records; the demo's Halvern B1 headset receiver does
// the same through the headset model the core registers while it starts. The demo mouse reports
// its wireless link from its post-init through a synchronous device event, which the core
// broadcasts as the link status of the interface.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"

namespace wireless_status_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WirelessStatusRoad : public e2e::ClientRoadTest {
 protected:
  WirelessStatusRoad() : ClientRoadTest("e2e_wireless") {}

  void SetConnected(const std::string& id, bool connected) { suite_->SetSimulatedConnected(id, connected); }

  // The product id through which the core has recorded the demo mouse as connected ("0":
  // disconnected; empty before it is recorded).
  std::string MouseConnectedAs() const {
    return suite_->CoreText("select connected_product_id from devices where id = 2");
  }
};

bool IsKeyboard(const nlohmann::json& data) { return data.value("device", "") == "torvik_k1"; }

TEST_F(WirelessStatusRoad, TheCableLinkReachesTheHubsEventSocket) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();

  SetConnected("torvik-k1", true);
  auto plugged = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED", IsKeyboard, 60s);
  ASSERT_TRUE(plugged) << plugged.error().Text();
  EXPECT_EQ((*plugged)["changedStatuses"], nlohmann::json::array({"wirelessConnection"})) << plugged->dump();
  EXPECT_EQ((*plugged)["oldStatus"]["wirelessConnection"]["wiredStatus"], "not_connected") << plugged->dump();
  EXPECT_EQ((*plugged)["newStatus"]["wirelessConnection"],
            nlohmann::json::parse(R"({"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected",)"
                                  R"("btStatus":"not_connected","wiredStatus":"connected"})"))
      << plugged->dump();

  SetConnected("torvik-k1", false);
  auto unplugged = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED", IsKeyboard, 60s);
  ASSERT_TRUE(unplugged) << unplugged.error().Text();
  // Gone as a whole: the start records again; the battery was never known, so only the link
  // record changed.
  EXPECT_EQ((*unplugged)["changedStatuses"], nlohmann::json::array({"wirelessConnection"})) << unplugged->dump();
  EXPECT_EQ((*unplugged)["newStatus"],
            nlohmann::json::parse(R"({"wirelessConnection":{"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected",)"
                                  R"("btStatus":"not_connected","wiredStatus":"not_connected"}})"))
      << unplugged->dump();
  EXPECT_EQ((*unplugged)["oldStatus"]["wirelessConnection"]["wiredStatus"], "connected") << unplugged->dump();
}

TEST_F(WirelessStatusRoad, AHeadsetReceiverReachesTheHubsEventSocket) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  auto isHeadset = [](const nlohmann::json& data) { return data.value("device", "") == "halvern_b1_tx"; };
  const auto links = [](const char* wired) {
    return nlohmann::json{{"type", "twoFour_bt_wired"}, {"twoFourGHZStatus", "not_connected"},
                          {"btStatus", "not_connected"}, {"wiredStatus", wired}};
  };

  SetConnected("halvern-b1-tx", true);
  auto plugged = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED", isHeadset, 60s);
  ASSERT_TRUE(plugged) << plugged.error().Text();
  EXPECT_EQ((*plugged)["changedStatuses"], nlohmann::json::array({"wirelessConnection"})) << plugged->dump();
  EXPECT_EQ((*plugged)["oldStatus"]["wirelessConnection"], links("not_connected")) << plugged->dump();
  EXPECT_EQ((*plugged)["newStatus"]["wirelessConnection"], links("connected")) << plugged->dump();

  SetConnected("halvern-b1-tx", false);
  auto unplugged = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED", isHeadset, 60s);
  ASSERT_TRUE(unplugged) << unplugged.error().Text();
  // The base records again; the battery was never known, so only the link record changed.
  EXPECT_EQ((*unplugged)["changedStatuses"], nlohmann::json::array({"wirelessConnection"})) << unplugged->dump();
  EXPECT_EQ((*unplugged)["newStatus"], (nlohmann::json{{"wirelessConnection", links("not_connected")}})) << unplugged->dump();
}

TEST_F(WirelessStatusRoad, ADeviceEventOfTheMouseReachesTheHubAsItsLinkStatus) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();

  // Plugged in again, so that its post-init runs while the socket listens. Each step waits for the
  // core to record it: the file's two edits read at once would be no change at all.
  ASSERT_TRUE(e2e::WaitFor([&] { return MouseConnectedAs() == "1263972354"; }));
  SetConnected("mouse", false);
  ASSERT_TRUE(e2e::WaitFor([&] { return MouseConnectedAs() == "0"; }));
  SetConnected("mouse", true);
  auto status = (*eventing)->WaitForEvent(
      "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS",
      [](const nlohmann::json& data) { return data.value("deviceName", "") == "kelvara_demo_mouse"; }, 60s);
  ASSERT_TRUE(status) << status.error().Text();
  // The demo database's record of the mouse; no audio endpoints on this platform.
  EXPECT_EQ((*status)["device_id"], 2) << status->dump();
  EXPECT_EQ((*status)["product_id"], 1263972354) << status->dump();
  EXPECT_EQ((*status)["Devices"], nlohmann::json::array()) << status->dump();
  EXPECT_EQ((*status)["IsConnected"], true) << status->dump();
}

}  // namespace wireless_status_road_test
