// The microphone's global settings as generic properties.
#include "core/generic_device_settings/devices/microphone/microphone.h"

#include <cmath>
#include <limits>

#include "core/generic_device_settings/devices/event_decoder.h"
#include "lib/base/format.h"

namespace core::generic_device_settings::devices::microphone {

namespace gds = ::generic_device_settings;
using base::JsonField;

// Translates the microphone's settings map into generic properties and back. Reading decodes the
// whole map into one record through the key tables below, then builds three properties from it.
// Writing goes the other way without that record: each property found in the request is decoded
// and adds its own keys to a map of changes. The keys are therefore spelled twice, in the tables
// and in the write conversion, and both must change together. A decoding failure in either
// direction ends the call with an error and no partial map.
base::JsonFields audioPathStatus::JsonDecl() { return {"audioPathStatus", {JsonField<&audioPathStatus::Status>("status")}}; }
base::JsonFields volume::JsonDecl() { return {"volume", {JsonField<&volume::Level>("level")}}; }
base::JsonFields mute::JsonDecl() { return {"mute", {JsonField<&mute::State>("state")}}; }

base::JsonFields vocaneV1GlobalSetting::JsonDecl() {
  using T = vocaneV1GlobalSetting;
  // A key missing from the settings leaves its member at the default 0, so an empty map still
  // decodes, to no path name, both levels 0 and neither output muted.
  return {"vocaneV1GlobalSetting",
          {JsonField<&T::AudioPath>("audio_path"), JsonField<&T::HeadphoneOutLevel>("headphone_out_level"),
           JsonField<&T::LineOutLevel>("line_out_level"), JsonField<&T::HeadphoneOutMuteState>("headphone_out_mute_state"),
           JsonField<&T::LineOutMuteState>("line_out_mute_state")}};
}

namespace {

// Codes and names outside the tables map to the empty name, code 0 and not muted.
std::string AudioPathName(std::int64_t code) {
  if (code == 1) return gds::AudioPathOptionHeadphoneOut;
  if (code == 2) return gds::AudioPathOptionLineOut;
  return "";
}
// Inverse of AudioPathName for the two known names. An unknown name such as "speaker" gives 0,
// which is still written as a status.
std::int64_t AudioPathCode(const std::string& name) {
  if (name == gds::AudioPathOptionHeadphoneOut) return 1;
  if (name == gds::AudioPathOptionLineOut) return 2;
  return 0;
}

// The level a volume stands for: its whole part, within 64 bits.
std::int64_t VolumeLevel(double v) {
  // Truncation goes toward zero: 49.9 gives 49 and -3.7 gives -3, where rounding down would give
  // -4.
  const double whole = std::trunc(v);
  // NaN has to be caught before the range tests: it compares false with everything and would reach
  // the cast, which is undefined for it.
  if (std::isnan(whole)) return 0;
  if (whole <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The bound is 2^63 because the largest 64-bit integer, 2^63 - 1, has no exact double. With >=,
  // each value that reaches the cast fits.
  if (whole >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(whole);
}

// The changes of one output's write: its level and its mute state, each only when given.
template <class Output>
void OutputChanges(const Output& out, const char* levelKey, const char* muteKey, JSONMap& changes) {
  // The test is for presence, not value, so a given volume of 0 or a mute of false is written too.
  // Level and mute have separate keys, so changing one leaves the other out of the changes.
  if (out.Volume) changes[levelKey] = nlohmann::json{{"level", VolumeLevel(*out.Volume)}};
  if (out.Mute) changes[muteKey] = nlohmann::json{{"state", *out.Mute ? 1 : 0}};
}

}  // namespace

base::Result<PropertyMap> deviceVocaneV1::ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap& globalSettings) {
  auto s = DecodeEventRecord<vocaneV1GlobalSetting>(globalSettings);
  if (!s) return std::unexpected(s.error());
  const std::vector<std::string> options = {gds::AudioPathOptionHeadphoneOut, gds::AudioPathOptionLineOut};
  // All three properties are returned whatever the settings held. Only state 1 counts as muted, so
  // 2 reads as not muted. Step 1 and range 0 to 100 are constants here, and the level is passed on
  // even when it lies outside them.
  return PropertyMap{
      {gds::PropertyAudioPath, gds::AudioPath{gds::AudioPathTypeRead, AudioPathName(s->AudioPath.Status), options}},
      {gds::PropertyHeadphoneOut,
       gds::HeadphoneOut{gds::HeadphoneOutTypeRead, s->HeadphoneOutMuteState.State == 1,
                         static_cast<double>(s->HeadphoneOutLevel.Level), 1, 0, 100}},
      {gds::PropertyLineOut, gds::LineOut{gds::LineOutTypeRead, s->LineOutMuteState.State == 1,
                                          static_cast<double>(s->LineOutLevel.Level), 1, 0, 100}},
  };
}

// The current settings are ignored: the result holds changes only, not a merged copy. Properties
// other than these three are skipped, so a request with none of them gives an empty map.
base::Result<JSONMap> deviceVocaneV1::ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap& properties,
                                                                                    const JSONMap&) {
  JSONMap changes;
  if (auto it = properties.find(gds::PropertyAudioPath); it != properties.end()) {
    gds::AudioPath path;
    if (auto st = gds::DecodePropertyValue(it->second, path); !st) {
      return base::Fail(base::Errorf("Error decoding audio path data: %w", st.error()));
    }
    changes["audio_path"] = nlohmann::json{{"status", AudioPathCode(path.Current)}};
  }
  if (auto it = properties.find(gds::PropertyHeadphoneOut); it != properties.end()) {
    gds::HeadphoneOut out;
    // Returning here also drops an audio path change already gathered, so a request is converted
    // whole or not at all. With several bad properties, the first in the order path, headphone,
    // line out names the error.
    if (auto st = gds::DecodePropertyValue(it->second, out); !st) {
      return base::Fail(base::Errorf("Error decoding headphone out data: %w", st.error()));
    }
    OutputChanges(out, "headphone_out_level", "headphone_out_mute_state", changes);
  }
  if (auto it = properties.find(gds::PropertyLineOut); it != properties.end()) {
    gds::LineOut out;
    if (auto st = gds::DecodePropertyValue(it->second, out); !st) {
      return base::Fail(base::Errorf("Error decoding line out data: %w", st.error()));
    }
    OutputChanges(out, "line_out_level", "line_out_mute_state", changes);
  }
  return changes;
}

std::vector<GenericDeviceProperty> deviceVocaneV1::SupportedReadableGenericDeviceProperties() {
  return {gds::PropertyAudioPath, gds::PropertyHeadphoneOut, gds::PropertyLineOut};
}

// The keys must stay in step with the properties that the write conversion looks up; one listed
// only here would be skipped there.
std::map<GenericDeviceProperty, PropertyStorageType> deviceVocaneV1::SupportedWritableGenericDevicePropertyMetadata() {
  return {{gds::PropertyAudioPath, gds::GlobalDeviceSettingsStorage},
          {gds::PropertyHeadphoneOut, gds::GlobalDeviceSettingsStorage},
          {gds::PropertyLineOut, gds::GlobalDeviceSettingsStorage}};
}

void Register(Registry& registry) { registry.RegisterDevice(kVocaneV1, std::make_shared<deviceVocaneV1>()); }

}  // namespace core::generic_device_settings::devices::microphone
