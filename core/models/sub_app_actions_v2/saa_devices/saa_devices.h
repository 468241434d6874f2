// The devices whose controls can be bound to sub-application actions, keyed by device record id:
// the two microphones of the Vocane line. Each entry says which sub-applications and tags it
// takes, which action types each of its controls drives, and how a hardware action's value
// becomes its generic device properties. The table is fixed and safe from any task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/sub_app_actions_v2/constants/constants.h"
#include "shared/generic_device_settings/values.h"
#include "shared/sub_app_actions_v2/actions.h"

namespace core::models::sub_app_actions_v2::saa_devices {

inline constexpr std::int64_t kDeviceIdVocane = 280;
inline constexpr std::int64_t kDeviceIdVocaneV1 = 281;

class Device {
 public:
  virtual ~Device() = default;
  virtual std::vector<constants::DeviceControlActionType> GetDeviceControlActionType() const = 0;
  // The properties an action's new value writes; none for an action the device does not map,
  // or for a value of the wrong type (logged at debug level).
  virtual std::optional<generic_device_settings::PropertyMap> GetPayloadToSetGenericDeviceSettings(
      const std::string& actionName, const nlohmann::json& value) const = 0;
  virtual std::vector<::sub_app_actions_v2::SupportedSubApp> GetSupportedSubApp() const = 0;
  virtual std::vector<::sub_app_actions_v2::Tag> GetSupportedTags() const = 0;
};

// Device record id to entry.
const std::map<std::int64_t, std::shared_ptr<const Device>>& SupportedSaaDevices();

}  // namespace core::models::sub_app_actions_v2::saa_devices
