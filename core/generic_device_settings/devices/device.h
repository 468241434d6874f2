// The model interface every supported device model implements, and the maps it exchanges.
//
// A model translates between its own settings documents (configuration settings, undeployed
// settings, global device settings) and generic device properties, and reports status
// properties from device events, connections and disconnections. Models are shared by every
// task that dispatches to them (device events, connections, client requests, the profile
// bridge); one that keeps mutable state guards it itself. Every map a model returns is new and
// belongs to the caller: callers compare a status map taken before a conversion with the one
// the conversion returns, so a model never hands out its internal cache.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/generic_device_settings/properties.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices {

using ::generic_device_settings::GenericDeviceProperty;
using ::generic_device_settings::PropertyMap;
using ::generic_device_settings::PropertyStorageType;

// A map of text keys to values: a device event, a device's global settings, or changes to merge
// into a settings document.
using JSONMap = std::map<std::string, nlohmann::json>;

// The changes a property write makes to one configuration's two documents.
struct ConfigSettingsChanges {
  JSONMap Settings;            // merged into the settings document
  JSONMap UndeployedSettings;  // merged into the undeployed settings document
  bool operator==(const ConfigSettingsChanges&) const = default;
};

class Device {
 public:
  virtual ~Device() = default;

  // The readable properties that one configuration's documents (JSON texts) define.
  virtual base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(
      std::string_view settings, std::string_view undeployedSettings) = 0;
  // The status after the interface with this combined product id connected.
  virtual base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) = 0;
  // The status after the interface with this combined product id disconnected.
  virtual base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(
      std::int64_t productId, bool fullyDisconnected) = 0;
  // The status after a device event.
  virtual base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) = 0;
  // What writing `properties` changes in the configuration's two documents.
  virtual base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(
      const PropertyMap& properties, std::string_view settings, std::string_view undeployedSettings) = 0;
  // What writing `properties` changes in the device's current global settings.
  virtual base::Result<JSONMap> ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap& properties,
                                                                              const JSONMap& globalSettings) = 0;
  // The readable properties held in the device's global settings.
  virtual base::Result<PropertyMap> ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap& globalSettings) = 0;
  // The current status map (a copy).
  virtual PropertyMap GetCachedStatusProperties() = 0;
  virtual std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() = 0;
  virtual std::vector<GenericDeviceProperty> SupportedStatusGenericDeviceProperties() = 0;
  // Each writable property and where it is stored.
  virtual std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() = 0;
};

}  // namespace core::generic_device_settings::devices
