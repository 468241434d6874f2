#include <gtest/gtest.h>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/domains/macro.h"

namespace core::domains {
namespace domains_test {

TEST(Records, WriteTheKeysClientsAndTheCloudRead) {
  Configuration c;
  c.Id = "c1";
  c.UndeployedSettings = "{}";
  Binding b;
  b.Id = 4;
  b.ConfigId = "c1";
  b.Type = "macro";
  b.MacroId = "m1";
  c.Bindings.push_back(b);
  keyloom::UniversalTrigger t;
  t.Id = 2;
  t.TieRef = "c1";
  c.UniversalTriggers.push_back(t);
  auto text = base::JsonMarshal(c);
  ASSERT_TRUE(text) << text.error().Text();
  for (const char* key : {"\"undeployedSettings\":\"{}\"", "\"device_id\":0", "\"onboard_profile_slot\":0",
                          "\"bindings\":[{\"Id\":4,\"trigger\":\"\",\"type\":\"macro\",\"macro_id\":\"m1\"",
                          "\"universal_triggers\":[{\"Id\":2,\"type\":0,", "\"resolved_target_ref\":-1"}) {
    EXPECT_NE(text->find(key), std::string::npos) << key << " in " << *text;
  }
  EXPECT_EQ(text->find("config_id"), std::string::npos) << "a binding's configuration id is never written";
  EXPECT_EQ(text->find("\"c1\",\"trigger\""), std::string::npos);

  Macro m;
  m.Id = "m1";
  m.RecordingOptions = "{}";
  EXPECT_EQ(*base::JsonMarshal(m),
            R"({"id":"m1","name":"","events":"","recordingOptions":"{}","cloud_last_updated_at":"","is_deleted":0})");
}

TEST(Records, DevicesWriteTheirTimeAsTextAndReadItBack) {
  Device d;
  d.Id = 1;
  d.FirstConnectionTime.value = base::Time::FromUnix(1'700'000'000);
  PhysicalDevice p;
  p.ProductId = 4660;
  p.HexProductId = "0x1234";
  d.PhysicalDevices.push_back(p);
  d.PhysicalDevices[0].Firmware.UpdateRequired = true;
  d.CurrentDeviceHandles = {7};
  auto text = base::JsonMarshal(d);
  ASSERT_TRUE(text) << text.error().Text();
  for (const char* key : {"\"firstConnectionTime\":\"2023-11-14T22:13:20Z\"", "\"should_update\":true",
                          "\"hexProductId\":\"0x1234\"", "\"CurrentDeviceHandles\":[7]", "\"type\":0",
                          "\"wireless_device_information\":{\"transmitter_product_id\":0"}) {
    EXPECT_NE(text->find(key), std::string::npos) << key << " in " << *text;
  }
  Device back;
  ASSERT_TRUE(base::JsonUnmarshal(*text, back));
  EXPECT_EQ(back.FirstConnectionTime.value.Unix(), 1'700'000'000);
  EXPECT_TRUE(back.PhysicalDevices.at(0).Firmware.UpdateRequired);
}

}  // namespace domains_test
}  // namespace core::domains
