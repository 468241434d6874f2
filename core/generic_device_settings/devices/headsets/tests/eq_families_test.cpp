/*
 * Exercises how the headset families with a ten-band EQ read it from a settings document, write it
 * back, and fail. A read goes through UnmarshalConfigAndFetchPrimaryEQ, which asks the EQ service
 * for a preset by name and type and falls back to the document's own bands when nothing matches. A
 * write starts from a preset id in FetchParametricEQForSetPreset, and the convert functions turn
 * the resolved EQ into a family's setting record. The tests share no state: googletest builds a
 * new fixture, and so a new FakeEqService with its look-up count at zero, for each of them.
 */
#include "core/generic_device_settings/devices/headsets/eq_families.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/generic_device_settings/devices/headsets/tests/fake_eq_service.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::headsets {
namespace eq_families_test {

namespace gds = ::generic_device_settings;
using audio_devices_shared::ErrEqIsNotAPreset;
using audio_devices_shared::SupportedModes;
using testing::FakeEqService;

// The short name "STORED" and the highPass band mark a result as coming from the service: a
// fallback built from the bands in these tests' documents would carry neither.
gds::ParametricEQ Stored(const std::string& name, bool maker) {
  gds::ParametricEQ eq{"parametric_eq", name, {}, {"", maker ? "STORED" : "", 0, maker}};
  eq.Data.Filter1 = {true, 1, 1000, 6, "highPass"};
  return eq;
}

// The argument is raw JSON, so a caller can pass "null" or a broken value as well as an object.
// The extra "other" key shows that a read passes over keys it has no field for.
std::string Settings(const std::string& primary) { return R"({"other":{"x":1},"parametric_eq":)" + primary + "}"; }

class EqFamilies : public ::testing::Test {
 protected:
  // Headsets get this same object, so a test can change the presets between two reads and count
  // the look-ups that reached the service.
  std::shared_ptr<FakeEqService> svc = std::make_shared<FakeEqService>();
};

// The service holds no presets here, so its look-ups fail and the expected values come from the
// document alone.
TEST_F(EqFamilies, PrimaryEQFromSettingsPerFamily) {
  struct Case {
    const char* what;
    std::string primary;
    gds::ParametricEQ want;  // the fallback: nothing stored matches
  };
  // Expected from the bands below: enabled 2 reads as true because any of 1 and 2 counts as on,
  // code 4 becomes "lowShelving", and the codes 0 and 7, outside 1 to 6, become "peakingEQ".
  gds::ParametricEQ enabled2{"parametric_eq", "Mine", {}, {"", "", 0, false}};
  enabled2.Data.Filter1 = {true, 0.5, 31.5, -12.25, "lowShelving"};
  enabled2.Data.Filter2 = {false, 0, 20000, 1e-9, "peakingEQ"};
  enabled2.Data.Filter3 = {true, 2, 100, 0, "peakingEQ"};
  // Bands 4 to 10 are absent from the document: they stay zero, and their filter code 0 also maps
  // to "peakingEQ".
  for (auto* f : {&enabled2.Data.Filter4, &enabled2.Data.Filter5, &enabled2.Data.Filter6, &enabled2.Data.Filter7,
                  &enabled2.Data.Filter8, &enabled2.Data.Filter9, &enabled2.Data.Filter10}) {
    f->FilterType = "peakingEQ";
  }
  // A null EQ leaves the record at its defaults. Preset type 0 means a maker's preset, hence the
  // true flag beside an empty name.
  gds::ParametricEQ empty{"parametric_eq", "", {}, {"", "", 0, true}};
  for (auto* f : {&empty.Data.Filter1, &empty.Data.Filter2, &empty.Data.Filter3, &empty.Data.Filter4,
                  &empty.Data.Filter5, &empty.Data.Filter6, &empty.Data.Filter7, &empty.Data.Filter8,
                  &empty.Data.Filter9, &empty.Data.Filter10}) {
    f->FilterType = "peakingEQ";
  }
  // Only type 0 sets the maker's flag, so type 7 clears it. The service's refusal of the type
  // leads to the fallback and not to a failed read.
  gds::ParametricEQ type7 = empty;
  type7.Name = "Odd";
  type7.Metadata.IsKelvaraPreset = false;
  const std::string bands =
      R"({"eq_band_1":{"enabled":2,"q_factor":0.5,"frequency":31.5,"gain":-12.25,"filter_type":4},)"
      R"("eq_band_2":{"enabled":0,"q_factor":0,"frequency":20000,"gain":1e-9,"filter_type":0},)"
      R"("eq_band_3":{"enabled":1,"q_factor":2,"frequency":100,"gain":0,"filter_type":7}})";
  const Case cases[] = {
      {"custom with enabled 2, codes 0 and 7", R"({"name":"Mine","preset_type":1,"eq_data":)" + bands + "}", enabled2},
      {"no primary EQ", "null", empty},
      {"preset type 7 is refused by the service", R"({"name":"Odd","preset_type":7})", type7},
  };
  for (const auto& c : cases) {
    // The headset types differ by family, so the lambda is generic. An ASSERT inside it returns
    // from the lambda only, and the remaining families are still checked.
    auto check = [&](auto headset, const char* family) {
      auto read = headset.UnmarshalConfigAndFetchPrimaryEQ(Settings(c.primary));
      // Error is a result, not a flag for failure: it tests true when the read succeeded, and
      // error() holds the reason when it did not.
      ASSERT_TRUE(read.Error) << family << " " << c.what << ": " << read.Error.error().Text();
      ASSERT_EQ(read.Properties.size(), 1u);
      EXPECT_EQ(read.Properties.at("eq_twoFourGhz"), gds::GenericDevicePropertyValue(c.want)) << family << " " << c.what;
    };
    check(familyHeadset<halvernB1TxConfigData>(5, svc, 3), "B1");
    check(familyHeadset<halvernC1TxConfigData>(5, svc, 3), "C1");
    check(familyHeadset<halvernD1TxConfigData>(5, svc, 3), "D1");
    check(familyHeadset<pipwickDongleConfigData>(5, svc, 3), "pipwick");
  }
}

// The A1 family keeps the short name as an array of six byte values, with zeros after a shorter
// name.
TEST_F(EqFamilies, A1AliasBytesBothWays) {
  struct Case {
    std::string alias;
    std::string shortName;
  };
  // A zero after the first character ends the name, so 65,66,0,0,0,0 gives "AB", but a zero in
  // first place keeps all six bytes. That string needs its explicit length, since a plain literal
  // would stop at the zero. A one-element array leaves the other bytes zero.
  const Case reads[] = {
      {"[65,66,0,0,0,0]", "AB"},
      {"[65,66,67,68,69,70]", "ABCDEF"},
      {"[0,66,0,0,0,0]", std::string("\0B\0\0\0\0", 6)},
      {"[65]", "A"},
  };
  for (const auto& c : reads) {
    familyHeadset<halvernA1TxConfigData> headset(5, svc, 3);
    auto read = headset.UnmarshalConfigAndFetchPrimaryEQ(Settings(R"({"name":"X","alias_name":)" + c.alias + "}"));
    ASSERT_TRUE(read.Error) << c.alias;
    auto eq = std::get<gds::ParametricEQ>(read.Properties.at("eq_twoFourGhz"));
    EXPECT_EQ(eq.Metadata.ShortName, c.shortName) << c.alias;
  }
  // Writing cuts by bytes, not characters: "ABCDEFGH" keeps six letters, while "éééé", eight bytes
  // in UTF-8, keeps three.
  const Case writes[] = {{"[65,66,67,68,69,70]", "ABCDEFGH"}, {"[65,66,0,0,0,0]", "AB"}, {"[195,169,195,169,195,169]", "éééé"}};
  for (const auto& c : writes) {
    gds::ParametricEQ eq{"parametric_eq", "N", {}, {"", c.shortName, 0, true}};
    auto setting = convertHalvernA1TxParametricEQToDrevonEQ(*svc, eq);
    auto text = base::JsonMarshal(setting);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("alias_name":)" + c.alias), std::string::npos) << *text;
  }
  // 300 does not fit in a byte, so decoding fails as a whole and no property is returned.
  familyHeadset<halvernA1TxConfigData> headset(5, svc, 3);
  auto bad = headset.UnmarshalConfigAndFetchPrimaryEQ(Settings(R"({"alias_name":[300,0,0,0,0,0]})"));
  ASSERT_FALSE(bad.Error);
  EXPECT_TRUE(bad.Error.error().Text().starts_with("Error unmarshaling settings: ")) << bad.Error.error().Text();
  EXPECT_TRUE(bad.Properties.empty());
}

TEST_F(EqFamilies, GenericEQToSettingsAndBack) {
  gds::ParametricEQ eq{"ignored", "Loud", {}, {"vad", "", 9, false}};
  // Out-of-range numbers are used on purpose: the conversion must neither clamp nor round them.
  eq.Data.Filter1 = {true, 0, -30000.125, -99.5, "notchFilter"};
  eq.Data.Filter2 = {false, 7.25, 1e7, 3, ""};
  eq.Data.Filter3 = {true, 1, 2, 3, "PeakingEQ"};
  auto setting = convertHalvernB1TxParametricEQToDrevonEQ(*svc, eq);
  EXPECT_EQ(setting.Name, "Loud");
  EXPECT_EQ(setting.PresetType, 1);
  // The fields are enabled, Q, frequency, gain and filter code; "notchFilter" is sixth in the
  // fake's table, hence 6.
  EXPECT_EQ(setting.EQData.EQBand1, (halvernB1TxEqBand{1, 0, -30000.125, -99.5, 6}));
  EXPECT_EQ(setting.EQData.EQBand2, (halvernB1TxEqBand{0, 7.25, 1e7, 3, 1})) << "an empty name writes 1";
  EXPECT_EQ(setting.EQData.EQBand3.FilterType, 1) << "names compare exactly";
  // The maker's flag decides the written type: true gives 0, false gave 1 above.
  eq.Metadata.IsKelvaraPreset = true;
  EXPECT_EQ(convertPipwickDongleParametricEQToDrevonEQ(*svc, eq).PresetType, 0);

  // Read back as a fallback: values unchanged, no short name outside the A1 family.
  auto text = base::JsonMarshal(setting);
  ASSERT_TRUE(text);
  familyHeadset<halvernB1TxConfigData> headset(5, svc, 3);
  auto read = headset.UnmarshalConfigAndFetchPrimaryEQ(Settings(*text));
  ASSERT_TRUE(read.Error);
  auto back = std::get<gds::ParametricEQ>(read.Properties.at("eq_twoFourGhz"));
  EXPECT_EQ(back.Data.Filter1, (gds::ParametricEQBand{true, 0, -30000.125, -99.5, "notchFilter"}));
  // The empty filter name was written as code 1, so it returns as "peakingEQ" and not as it went
  // in.
  EXPECT_EQ(back.Data.Filter2, (gds::ParametricEQBand{false, 7.25, 1e7, 3, "peakingEQ"}));
  // The setting has no place for "vad" or 9, so both return as defaults.
  EXPECT_EQ(back.Metadata, (gds::ParametricEQMetadata{"", "", 0, false}));
}

TEST_F(EqFamilies, TheNamedPresetWinsAndIsCachedByTheWholeSetting) {
  // Presets in the fake are keyed by name and type together, so the document must carry both
  // "Arena" and 0 to match.
  svc->byName[{"Arena", 0}] = Stored("Arena", true);
  familyHeadset<halvernD1TxConfigData> headset(5, svc, 3);
  const std::string settings = Settings(R"({"name":"Arena","preset_type":0,"eq_data":{"eq_band_1":{"gain":1}}})");
  auto first = headset.UnmarshalConfigAndFetchPrimaryEQ(settings);
  ASSERT_TRUE(first.Error);
  EXPECT_EQ(first.Properties.at("eq_twoFourGhz"), gds::GenericDevicePropertyValue(Stored("Arena", true)));
  EXPECT_EQ(first.Config.WirelessEQ.EQData.EQBand1.Gain, 1) << "the decoded record comes back too";

  // Replacing the stored preset makes a cached answer visible: a fresh look-up would now return
  // "Changed".
  svc->byName[{"Arena", 0}] = Stored("Changed", true);
  auto second = headset.UnmarshalConfigAndFetchPrimaryEQ(settings);
  EXPECT_EQ(second.Properties.at("eq_twoFourGhz"), gds::GenericDevicePropertyValue(Stored("Arena", true)));
  EXPECT_EQ(svc->nameLookUps, 1) << "a second read asks no service";

  auto changedBand = headset.UnmarshalConfigAndFetchPrimaryEQ(
      Settings(R"({"name":"Arena","preset_type":0,"eq_data":{"eq_band_1":{"gain":2}}})"));
  EXPECT_EQ(svc->nameLookUps, 2) << "any band value makes a new key";
  EXPECT_EQ(std::get<gds::ParametricEQ>(changedBand.Properties.at("eq_twoFourGhz")).Name, "Changed");

  familyHeadset<halvernD1TxConfigData> other(5, svc, 3);
  (void)other.UnmarshalConfigAndFetchPrimaryEQ(settings);
  EXPECT_EQ(svc->nameLookUps, 3) << "each model has its own cache";
}

TEST_F(EqFamilies, ReadAndWriteErrors) {
  familyHeadset<halvernC1TxConfigData> headset(5, svc, 3);
  auto empty = headset.UnmarshalConfigAndFetchPrimaryEQ("");
  ASSERT_FALSE(empty.Error);
  EXPECT_EQ(empty.Error.error().Text(), "Error unmarshaling settings: unexpected end of JSON input");
  auto wrongType = headset.UnmarshalConfigAndFetchPrimaryEQ(
      Settings(R"({"name":"Kept","eq_data":{"eq_band_1":{"gain":"loud"}}})"));
  ASSERT_FALSE(wrongType.Error);
  // The name precedes the bad gain in the document, and the partly filled record is returned along
  // with the error.
  EXPECT_EQ(wrongType.Config.WirelessEQ.Name, "Kept") << "the record as far as it was decoded";
  EXPECT_TRUE(wrongType.Properties.empty());

  svc->byId["game"] = Stored("Arena", true);
  svc->byId["custom"] = Stored("Mine", false);
  auto write = [&](gds::GenericDevicePropertyValue v) {
    return headset.FetchParametricEQForSetPreset({{"eq_twoFourGhz", std::move(v)}});
  };
  // No EQ in the map is not an error here: the result is a default ParametricEQ, which a caller
  // must tell apart from a resolved preset.
  auto none = headset.FetchParametricEQForSetPreset({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, gds::ParametricEQ{});
  auto ok = write(gds::EQSetPreset{"eq_set_preset_write", "game"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Name, "Arena");
  auto generic = write(nlohmann::json{{"type", "eq_set_preset_write"}, {"id", "game"}});
  ASSERT_TRUE(generic) << "a generic object reads by key";

  auto custom = write(gds::EQSetPreset{"eq_set_preset_write", "custom"});
  ASSERT_FALSE(custom);
  // Identity is checked as well as text, so callers can recognise this refusal without comparing
  // messages.
  EXPECT_TRUE(custom.error().SameIdentity(ErrEqIsNotAPreset()));
  EXPECT_EQ(custom.error().Text(), "eq is not a preset");

  // The three rows fail at successive points: the value decodes but has the wrong type, the id is
  // unknown to the service, and the value cannot be decoded at all.
  const std::pair<gds::GenericDevicePropertyValue, std::string> failures[] = {
      {Stored("Arena", true), "EQ write type should be eq_set_preset_write, got parametric_eq"},
      {gds::EQSetPreset{"eq_set_preset_write", "gone"},
       "error getting eq preset: Error fetching EQ preset type: sql: no rows in result set"},
      {nlohmann::json{{"type", 5}},
       "Error unmarshaling eq set preset write: json: cannot unmarshal number into Go struct field EQSetPreset.type of "
       "type string"},
  };
  for (const auto& [value, text] : failures) {
    auto r = write(value);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Text(), text);
  }
}

}  // namespace eq_families_test
}  // namespace core::generic_device_settings::devices::headsets
