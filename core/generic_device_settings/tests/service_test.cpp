#include "core/generic_device_settings/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/generic_device_settings/devices/defaults.h"
#include "lib/base/format.h"

namespace gds = generic_device_settings;
namespace devices = core::generic_device_settings::devices;
using core::generic_device_settings::service;
using devices::ConfigSettingsChanges;
using devices::JSONMap;
using devices::PropertyMap;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace core_generic_device_settings_service_test {

// A headset-like model with every group of operations. It writes what it is asked into `calls`
// and answers from its documents so that a test sees which model answered and with what.
class TestHeadset final : public devices::Device {
 public:
  explicit TestHeadset(std::string tag) : tag_(std::move(tag)) {}

  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view undeployed) override {
    Note("config " + std::string(settings) + " | " + std::string(undeployed));
    if (settings == "bad") return base::Fail("settings unreadable");
    return PropertyMap{
        {gds::PropertyEQTwoFourGhz, gds::EqualizerName{gds::EQTypeEQName, std::string(settings)}},
        {gds::PropertyAudioPath, gds::AudioPath{gds::AudioPathTypeRead, "from config", {}}},
    };
  }
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override {
    Note(tag_ + " connect " + std::to_string(productId));
    if (productId == 0) return base::Fail("no product");
    return Status(gds::ConnectionStatusConnected);
  }
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                     bool fully) override {
    Note(tag_ + " disconnect " + std::to_string(productId) + (fully ? " fully" : ""));
    return Status(gds::ConnectionStatusNotConnected);
  }
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) override {
    Note(tag_ + " event");
    if (event.contains("broken")) return base::Fail("event unreadable");
    return Status(gds::ConnectionStatusUnknown);
  }
  base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(const PropertyMap& properties,
                                                                                    std::string_view,
                                                                                    std::string_view) override {
    gds::EQSetPreset preset;
    if (auto it = properties.find(gds::PropertyEQTwoFourGhz); it != properties.end()) {
      if (auto read = gds::DecodePropertyValue(it->second, preset); !read) return base::Fail(read.error());
    }
    if (preset.EQType != gds::EQTypeEQSetPresetWrite)
      return base::Fail(base::Errorf("EQ write type should be %s, got %s", gds::EQTypeEQSetPresetWrite, preset.EQType));
    return ConfigSettingsChanges{{{"eqPreset", preset.ID}}, {{"schema", 2}}};
  }
  base::Result<JSONMap> ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap& properties,
                                                                      const JSONMap&) override {
    gds::HeadphoneOut out;
    if (auto it = properties.find(gds::PropertyHeadphoneOut); it != properties.end()) {
      if (auto read = gds::DecodePropertyValue(it->second, out); !read) return base::Fail(read.error());
    }
    if (!out.Mute) return base::Fail("nothing to change");
    return JSONMap{{"mute", *out.Mute}};
  }
  base::Result<PropertyMap> ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap& global) override {
    Note("global " + std::to_string(global.size()));
    if (global.contains("broken")) return base::Fail("global unreadable");
    return PropertyMap{
        {gds::PropertyAudioPath, gds::AudioPath{gds::AudioPathTypeRead, "from global", {}}},
        {gds::PropertyHeadphoneOut, gds::HeadphoneOut{gds::HeadphoneOutTypeRead, false, 10.0, 1, 0, 100}},
    };
  }
  PropertyMap GetCachedStatusProperties() override { return Status(tag_); }
  std::vector<gds::GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override {
    return {gds::PropertyEQTwoFourGhz, gds::PropertyAudioPath, gds::PropertyHeadphoneOut};
  }
  std::vector<gds::GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override {
    return {gds::PropertyWirelessConnection};
  }
  std::map<gds::GenericDeviceProperty, gds::PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override {
    return {{gds::PropertyEQTwoFourGhz, gds::ConfigSettingsStorage},
            {gds::PropertyHeadphoneOut, gds::GlobalDeviceSettingsStorage},
            {gds::PropertyAudioPath, gds::GlobalDeviceSettingsStorage}};
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  static PropertyMap Status(const std::string& link) {
    return {{gds::PropertyWirelessConnection,
             gds::TwoFourBTWiredStatus{gds::WirelessConnectionTypeTwoFourBTWired, link, "", ""}}};
  }
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  std::string tag_;
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

// A model with no properties at all, made only of the defaults; NoConfigProperties overlaps both
// NoReadableProperties and NoWritableProperties and must share their parts.
class TestKeyboard final : public devices::NoReadableProperties,
                           public devices::NoWritableProperties,
                           public devices::NoConfigProperties,
                           public devices::NoStatusProperties {};

class GenericDeviceDispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    registry_.RegisterDevice("test_dongle", headset_);
    registry_.RegisterDevice("test_keyboard", std::make_shared<TestKeyboard>());
    registry_.RegisterRedirect("test_case", "test_dongle");
  }

  devices::Registry registry_;
  std::shared_ptr<TestHeadset> headset_ = std::make_shared<TestHeadset>("dongle");
  service service_{registry_};
};

TEST_F(GenericDeviceDispatchTest, Redirects) {
  EXPECT_EQ(service_.GetRedirectedDeviceName("test_case"), "test_dongle");
  EXPECT_EQ(service_.GetRedirectedDeviceName("test_dongle"), "test_dongle");
  EXPECT_EQ(service_.GetRedirectedDeviceName("unknown_device"), "unknown_device");

  // The three status conversions follow the redirect; the cached status does not.
  ASSERT_TRUE(service_.ConvertDeviceConnectionToStatusGenericDeviceProperties("test_case", 7));
  ASSERT_TRUE(service_.ConvertDeviceDisconnectionToStatusGenericDeviceProperties("test_case", 7, true));
  auto event = service_.ConvertDeviceEventToStatusGenericDeviceProperties("test_case", {{"battery", 5}});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->at(gds::PropertyWirelessConnection),
            gds::GenericDevicePropertyValue(gds::TwoFourBTWiredStatus{"twoFour_bt_wired", "unknown", "", ""}));
  EXPECT_THAT(headset_->Calls(), ElementsAre("dongle connect 7", "dongle disconnect 7 fully", "dongle event"));
  EXPECT_THAT(service_.GetCurrentStatusGenericDeviceProperties("test_case"), IsEmpty());
  EXPECT_EQ(service_.GetCurrentStatusGenericDeviceProperties("test_dongle").size(), 1u);

  // Only status conversions redirect: the other look-ups take the name as it stands.
  EXPECT_THAT(service_.GetSupportedWritableGenericDeviceProperties("test_case"), IsEmpty());
  auto props = service_.GetGenericDeviceProperties("test_case", "{}", "{}", JSONMap{});
  ASSERT_TRUE(props);
  EXPECT_THAT(*props, IsEmpty());

  // A later registration under a name replaces the earlier one.
  auto other = std::make_shared<TestHeadset>("other");
  registry_.RegisterDevice("test_dongle", other);
  ASSERT_TRUE(service_.ConvertDeviceConnectionToStatusGenericDeviceProperties("test_case", 8));
  EXPECT_THAT(other->Calls(), ElementsAre("other connect 8"));
}

TEST_F(GenericDeviceDispatchTest, GetGenericDeviceProperties) {
  struct Case {
    const char* name;
    std::string settings, undeployed;
    std::optional<JSONMap> global;
    std::vector<std::string> calls;
    std::map<std::string, std::string> audioPathOrEQ;  // property -> AudioPath.Current or EQ name
  };
  const std::vector<Case> cases = {
      {"nothing stored: the model is not asked", "", "", std::nullopt, {}, {}},
      {"undeployed settings alone suffice", "", R"({"schema":1})", std::nullopt,
       {R"(config  | {"schema":1})"},
       {{gds::PropertyEQTwoFourGhz, ""}, {gds::PropertyAudioPath, "from config"}}},
      {"an empty global map is present", "", "", JSONMap{}, {"global 0"},
       {{gds::PropertyAudioPath, "from global"}, {gds::PropertyHeadphoneOut, ""}}},
      {"global values win", "S", "", JSONMap{{"mute", false}}, {"config S | ", "global 1"},
       {{gds::PropertyEQTwoFourGhz, "S"}, {gds::PropertyAudioPath, "from global"}, {gds::PropertyHeadphoneOut, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto headset = std::make_shared<TestHeadset>("dongle");
    registry_.RegisterDevice("test_dongle", headset);
    auto props = service_.GetGenericDeviceProperties("test_dongle", c.settings, c.undeployed, c.global);
    ASSERT_TRUE(props) << props.error().Text();
    EXPECT_EQ(headset->Calls(), c.calls);
    std::map<std::string, std::string> got;
    for (const auto& [property, value] : *props) {
      if (auto* path = std::get_if<gds::AudioPath>(&value.AsVariant())) got[property] = path->Current;
      else if (auto* eq = std::get_if<gds::EqualizerName>(&value.AsVariant())) got[property] = eq->Name;
      else got[property] = "";
    }
    EXPECT_EQ(got, c.audioPathOrEQ);
  }
}

TEST_F(GenericDeviceDispatchTest, ModelErrorsAreWrappedByReadsAndWritesOnly) {
  struct Case {
    const char* name;
    base::Status result;
    std::string text;
    std::string causeText;  // empty: the model's error passed unchanged
  };
  auto status = [](auto r) -> base::Status {
    if (r) return {};
    return base::Fail(r.error());
  };
  const std::vector<Case> cases = {
      {"config read", status(service_.GetGenericDeviceProperties("test_dongle", "bad", "", JSONMap{})),
       "Error converting config settings to generic properties: settings unreadable", "settings unreadable"},
      {"global read", status(service_.GetGenericDeviceProperties("test_dongle", "", "", JSONMap{{"broken", 1}})),
       "Error converting global settings to generic properties: global unreadable", "global unreadable"},
      {"config write",
       status(service_.ConvertConfigSettingsFromGenericProperties(
           "test_dongle", {{gds::PropertyEQTwoFourGhz, nlohmann::json{{"type", "eq_name"}}}}, "{}", "{}")),
       "Error converting config settings: EQ write type should be eq_set_preset_write, got eq_name",
       "EQ write type should be eq_set_preset_write, got eq_name"},
      {"global write", status(service_.ConvertGlobalDeviceSettingsFromGenericProperties("test_dongle", {}, {})),
       "Error converting global device settings: nothing to change", "nothing to change"},
      {"connection", status(service_.ConvertDeviceConnectionToStatusGenericDeviceProperties("test_case", 0)),
       "no product", ""},
      {"event", status(service_.ConvertDeviceEventToStatusGenericDeviceProperties("test_dongle", {{"broken", true}})),
       "event unreadable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().Text(), c.text);
    if (c.causeText.empty()) {
      EXPECT_EQ(c.result.error().Cause(), nullptr);
    } else {
      ASSERT_NE(c.result.error().Cause(), nullptr);
      EXPECT_EQ(c.result.error().Cause()->Text(), c.causeText);
    }
  }
}

TEST_F(GenericDeviceDispatchTest, WritesDecodeGenericValues) {
  auto config = service_.ConvertConfigSettingsFromGenericProperties(
      "test_dongle", {{gds::PropertyEQTwoFourGhz, nlohmann::json{{"type", "eq_set_preset_write"}, {"id", "p-3"}}}}, "{}",
      "");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(*config, (ConfigSettingsChanges{{{"eqPreset", "p-3"}}, {{"schema", 2}}}));

  auto global = service_.ConvertGlobalDeviceSettingsFromGenericProperties(
      "test_dongle", {{gds::PropertyHeadphoneOut, gds::HeadphoneOut{gds::HeadphoneOutTypeWrite, false, {}, {}, {}, {}}}},
      {{"mute", true}});
  ASSERT_TRUE(global) << global.error().Text();
  EXPECT_EQ(*global, (JSONMap{{"mute", false}}));
}

TEST_F(GenericDeviceDispatchTest, SupportedLists) {
  EXPECT_THAT(service_.GetSupportedWritableGenericDeviceProperties("test_dongle"),
              UnorderedElementsAre(gds::PropertyAudioPath, gds::PropertyHeadphoneOut, gds::PropertyEQTwoFourGhz));
  EXPECT_EQ(service_.GetSupportedWritableGenericDevicePropertyMetadata("test_dongle").at(gds::PropertyEQTwoFourGhz),
            gds::ConfigSettingsStorage);
  EXPECT_THAT(service_.GetSupportedReadableGenericDeviceProperties("test_dongle"),
              ElementsAre(gds::PropertyEQTwoFourGhz, gds::PropertyAudioPath, gds::PropertyHeadphoneOut));
  EXPECT_THAT(service_.GetSupportedStatusGenericDeviceProperties("test_dongle"),
              ElementsAre(gds::PropertyWirelessConnection));
}

// A model of defaults only and a name without a model answer every operation empty, without
// an error.
TEST_F(GenericDeviceDispatchTest, DefaultsAndUnknownNamesAnswerEmpty) {
  for (const char* name : {"test_keyboard", "unknown_device"}) {
    SCOPED_TRACE(name);
    auto props = service_.GetGenericDeviceProperties(name, R"({"a":1})", R"({"b":2})", JSONMap{{"c", 3}});
    ASSERT_TRUE(props);
    EXPECT_THAT(*props, IsEmpty());
    EXPECT_THAT(service_.GetSupportedReadableGenericDeviceProperties(name), IsEmpty());
    EXPECT_THAT(service_.GetSupportedWritableGenericDevicePropertyMetadata(name), IsEmpty());
    EXPECT_THAT(service_.GetSupportedWritableGenericDeviceProperties(name), IsEmpty());
    EXPECT_THAT(service_.GetSupportedStatusGenericDeviceProperties(name), IsEmpty());
    const PropertyMap write{{gds::PropertyCPI, nlohmann::json{{"type", "single_cpi_write_current"}}}};
    auto config = service_.ConvertConfigSettingsFromGenericProperties(name, write, "{}", "{}");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, ConfigSettingsChanges{});
    auto global = service_.ConvertGlobalDeviceSettingsFromGenericProperties(name, write, {{"c", 3}});
    ASSERT_TRUE(global);
    EXPECT_THAT(*global, IsEmpty());
    EXPECT_THAT(service_.GetCurrentStatusGenericDeviceProperties(name), IsEmpty());
    auto event = service_.ConvertDeviceEventToStatusGenericDeviceProperties(name, {{"battery", 5}});
    auto connect = service_.ConvertDeviceConnectionToStatusGenericDeviceProperties(name, 1);
    auto disconnect = service_.ConvertDeviceDisconnectionToStatusGenericDeviceProperties(name, 1, true);
    ASSERT_TRUE(event && connect && disconnect);
    EXPECT_THAT(*event, IsEmpty());
    EXPECT_THAT(*connect, IsEmpty());
    EXPECT_THAT(*disconnect, IsEmpty());
  }
}

// Models register while other tasks already dispatch: every registration lands and every
// look-up sees either no model or a whole one.
TEST(GenericDeviceRegistry, RegistrationWhileDispatching) {
  devices::Registry registry;
  const service dispatch(registry);
  auto model = std::make_shared<TestKeyboard>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "model_" + std::to_string(t) + "_" + std::to_string(i);
        registry.RegisterDevice(name, model);
        registry.RegisterRedirect(name + "_case", name);
        auto status = dispatch.ConvertDeviceConnectionToStatusGenericDeviceProperties("model_0_0_case", 1);
        EXPECT_TRUE(status && status->empty());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 200; ++i) {
      const std::string name = "model_" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(registry.Find(dispatch.GetRedirectedDeviceName(name + "_case")), model) << name;
    }
  }
}

}  // namespace core_generic_device_settings_service_test
