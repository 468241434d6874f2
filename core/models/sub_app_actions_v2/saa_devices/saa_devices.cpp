/*
 * Holds the fixed table of supported microphones and turns a hardware action's value into the
 * property record to write. A shared base keeps each model's tags, sub-applications and control
 * list, while the models override the conversion. Callers find an entry by device id, use its
 * lists to filter actions, and ask it for a payload when a value changes. Nothing is modified
 * after construction.
 */
#include "core/models/sub_app_actions_v2/saa_devices/saa_devices.h"

#include <utility>

#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::sub_app_actions_v2::saa_devices {

namespace {

namespace gds = generic_device_settings;

// One microphone model; the variants differ only in their constants.
struct saaDevice : Device {
  saaDevice(std::vector<::sub_app_actions_v2::Tag> tags, std::vector<::sub_app_actions_v2::SupportedSubApp> subApps,
            std::vector<constants::DeviceControlActionType> actionTypes)
      : supportedTags(std::move(tags)), supportedSubApp(std::move(subApps)), supportedActionType(std::move(actionTypes)) {}

  std::vector<constants::DeviceControlActionType> GetDeviceControlActionType() const override { return supportedActionType; }
  std::vector<::sub_app_actions_v2::SupportedSubApp> GetSupportedSubApp() const override { return supportedSubApp; }
  std::vector<::sub_app_actions_v2::Tag> GetSupportedTags() const override { return supportedTags; }

  std::int64_t DeviceId = 0;  // the table's key carries the id
  const std::vector<::sub_app_actions_v2::Tag> supportedTags;
  const std::vector<::sub_app_actions_v2::SupportedSubApp> supportedSubApp;
  const std::vector<constants::DeviceControlActionType> supportedActionType;
};

// Empty lists mean no controls, so no action can be bound to this model, and it maps no action to
// properties. It still has a table entry, so lookups by its id succeed.
struct deviceVocane final : saaDevice {
  deviceVocane() : saaDevice({}, {}, {}) {}
  std::optional<gds::PropertyMap> GetPayloadToSetGenericDeviceSettings(const std::string&, const nlohmann::json&) const override {
    return std::nullopt;
  }
};

// Returns the empty result itself so that a type check can log and leave in one statement.
std::optional<gds::PropertyMap> WrongType(const std::string& actionName, const nlohmann::json& value) {
  base::LogDebug("sub app action %s: value %v has the wrong type", actionName, base::NlohmannDump(value));
  return std::nullopt;
}

// Toggle actions fit button_2 and finite ranges fit knob_2; list, trigger and infinite-range
// actions have no control here. The payload holds one property per call, marked as a write.
struct deviceVocaneV1 final : saaDevice {
  deviceVocaneV1()
      : saaDevice({"streamer-mic", "murmel-streamer", "vocane-v1"}, {"murmel", "drevon"},
                  {{"button_2", {constants::ActionTypeToggle}}, {"knob_2", {constants::ActionTypeFiniteRange}}}) {}

  std::optional<gds::PropertyMap> GetPayloadToSetGenericDeviceSettings(const std::string& actionName,
                                                                       const nlohmann::json& value) const override {
    gds::PropertyMap out;
    if (actionName == constants::ActionAudioPath) {
      if (!value.is_string()) return WrongType(actionName, value);
      gds::AudioPath path;
      path.APType = gds::AudioPathTypeWrite;
      const auto& names = constants::AudioPathNames();
      // The action's value is translated, not copied: "LineOut" becomes AudioPathOptionLineOut.
      if (auto it = names.find(value.get<std::string>()); it != names.end()) path.Current = it->second;
      out.emplace(gds::PropertyAudioPath, std::move(path));
    } else if (actionName == constants::ActionLineOutMute || actionName == constants::ActionLineOutVolume) {
      const bool mute = actionName == constants::ActionLineOutMute;
      // Mute takes only a JSON boolean and volume only a number, so LINE_OUT_MUTE with 1 is
      // rejected while true is accepted. Checking first matters because get<> throws on a
      // mismatched type.
      if (mute ? !value.is_boolean() : !value.is_number()) return WrongType(actionName, value);
      gds::LineOut line;
      line.LOType = gds::LineOutTypeWrite;
      if (mute) {
        // Just the field the action names is assigned; the other keeps its default.
        line.Mute = value.get<bool>();
      } else {
        line.Volume = value.get<double>();
      }
      out.emplace(gds::PropertyLineOut, std::move(line));
    } else if (actionName == constants::ActionHeadphoneOutMute || actionName == constants::ActionHeadphoneOutVolume) {
      const bool mute = actionName == constants::ActionHeadphoneOutMute;
      if (mute ? !value.is_boolean() : !value.is_number()) return WrongType(actionName, value);
      gds::HeadphoneOut headphone;
      headphone.HOType = gds::HeadphoneOutTypeWrite;
      if (mute) {
        headphone.Mute = value.get<bool>();
      } else {
        // Integers pass the number test as well, so 40 is stored as 40.0.
        headphone.Volume = value.get<double>();
      }
      out.emplace(gds::PropertyHeadphoneOut, std::move(headphone));
    } else {
      // An action outside these five is normal input and is not logged, unlike a wrong type.
      return std::nullopt;
    }
    return out;
  }
};

}  // namespace

const std::map<std::int64_t, std::shared_ptr<const Device>>& SupportedSaaDevices() {
  // Built on the first call; C++ makes that initialisation thread-safe. The map iterates by
  // ascending id, so 280 comes before 281.
  static const std::map<std::int64_t, std::shared_ptr<const Device>> devices = {
      {kDeviceIdVocane, std::make_shared<deviceVocane>()},
      {kDeviceIdVocaneV1, std::make_shared<deviceVocaneV1>()},
  };
  return devices;
}

}  // namespace core::models::sub_app_actions_v2::saa_devices
