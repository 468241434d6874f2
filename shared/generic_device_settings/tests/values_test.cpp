#include "shared/generic_device_settings/values.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace gds = generic_device_settings;

namespace values_test {

gds::ParametricEQBand Band(bool enabled, double q, double freq, double gain, const char* type) {
  return {enabled, q, freq, gain, type};
}

struct TextCase {
  const char* name;
  gds::GenericDevicePropertyValue value;
  std::string json;
};

std::vector<TextCase> TextCases() {
  gds::ParametricEQ eq{gds::EQTypeParametricEQ, "Bass", {}, {"", "BS", 0, true}};
  eq.Data.Filter1 = Band(true, 0.7, 31.5, 3.5, "lowShelving");
  eq.Data.Filter10 = Band(false, 1, 16000, -2, "highShelving");
  const std::string off = R"({"enabled":false,"qFactor":0,"frequency":0,"gain":0,"type":""})";
  std::string eqJSON = R"({"type":"parametric_eq","name":"Bass","data":{"filter1":{"enabled":true,"qFactor":0.7,)"
                       R"("frequency":31.5,"gain":3.5,"type":"lowShelving"})";
  for (int i = 2; i <= 9; ++i) eqJSON += ",\"filter" + std::to_string(i) + "\":" + off;
  eqJSON += R"(,"filter10":{"enabled":false,"qFactor":1,"frequency":16000,"gain":-2,"type":"highShelving"}},)"
            R"("metadata":{"virtualAudioDevice":"","shortName":"BS","schemaVersion":0,"isKelvaraPreset":true}})";

  return {
      {"mute only", gds::HeadphoneOut{gds::HeadphoneOutTypeWrite, true, {}, {}, {}, {}},
       R"({"type":"headphone_out_write","mute":true})"},
      {"false mute kept", gds::HeadphoneOut{gds::HeadphoneOutTypeWrite, false, {}, {}, {}, {}},
       R"({"type":"headphone_out_write","mute":false})"},
      {"headphone read", gds::HeadphoneOut{gds::HeadphoneOutTypeRead, false, 0.0, 1, 0, 100},
       R"({"type":"headphone_out","mute":false,"volume":0,"step":1,"min":0,"max":100})"},
      {"line out volume only", gds::LineOut{gds::LineOutTypeWrite, {}, 42.5, {}, {}, {}},
       R"({"type":"line_out_write","volume":42.5})"},
      {"audio path", gds::AudioPath{gds::AudioPathTypeRead, "line_out", {"headphone_out", "line_out"}},
       R"({"type":"audio_path","current":"line_out","options":["headphone_out","line_out"]})"},
      {"audio path write", gds::AudioPath{gds::AudioPathTypeWrite, "headphone_out", {}},
       R"({"type":"audio_path_write","current":"headphone_out","options":[]})"},
      {"parametric eq, all ten filters", eq, eqJSON},
      {"eq name", gds::EqualizerName{gds::EQTypeEQName, ""}, R"({"type":"eq_name","name":""})"},
      {"eq set preset", gds::EQSetPreset{gds::EQTypeEQSetPresetWrite, "p-7"}, R"({"type":"eq_set_preset_write","id":"p-7"})"},
      {"single cpi", gds::SingleCPI{gds::CPITypeSingleCPI, 800, 50, 100, 26000, 1, 5, {400, 800}, 1},
       R"({"type":"single_cpi","current":800,"step":50,"min":100,"max":26000,"minOnboardLength":1,)"
       R"("maxOnboardLength":5,"onboard":[400,800],"index":1})"},
      {"x y cpi", gds::XYCPI{gds::CPITypeXYCPIWriteOnboard, {800, 400}, 50, 100, 26000, 1, 5, {{1, 2}}, 0},
       R"({"type":"x_y_cpi_write_onboard","current":{"xCPI":800,"yCPI":400},"step":50,"min":100,"max":26000,)"
       R"("minOnboardLength":1,"maxOnboardLength":5,"onboard":[{"xCPI":1,"yCPI":2}],"index":0})"},
      {"single battery", gds::SingleBatteryStatus{gds::BatteryLevelsTypeSingle, true, 55, true},
       R"({"type":"single_battery","statusKnown":true,"percent":55,"charging":true})"},
      {"primary and backup battery",
       gds::PrimaryAndBackupBatteryStatus{gds::BatteryLevelsTypePrimaryAndBackup, true, 90, false, 20, true},
       R"({"type":"primary_and_backup_battery","primaryStatusKnown":true,"percent":90,"charging":false,)"
       R"("backupPercent":20,"backupCharging":true})"},
      {"left right case battery",
       gds::LeftRightCaseBatteryStatus{gds::BatteryLevelsTypeLeftRightCase, true, 10, false, false, 0, false, true, 70,
                                       true},
       R"({"type":"left_right_case_battery","leftStatusKnown":true,"leftPercent":10,"leftCharging":false,)"
       R"("rightStatusKnown":false,"rightPercent":0,"rightCharging":false,"caseStatusKnown":true,"casePercent":70,)"
       R"("caseCharging":true})"},
      {"two four bt wired",
       gds::TwoFourBTWiredStatus{gds::WirelessConnectionTypeTwoFourBTWired, gds::ConnectionStatusConnected,
                                 gds::ConnectionStatusNotConnected, gds::ConnectionStatusUnknown},
       R"({"type":"twoFour_bt_wired","twoFourGHZStatus":"connected","btStatus":"not_connected",)"
       R"("wiredStatus":"unknown"})"},
      {"left right case connection",
       gds::LeftRightCaseConnectionStatus{gds::WirelessConnectionTypeLeftRightCase, "connected", "unknown",
                                          "not_connected"},
       R"({"type":"left_right_case","leftStatus":"connected","rightStatus":"unknown","caseStatus":"not_connected"})"},
      {"generic object", nlohmann::json{{"type", "x"}, {"b", 1}, {"a", nullptr}}, R"({"a":null,"b":1,"type":"x"})"},
  };
}

// Every record writes its exact text, and that text read back as a generic value decodes by key
// into the same record.
TEST(GenericPropertyValues, ExactTextsAndDecodeBack) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> text = base::JsonMarshal(c.value);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, c.json);

    gds::GenericDevicePropertyValue generic;
    ASSERT_TRUE(base::JsonUnmarshal(c.json, generic));
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(generic.AsVariant()));
    std::visit(
        [&](const auto& original) {
          std::remove_cvref_t<decltype(original)> back{};
          ASSERT_TRUE(gds::DecodePropertyValue(generic, back));
          EXPECT_TRUE(back == original);
        },
        c.value.AsVariant());
  }
}

TEST(GenericPropertyValues, PropertyMapWritesKeysSortedAndReadsGeneric) {
  gds::PropertyMap map{{gds::PropertyEQTwoFourGhz, gds::EQSetPreset{gds::EQTypeEQSetPresetWrite, "p-1"}},
                       {gds::PropertyAudioPath, gds::AudioPath{gds::AudioPathTypeWrite, "line_out", {}}}};
  base::Result<std::string> text = base::JsonMarshal(map);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"audio_path":{"type":"audio_path_write","current":"line_out","options":[]},)"
                   R"("eq_twoFourGhz":{"type":"eq_set_preset_write","id":"p-1"}})");

  gds::PropertyMap back;
  ASSERT_TRUE(base::JsonUnmarshal(*text, back));
  ASSERT_EQ(back.size(), 2u);
  // Read values are generic objects: not equal to the records they came from, but decoding them
  // by key gives those records.
  EXPECT_FALSE(back[gds::PropertyEQTwoFourGhz] == map[gds::PropertyEQTwoFourGhz]);
  gds::EQSetPreset preset;
  ASSERT_TRUE(gds::DecodePropertyValue(back[gds::PropertyEQTwoFourGhz], preset));
  EXPECT_EQ(preset.EQType, gds::EQTypeEQSetPresetWrite);
  EXPECT_EQ(preset.ID, "p-1");
}

TEST(GenericPropertyValues, GenericObjectDecode) {
  // Keys match exactly, else regardless of case; unknown keys are ignored; missing optional
  // fields stay unset while a false one is kept.
  gds::GenericDevicePropertyValue generic =
      nlohmann::json{{"TYPE", "headphone_out_write"}, {"mute", false}, {"extra", 3}};
  gds::HeadphoneOut out;
  ASSERT_TRUE(gds::DecodePropertyValue(generic, out));
  EXPECT_EQ(out, (gds::HeadphoneOut{gds::HeadphoneOutTypeWrite, false, {}, {}, {}, {}}));

  // A wrong-typed field is reported; the other fields still fill.
  gds::SingleCPI cpi;
  base::Status bad = gds::DecodePropertyValue(
      nlohmann::json{{"type", "single_cpi_write_current"}, {"current", "fast"}, {"index", 2}}, cpi);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "json: cannot unmarshal string into Go struct field SingleCPI.current of type int64");
  EXPECT_EQ(cpi.CPIType, gds::CPITypeSingleCPIWriteCurrent);
  EXPECT_EQ(cpi.OnboardIndex, 2);

  // Another record decodes by its keys too, so a model can refuse it by its type.
  gds::EQSetPreset preset;
  ASSERT_TRUE(gds::DecodePropertyValue(gds::EqualizerName{gds::EQTypeEQName, "Flat"}, preset));
  EXPECT_EQ(preset.EQType, gds::EQTypeEQName);

  // A value that is no object cannot become a record.
  EXPECT_FALSE(gds::DecodePropertyValue(nlohmann::json("eq"), preset));
}

TEST(GenericPropertyValues, EqualityNeedsSameKindAndFields) {
  using V = gds::GenericDevicePropertyValue;
  const V unmuted = gds::HeadphoneOut{gds::HeadphoneOutTypeRead, false, {}, {}, {}, {}};
  EXPECT_TRUE(unmuted == V(gds::HeadphoneOut{gds::HeadphoneOutTypeRead, false, {}, {}, {}, {}}));
  EXPECT_FALSE(unmuted == V(gds::HeadphoneOut{gds::HeadphoneOutTypeRead, {}, {}, {}, {}, {}}));
  EXPECT_FALSE(unmuted == V(gds::LineOut{gds::HeadphoneOutTypeRead, false, {}, {}, {}, {}}));
  EXPECT_FALSE(V(gds::SingleCPI{"single_cpi", 1, 0, 0, 0, 0, 0, {1, 2}, 0}) ==
               V(gds::SingleCPI{"single_cpi", 1, 0, 0, 0, 0, 0, {1, 3}, 0}));
}

TEST(GenericPropertyValues, ToJSONKeepsIntegers) {
  base::Result<nlohmann::json> v =
      gds::PropertyValueToJSON(gds::SingleBatteryStatus{gds::BatteryLevelsTypeSingle, true, 55, false});
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["percent"].is_number_integer());
  EXPECT_EQ(*v, nlohmann::json::parse(R"({"type":"single_battery","statusKnown":true,"percent":55,"charging":false})"));
}

}  // namespace values_test
