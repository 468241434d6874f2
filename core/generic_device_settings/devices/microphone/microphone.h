// The microphone "vocane_v1": its audio path and its two outputs, all kept in the device's
// global settings.
//
// Global settings: {"audio_path": {"status"}, "headphone_out_level": {"level"}, "line_out_level":
// {"level"}, "headphone_out_mute_state": {"state"}, "line_out_mute_state": {"state"}}, each an
// object with one integer member (read by the strict reader, event_decoder.h: fractions dropped, a
// text fails). They read as the properties `audio_path`, `headphone_out` and `line_out`; a write
// of those properties becomes changes of the same keys. A write takes only the current name,
// volume and mute of a request: its type, step, min and max are not looked at, and a volume is
// written as given (its fraction dropped), never clamped to 0 … 100.
//
// No configuration settings and no status. No state: any task may call it.
#pragma once

#include <cstdint>

#include "core/generic_device_settings/devices/defaults.h"
#include "core/generic_device_settings/devices/registry.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::microphone {

inline constexpr char kVocaneV1[] = "vocane_v1";

struct audioPathStatus {
  std::int64_t Status = 0;  // 1 the headphone output, 2 the line output
  static base::JsonFields JsonDecl();
};
struct volume {
  std::int64_t Level = 0;
  static base::JsonFields JsonDecl();
};
struct mute {
  std::int64_t State = 0;  // 1 muted
  static base::JsonFields JsonDecl();
};
struct vocaneV1GlobalSetting {
  audioPathStatus AudioPath;
  volume HeadphoneOutLevel;
  volume LineOutLevel;
  mute HeadphoneOutMuteState;
  mute LineOutMuteState;
  static base::JsonFields JsonDecl();
};

class deviceVocaneV1 final : public NoConfigProperties, public NoStatusProperties {
 public:
  base::Result<JSONMap> ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap& properties,
                                                                      const JSONMap& globalSettings) override;
  base::Result<PropertyMap> ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap& globalSettings) override;
  std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override;
  std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override;
};

// Registers the microphone in `registry` under its name.
void Register(Registry& registry);

}  // namespace core::generic_device_settings::devices::microphone
