#include "core/generic_device_settings/devices/headsets/legacy_eq.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "lib/base/strings.h"

namespace core::generic_device_settings::devices::headsets {
namespace legacy_eq_test {

namespace gds = ::generic_device_settings;

// Display names of the maker's presets by id; any other id is a custom preset, which has none.
class FakeNames final : public audio_devices_shared::eqIntermediateService {
 public:
  // Left empty, every lookup by id fails; a test that writes presets must fill it first.
  std::map<std::string, std::string> names;
  base::Result<gds::ParametricEQ> GetEQPresetAsParametricEQ(std::int64_t, std::string_view, audio_devices_shared::PresetType,
                                                           audio_devices_shared::SupportedModes) override {
    return base::Fail("unused");
  }
  base::Result<gds::ParametricEQ> GetEQPresetAsParametricEQByID(std::string_view) override { return base::Fail("unused"); }
  base::Result<gds::EqualizerName> GetEQPresetDisplayNameByID(std::string_view id) override {
    if (auto it = names.find(std::string(id)); it != names.end()) return gds::EqualizerName{"eq_name", it->second};
    return base::Fail("Unknown preset type: 1");
  }
  std::int64_t MapFilterTypeToInt(std::string_view) override { return 1; }
  std::string MapFilterTypeToString(std::int64_t) override { return "peakingEQ"; }
};

TEST(LegacyEQ, TheNameTableHasNineteenDistinctNames) {
  const auto& names = legacyEQPresetNames();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names.begin()->first, 0);
  // Nineteen distinct integer keys running from 0 to 18 leave no gap, so these three checks
  // together prove that each number in the range has a name.
  EXPECT_EQ(names.rbegin()->first, 18);
  std::set<std::string> folded;
  // Writing matches names without regard to case, so two entries that differ only in case would
  // make the chosen number ambiguous.
  for (const auto& [n, name] : names) folded.insert(base::strings::ToUpper(name));
  EXPECT_EQ(folded.size(), 19u);
}

TEST(LegacyEQ, ReadingTheSelectedPreset) {
  halvernGLegacyEQHeadset<> headset(std::make_shared<FakeNames>());
  // A missing preset object reads as number 0, which is "Flat". Keys match in any case, and
  // unrelated keys such as "other" are ignored.
  const std::pair<std::string, std::string> found[] = {
      {R"({"selected_eq_preset":{"id":1}})", "Bass"},
      {R"({"selected_eq_preset":{"id":18},"other":[1]})", "Rocket League"},
      {R"({"volume":3})", "Flat"},
      {R"({"SELECTED_EQ_PRESET":{"ID":6}})", "Baldur's Gate 3"},
  };
  for (const auto& [settings, name] : found) {
    // The fake holds no names here, so the expected name can only come from the number table.
    auto props = headset.UnmarshalConfigAndSetGenericDeviceProperties(settings);
    ASSERT_TRUE(props) << settings << ": " << props.error().Text();
    EXPECT_EQ(*props, (PropertyMap{{"eq_twoFourGhz", gds::EqualizerName{"eq_name", name}}})) << settings;
  }
  // Empty text is a parse error and does not fall back to "Flat". The ids 19 and -1 lie just
  // outside the table's 0 to 18, one on each side.
  const std::pair<std::string, std::string> failed[] = {
      {"", "Error in UnmarshalConfigAndSetGenericDeviceProperties: unexpected end of JSON input"},
      {R"({"selected_eq_preset":{"id":"1"}})",
       "Error in UnmarshalConfigAndSetGenericDeviceProperties: json: cannot unmarshal string into Go struct field "
       "id.selected_eq_preset.id of type int64"},
      {R"({"selected_eq_preset":{"id":19}})", "EQ preset ID 19 not found"},
      {R"({"selected_eq_preset":{"id":-1}})", "EQ preset ID -1 not found"},
  };
  for (const auto& [settings, text] : failed) {
    auto props = headset.UnmarshalConfigAndSetGenericDeviceProperties(settings);
    ASSERT_FALSE(props) << settings;
    EXPECT_EQ(props.error().Text(), text);
  }
}

TEST(LegacyEQ, WritingAPresetSelectsItsNumber) {
  auto names = std::make_shared<FakeNames>();
  names->names = {{"rl", "ROCKET league"}, {"new", "Star \"Wars\""}, {"flat", "Flat"}};
  halvernGLegacyEQHeadset<> headset(names);
  auto write = [&](gds::GenericDevicePropertyValue v) {
    return headset.GetLegacyEQSettingsFromGenericDeviceProperties({{"eq_twoFourGhz", std::move(v)}});
  };
  // The id "rl" gives the display name "ROCKET league", which matches the table's "Rocket League"
  // despite the case, so 18 is written.
  auto rl = write(gds::EQSetPreset{"eq_set_preset_write", "rl"});
  ASSERT_TRUE(rl) << rl.error().Text();
  EXPECT_EQ(*rl, (JSONMap{{"selected_eq_preset", nlohmann::json{{"id", 18}}}}));
  // The same request as plain JSON must work like the typed value. Number 0 is written out
  // explicitly, although reading would also assume it when absent.
  auto flat = write(nlohmann::json{{"type", "eq_set_preset_write"}, {"id", "flat"}});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->at("selected_eq_preset").at("id"), 0);

  // Each row stops for a different reason: a display name the table lacks, an id without a display
  // name, a value of the wrong type, and JSON whose id is a number. The quotes inside the first
  // name must come out escaped in the message.
  const std::pair<gds::GenericDevicePropertyValue, std::string> failures[] = {
      {gds::EQSetPreset{"eq_set_preset_write", "new"}, R"(Selected EQ preset name not found {"eq_name" "Star \"Wars\""})"},
      {gds::EQSetPreset{"eq_set_preset_write", "custom"}, "Error getting EQ preset: Unknown preset type: 1"},
      {gds::EqualizerName{"eq_name", "Flat"}, "EQ write type should be eq_set_preset_write, got eq_name"},
      {nlohmann::json{{"id", 3}},
       "Error unmarshaling EQ set preset write: json: cannot unmarshal number into Go struct field EQSetPreset.id of "
       "type string"},
  };
  for (const auto& [value, text] : failures) {
    auto r = write(value);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Text(), text);
  }
  auto missing = headset.GetLegacyEQSettingsFromGenericDeviceProperties({});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "Error getting EQ generic device settings");
}

}  // namespace legacy_eq_test
}  // namespace core::generic_device_settings::devices::headsets
