#include "shared/glim/types/configuration_types/configuration_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace glim::types::configuration_types {
namespace configuration_types_test {

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("KV_TEST_DATA")) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(ConfigurationDocument, FixtureRoundTripsByteExact) {
  std::string text = ReadFixture("config.json");
  GlimSyncConfiguration cfg;
  ASSERT_TRUE(base::JsonUnmarshal(text, cfg));
  EXPECT_EQ(cfg.Data.IdleTimeMs, 60000);
  ASSERT_TRUE(cfg.Data.Reactive.GlobalConfig.TriggerConfig);
  EXPECT_EQ(cfg.Data.Reactive.GlobalConfig.TriggerConfig->GraphicId, "g-react");
  EXPECT_FALSE(cfg.Data.Base.DeviceConfigs.has_value());   // null kept apart ...
  EXPECT_TRUE(cfg.Data.Base.PerKeyConfigs.has_value());    // ... from []
  EXPECT_EQ(Items(cfg.Data.Base.DeviceConfigs).size(), 0u);  // and read alike
  auto out = base::JsonMarshal(cfg);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, text);
}

TEST(ConfigurationDocument, OptionalKeysAndNullTriggers) {
  SingleConfiguration s;
  auto text = base::JsonMarshal(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("triggerConfig"), std::string::npos);
  EXPECT_NE(text->find("\"uniqueEffectData\":{}"), std::string::npos);
  EXPECT_NE(text->find("\"graphics\":null"), std::string::npos);
  ZoneConfigData z;
  text = base::JsonMarshal(z);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"triggerConfig\":null"), std::string::npos);
  // A missing list reads like an empty one.
  ConfigurationGroup g;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"deviceConfigs":[]})", g));
  EXPECT_TRUE(Items(g.DeviceConfigs).empty());
  EXPECT_TRUE(Items(g.PerKeyConfigs).empty());
  // The data part alone has exactly its four keys.
  text = base::JsonMarshal(ConfigurationData{});
  ASSERT_TRUE(text);
  nlohmann::json j = nlohmann::json::parse(*text);
  EXPECT_EQ(j.size(), 4u);
  EXPECT_TRUE(j.contains("idleTimeMs"));
}

TEST(ConfigurationDocument, UpdatesReadThePluralTriggerKeyOnly) {
  ConfigurationUpdateData u;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"triggerConfig":{"isLocal":true,"graphicId":"g"}})", u));
  EXPECT_FALSE(u.TriggerConfigs);
  ASSERT_TRUE(base::JsonUnmarshal(R"({"triggerConfigs":{"isLocal":true,"graphicId":"g"},"dimFactorOnMonitorSleep":0})", u));
  ASSERT_TRUE(u.TriggerConfigs);
  EXPECT_EQ(u.TriggerConfigs->GraphicId, "g");
  ASSERT_TRUE(u.DimFactorOnMonitorSleep);
  // Absent keys are left out; present ones written, zero values included.
  ConfigurationUpdateData w;
  w.DimFactorOnMonitorSleep = 0;
  EXPECT_EQ(*base::JsonMarshal(w), R"({"dimFactorOnMonitorSleep":0})");
  EXPECT_EQ(*base::JsonMarshal(ConfigurationUpdateData{}), "{}");
}

}  // namespace configuration_types_test
}  // namespace glim::types::configuration_types
