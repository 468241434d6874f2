// Fixed names of the sub-application actions: which action types a device control drives, the
// five actions that stand for the microphone's own hardware, and the audio paths they select.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/generic_device_settings/values.h"
#include "shared/sub_app_actions_v2/actions.h"

namespace core::models::sub_app_actions_v2::constants {

struct DeviceControlActionType {
  std::string ControlId;
  std::vector<::sub_app_actions_v2::ActionType> ActionType;
};

inline constexpr char ActionTypeToggle[] = "toggle";
inline constexpr char ActionTypeFiniteRange[] = "finite-range";
inline constexpr char ActionTypeInfiniteRange[] = "infinite-range";
inline constexpr char ActionTypeList[] = "list";
inline constexpr char ActionTypeTrigger[] = "trigger";

inline constexpr char ActionHeadphoneOutMute[] = "HEADPHONE_OUT_MUTE";
inline constexpr char ActionHeadphoneOutVolume[] = "HEADPHONE_OUT_VOLUME";
inline constexpr char ActionLineOutMute[] = "LINE_OUT_MUTE";
inline constexpr char ActionLineOutVolume[] = "LINE_OUT_VOLUME";
inline constexpr char ActionAudioPath[] = "AUDIO_PATH";

// Actions whose values are also the microphone's own settings.
inline const std::set<std::string>& HardwareActionNames() {
  static const std::set<std::string> names = {ActionHeadphoneOutMute, ActionHeadphoneOutVolume, ActionLineOutMute,
                                              ActionLineOutVolume, ActionAudioPath};
  return names;
}
inline bool IsHardwareAction(const std::string& name) { return HardwareActionNames().count(name) != 0; }

// An "AUDIO_PATH" value to the output the audio_path property names.
inline const std::map<std::string, std::string>& AudioPathNames() {
  static const std::map<std::string, std::string> names = {
      {"HeadphoneOut", generic_device_settings::AudioPathOptionHeadphoneOut},
      {"LineOut", generic_device_settings::AudioPathOptionLineOut}};
  return names;
}

}  // namespace core::models::sub_app_actions_v2::constants
