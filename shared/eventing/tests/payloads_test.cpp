#include "shared/eventing/payloads.h"

#include <gtest/gtest.h>

namespace eventing {
namespace payloads_test {

TEST(Payloads, WirelessStatusTakesExactKeysOnly) {
  auto exact = DecodeWirelessDevConnStatusData(
      nlohmann::json::parse(R"({"device_id":7.9,"product_id":3,"deviceName":"m","Devices":["a"],"IsConnected":true})"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->DeviceId, 7);  // the fraction is dropped
  EXPECT_EQ(exact->MMDevices, std::vector<std::string>{"a"});
  EXPECT_TRUE(exact->IsConnected);
  auto other = DecodeWirelessDevConnStatusData(nlohmann::json::parse(R"({"devices":["a"],"isConnected":true})"));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->MMDevices->empty());
  EXPECT_FALSE(other->IsConnected);
  auto null = DecodeWirelessDevConnStatusData(nullptr);
  ASSERT_TRUE(null);
  EXPECT_EQ(null->DeviceId, 0);
  EXPECT_FALSE(DecodeWirelessDevConnStatusData(nlohmann::json::array()));
}

TEST(Payloads, KeysAsTheWireWritesThem) {
  EXPECT_EQ(*base::JsonMarshal(EventKveCommandBindingData{5}), R"({"CommandId":5})");
  EXPECT_EQ(*base::JsonMarshal(EventKeyboardShortcutData{6}), R"({"ShortcutId":6})");
  WirelessDevConnStatusData w;
  w.DeviceId = 1;
  EXPECT_EQ(*base::JsonMarshal(w), R"({"device_id":1,"product_id":0,"deviceName":"","Devices":[],"IsConnected":false})");
  EventUserLogoutData out;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"user_id":4,"user_uuid":"u","reason":"r"})", out));
  EXPECT_EQ(out.UserId, 4);
  ForegroundAppOrLoadoutChangeDataV1 f;
  ASSERT_TRUE(base::JsonUnmarshal(
      R"({"version":1,"configs":[{"config_type":"glim","config_metadata":"","config_id":"c"}],"foregroundAppChangeData":{"pid":9}})", f));
  ASSERT_EQ(f.Configs.size(), 1u);
  EXPECT_EQ(f.Configs[0].ConfigId, "c");
  EXPECT_EQ(f.ForegroundAppChangeData.Pid, 9u);
  DeviceLoadoutConfigurationSettingsChangeDataV1 d;
  d.ConfigID = "c";
  auto text = base::JsonMarshal(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("oldConfigId"), std::string::npos);  // left out when empty
  EXPECT_NE(text->find("\"loadoutId\":\"\""), std::string::npos);  // every other key written
}

}  // namespace payloads_test
}  // namespace eventing
