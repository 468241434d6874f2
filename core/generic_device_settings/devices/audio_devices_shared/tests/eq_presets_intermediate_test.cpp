/*
 * Checks the preset conversion service against an in-memory store, without a database. The fixture
 * fills the fake with two game presets and one custom preset, and the service under test shares
 * that same fake, so a test can read the fake's call log after calling the service. Look-ups by
 * name and by id are expected to give equal results, and each failure is compared by its full
 * text, including the prefix put before the store's own error.
 */
#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/base/strings.h"

namespace core::generic_device_settings::devices::audio_devices_shared {
namespace eq_presets_intermediate_test {

namespace gds = ::generic_device_settings;

// Presets by id; look-ups by name ignore ASCII case, as the store does. Records every call.
class FakePresets final : public DeviceGameEqPresetsService {
 public:
  std::map<std::string, domains::GameEQPreset> games;
  std::map<std::string, domains::CustomEQPreset> customs;
  std::vector<std::string> calls;

  // Device, type and mode are ignored here and in the game look-up, so the device and mode numbers
  // the tests pass do not affect what is found.
  base::Result<domains::CustomEQPreset> GetCustomEQPreset(std::int64_t, std::string_view name, std::int64_t,
                                                          std::int64_t) override {
    calls.push_back("GetCustomEQPreset");
    for (const auto& [id, p] : customs) {
      if (base::strings::EqualFold(p.DisplayName, name)) return p;
    }
    return base::Fail("No matching custom EQ preset found");
  }
  base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view id) override {
    calls.push_back("GetCustomEqPresetDataFromID");
    if (auto it = customs.find(std::string(id)); it != customs.end()) return it->second;
    return base::Fail("sql: no rows in result set");
  }
  // The type comes from the stored record, not from the map that holds it, which lets a preset in
  // `games` report a type that is neither game nor custom.
  base::Result<std::int64_t> GetEqPresetTypeFromID(std::string_view id) override {
    calls.push_back("GetEqPresetTypeFromID");
    if (games.contains(std::string(id))) return games.at(std::string(id)).PresetType;
    if (customs.contains(std::string(id))) return customs.at(std::string(id)).PresetType;
    return base::Fail("sql: no rows in result set");
  }
  base::Result<domains::GameEQPreset> GetGameEQPreset(std::int64_t, std::string_view name, std::int64_t,
                                                      std::int64_t) override {
    calls.push_back("GetGameEQPreset");
    for (const auto& [id, p] : games) {
      if (base::strings::EqualFold(p.DisplayName, name)) return p;
    }
    return base::Fail("No matching game EQ preset found");
  }
  base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view id) override {
    calls.push_back("GetGameEqPresetDataFromID");
    if (auto it = games.find(std::string(id)); it != games.end()) return it->second;
    return base::Fail("No matching game EQ preset found");
  }
  // The match is exact, case included: "lowPass" gives 2 and anything else, "LowPass" too, gives
  // 1.
  std::int64_t MapFilterTypeToInt(std::string_view name) override { return name == "lowPass" ? 2 : 1; }
  std::string MapFilterTypeToString(std::int64_t code) override {
    calls.push_back("map " + std::to_string(code));
    return code == 2 ? "lowPass" : "peakingEQ";
  }
};

class EqPresetsIntermediate : public ::testing::Test {
 protected:
  void SetUp() override {
    domains::GameEQPreset arena;
    arena.Id = "game";
    arena.DisplayName = "Arena";
    // Stored game bands run enabled, frequency, gain, Q, type, while the converted band runs
    // enabled, Q, frequency, gain, type. The values differ from one another so that a swapped
    // field shows up.
    arena.EqData.Band1 = {true, 100, -3.5, 0.7, "bandPass"};  // a name outside the table stays
    arena.EqData.Band10 = {false, 16000, 2, 1.4, "lowPass"};
    arena.Metadata = {"virtual", "ARN", 3};
    presets->games["game"] = arena;

    domains::CustomEQPreset mine;
    mine.Id = "custom";
    mine.DisplayName = "Mine";
    // Set only so that a conversion copying the alias into the metadata would be caught.
    mine.AliasName = "MN";
    mine.PresetType = 1;
    // Custom bands hold integers for the flag and the type: enabled, code, frequency, gain, Q. Any
    // non-zero flag must read as enabled, and the fake maps code 9 to "peakingEQ".
    mine.EqData.Band1 = {5, 9, 250, 4, 0.5};  // enabled 5, code 9
    mine.EqData.Band2 = {0, 2, 500, -1, 2};
    presets->customs["custom"] = mine;

    // Its type look-up succeeds with 4, so the refusal has to come from the service and not from
    // the store.
    domains::GameEQPreset odd;
    odd.Id = "odd";
    odd.PresetType = 4;
    presets->games["odd"] = odd;
  }
  // Must stay declared before `service`, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<FakePresets> presets = std::make_shared<FakePresets>();
  std::shared_ptr<eqPresetsIntermediateService> service = NewEqPresetsIntermediateService(presets);
};

TEST_F(EqPresetsIntermediate, GamePresetsKeepTheirFiltersAndMetadata) {
  // The name is asked for in capitals, yet the result must carry the stored spelling "Arena".
  auto byName = service->GetEQPresetAsParametricEQ(7, "ARENA", 0, 3);
  ASSERT_TRUE(byName) << byName.error().Text();
  auto byId = service->GetEQPresetAsParametricEQByID("game");
  ASSERT_TRUE(byId);
  for (const auto* eq : {&*byName, &*byId}) {
    EXPECT_EQ(eq->EQType, "parametric_eq");
    EXPECT_EQ(eq->Name, "Arena");
    EXPECT_EQ(eq->Data.Filter1, (gds::ParametricEQBand{true, 0.7, 100, -3.5, "bandPass"}));
    EXPECT_EQ(eq->Data.Filter10, (gds::ParametricEQBand{false, 1.4, 16000, 2, "lowPass"}));
    EXPECT_EQ(eq->Metadata, (gds::ParametricEQMetadata{"virtual", "ARN", 3, true}));
  }
  EXPECT_EQ(std::count(presets->calls.begin(), presets->calls.end(), "map 0"), 0) << "game names are not mapped";
}

TEST_F(EqPresetsIntermediate, CustomPresetsMapTheirCodesAndCarryNoMetadata) {
  auto byName = service->GetEQPresetAsParametricEQ(7, "mine", 1, 3);
  ASSERT_TRUE(byName) << byName.error().Text();
  auto byId = service->GetEQPresetAsParametricEQByID("custom");
  ASSERT_TRUE(byId);
  for (const auto* eq : {&*byName, &*byId}) {
    EXPECT_EQ(eq->Name, "Mine");
    EXPECT_EQ(eq->Data.Filter1, (gds::ParametricEQBand{true, 0.5, 250, 4, "peakingEQ"}));
    EXPECT_EQ(eq->Data.Filter2, (gds::ParametricEQBand{false, 2, 500, -1, "lowPass"}));
    // Band 3 was never filled in, but its code still goes through the mapping, where every code
    // except 2 becomes "peakingEQ".
    EXPECT_EQ(eq->Data.Filter3.FilterType, "peakingEQ");
    EXPECT_EQ(eq->Metadata, gds::ParametricEQMetadata{}) << "no short name from the alias, not the maker's";
  }
}

TEST_F(EqPresetsIntermediate, Failures) {
  struct Case {
    const char* what;
    std::function<base::Status()> call;
    std::string text;
  };
  // Drops the value type, so calls returning different results fit one table; a call that succeeds
  // becomes an empty status and fails the assertion below.
  auto status = [](auto r) -> base::Status {
    if (r) return {};
    return base::Fail(r.error());
  };
  // "Arena" exists only as a game preset, so asking for it as type 1 also shows that the service
  // does not fall back to the other kind.
  const Case cases[] = {
      {"game by name", [&] { return status(service->GetEQPresetAsParametricEQ(1, "Nothing", 0, 3)); },
       "Error fetching game EQ preset: No matching game EQ preset found"},
      {"custom by name", [&] { return status(service->GetEQPresetAsParametricEQ(1, "Arena", 1, 3)); },
       "Error fetching custom EQ preset: No matching custom EQ preset found"},
      {"type 2 by name", [&] { return status(service->GetEQPresetAsParametricEQ(1, "Arena", 2, 3)); },
       "Unknown preset type: 2"},
      {"unknown id", [&] { return status(service->GetEQPresetAsParametricEQByID("none")); },
       "Error fetching EQ preset type: sql: no rows in result set"},
      {"stored type 4", [&] { return status(service->GetEQPresetAsParametricEQByID("odd")); }, "Unknown preset type: 4"},
      {"display name of a custom preset", [&] { return status(service->GetEQPresetDisplayNameByID("custom")); },
       "Unknown preset type: 1"},
      {"display name of an unknown id", [&] { return status(service->GetEQPresetDisplayNameByID("none")); },
       "Error fetching EQ preset type: sql: no rows in result set"},
  };
  for (const auto& c : cases) {
    presets->calls.clear();
    auto st = c.call();
    // Ends the whole test on an unexpected success, because the next line reads the error, which
    // exists only on failure.
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().Text(), c.text) << c.what;
  }
  // Empties the log again so that it can hold only what the next call causes.
  presets->calls.clear();
  (void)service->GetEQPresetAsParametricEQ(1, "Arena", 2, 3);
  EXPECT_TRUE(presets->calls.empty()) << "an unknown type asks nothing";
}

TEST_F(EqPresetsIntermediate, DisplayNameOfAGamePresetAndTheFilterMappingPassThrough) {
  auto name = service->GetEQPresetDisplayNameByID("game");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, (gds::EqualizerName{"eq_name", "Arena"}));
  EXPECT_EQ(service->MapFilterTypeToString(2), "lowPass");
  EXPECT_EQ(service->MapFilterTypeToInt("lowPass"), 2);
  // The result 1 shows that the service hands the name on as written, without folding its case
  // first.
  EXPECT_EQ(service->MapFilterTypeToInt("LowPass"), 1);
}

}  // namespace eq_presets_intermediate_test
}  // namespace core::generic_device_settings::devices::audio_devices_shared
