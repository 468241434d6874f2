// The microphone's global settings read as properties, and property writes as setting changes.
#include "core/generic_device_settings/devices/microphone/microphone.h"

#include <gtest/gtest.h>

namespace microphone_test {

namespace devices = core::generic_device_settings::devices;
namespace microphone = devices::microphone;
namespace gds = ::generic_device_settings;

// Checks both conversions by turning their results into one line of text and comparing it with
// tables of expected lines. Settings are written as JSON text and parsed by this helper, which
// does not check the parse, so the text must be a valid JSON object. Read runs the settings
// conversion and Outputs builds the line it should give. The write test builds its property map
// from JSON values instead, and the last test reaches the model through a registry.
devices::JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<devices::JSONMap>(); }
// Each entry is followed by a space, the last one too, which is why the expected lines end in one.
std::string Json(const devices::PropertyMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + *v.MarshalJSON() + " ";
  return out;
}

// A failure becomes "error: " and its text, so good and bad settings can share one table.
std::string Read(const std::string& settings) {
  microphone::deviceVocaneV1 mic;
  auto got = mic.ConvertGlobalSettingsToGenericDeviceProperties(Map(settings));
  return got ? Json(*got) : "error: " + got.error().Text();
}

// Builds the expected line for a read. Type, step, range and options are fixed, since the settings
// cannot change them; only the path, mutes and volumes vary.
std::string Outputs(const char* path, bool hpMute, int hpVolume, bool loMute, int loVolume) {
  auto out = [](const char* type, bool mute, int v) {
    return std::string(R"({"type":")") + type + R"(","mute":)" + (mute ? "true" : "false") + R"(,"volume":)" +
           std::to_string(v) + R"(,"step":1,"min":0,"max":100})";
  };
  return std::string(R"(audio_path={"type":"audio_path","current":")") + path +
         R"(","options":["headphone_out","line_out"]} headphone_out=)" + out("headphone_out", hpMute, hpVolume) +
         " line_out=" + out("line_out", loMute, loVolume) + " ";
}

TEST(VocaneV1Microphone, ReadsItsGlobalSettings) {
  struct Case {
    const char* settings;
    std::string want;
  };
  // The third case combines several rules: status 1.0 is accepted as 1, mute state 2 is not muted,
  // level 70.8 drops to 70, and the unknown key "other" is ignored. In the fourth, status 3 names
  // no path while the mute beside it is still read. The error texts include the record names given
  // in the JsonDecl tables, so renaming one there changes these lines.
  const Case cases[] = {
      {"{}", Outputs("", false, 0, false, 0)},
      {R"({"audio_path": {"status": 2}, "line_out_mute_state": {"state": 1}, "line_out_level": {"level": 35}})",
       Outputs("line_out", false, 0, true, 35)},
      {R"({"audio_path": {"status": 1.0}, "headphone_out_mute_state": {"state": 2}, "headphone_out_level": {"level": 70.8}, "other": "x"})",
       Outputs("headphone_out", false, 70, false, 0)},
      {R"({"audio_path": {"status": 3}, "headphone_out_mute_state": {"state": 1}})", Outputs("", true, 0, false, 0)},
      {R"({"headphone_out_level": {"level": "loud"}})",
       "error: json: cannot unmarshal string into Go struct field volume.headphone_out_level.level of type int64"},
      {R"({"audio_path": 2})",
       "error: json: cannot unmarshal number into Go struct field vocaneV1GlobalSetting.audio_path of type audioPathStatus"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.settings), c.want) << c.settings;
}

TEST(VocaneV1Microphone, WritesBecomeOneMemberChanges) {
  struct Case {
    const char* name;
    std::map<std::string, nlohmann::json> request;
    std::string want;
  };
  // Each expected text lists the full set of changes, so an extra key fails as surely as a missing
  // one. Volume 150 passes although the request itself says max 100, and mute false still produces
  // state 0. In the case with a valid path and a bad headphone volume, only the error comes back,
  // not the path's change.
  const Case cases[] = {
      {"headphone volume only", {{"headphone_out", {{"type", "headphone_out_write"}, {"volume", 49.9}}}},
       R"({"headphone_out_level":{"level":49}})"},
      {"line out unclamped", {{"line_out", {{"type", "line_out_write"}, {"mute", false}, {"volume", 150}, {"max", 100}}}},
       R"({"line_out_level":{"level":150},"line_out_mute_state":{"state":0}})"},
      {"negative volume and mute", {{"line_out", {{"volume", -3.7}, {"mute", true}}}},
       R"({"line_out_level":{"level":-3},"line_out_mute_state":{"state":1}})"},
      {"audio path outside the table", {{"audio_path", {{"type", "audio_path_write"}, {"current", "speaker"}}}},
       R"({"audio_path":{"status":0}})"},
      {"all three", {{"audio_path", {{"current", "line_out"}}}, {"headphone_out", {{"mute", true}}}, {"line_out", {{"volume", 12}}}},
       R"({"audio_path":{"status":2},"headphone_out_mute_state":{"state":1},"line_out_level":{"level":12}})"},
      {"a valid path and an undecodable output",
       {{"audio_path", {{"current", "line_out"}}}, {"headphone_out", {{"volume", "max"}}}},
       "error: Error decoding headphone out data: json: cannot unmarshal string into Go struct field HeadphoneOut.volume of type float64"},
      {"undecodable path", {{"audio_path", {{"current", 1}}}},
       "error: Error decoding audio path data: json: cannot unmarshal number into Go struct field AudioPath.current of type string"},
      {"undecodable line out", {{"line_out", "loud"}},
       "error: Error decoding line out data: json: cannot unmarshal string into Go value of type LineOut"},
      {"nothing of its own", {{"cpi", {{"current", 800}}}}, "{}"},
  };
  microphone::deviceVocaneV1 mic;
  for (const auto& c : cases) {
    devices::PropertyMap properties;
    for (const auto& [k, v] : c.request) properties[k] = v;
    // The current settings hold path status 1 on purpose: it must not turn up in a result whose
    // request has no audio path, as in the headphone-only case.
    auto got = mic.ConvertGenericDevicePropertiesToGlobalSettings(properties, Map(R"({"audio_path":{"status":1}})"));
    EXPECT_EQ(got ? *base::JsonMarshal(nlohmann::json(*got)) : "error: " + got.error().Text(), c.want) << c.name;
  }
}

TEST(VocaneV1Microphone, HasNoConfigurationOrStatus) {
  devices::Registry registry;
  microphone::Register(registry);
  // The name is written out rather than taken from the constant, so a change of the registered
  // name fails here.
  auto mic = registry.Find("vocane_v1");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->SupportedReadableGenericDeviceProperties(),
            (std::vector<std::string>{"audio_path", "headphone_out", "line_out"}));
  EXPECT_EQ(mic->SupportedWritableGenericDevicePropertyMetadata(),
            (std::map<std::string, std::string>{{"audio_path", "globalDeviceSettings"},
                                                {"headphone_out", "globalDeviceSettings"},
                                                {"line_out", "globalDeviceSettings"}}));
  EXPECT_TRUE(mic->SupportedStatusGenericDeviceProperties().empty());
  // Connections, disconnections, events and configuration must succeed with an empty map rather
  // than fail. The event below even carries a battery level, which this model must not report.
  EXPECT_TRUE(mic->ConvertDeviceConnectionToStatusGenericDeviceProperties(1)->empty());
  EXPECT_TRUE(mic->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(1, true)->empty());
  EXPECT_TRUE(mic->ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"battery_status":{"level":5}})"))->empty());
  EXPECT_TRUE(mic->ConvertConfigSettingsToGenericDeviceProperties(R"({"a":1})", "{}")->empty());
  EXPECT_TRUE(mic->GetCachedStatusProperties().empty());
}

}  // namespace microphone_test
