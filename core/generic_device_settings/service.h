// The dispatch service: finds the model that serves a device and forwards each request to it.
//
// It holds no state of its own and reads the registry's tables on every call, so it may be used
// from any task. A name that finds no model is the normal case for devices without one: every
// operation then answers with empty results and no error. Only the three status conversions
// take a device name and apply its redirect; every other operation looks the given model name up
// as it stands (callers that may hold a redirected name call GetRedirectedDeviceName first).
// Model errors come back wrapped with context by the property reads and writes, unchanged by the
// status conversions.
//
// Users that need a dispatch of their own in tests build a service over a Registry holding test
// models.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/generic_device_settings/devices/device.h"
#include "core/generic_device_settings/devices/registry.h"

namespace core::generic_device_settings {

using devices::ConfigSettingsChanges;
using devices::GenericDeviceProperty;
using devices::JSONMap;
using devices::PropertyMap;
using devices::PropertyStorageType;

class service {
 public:
  explicit service(const devices::Registry& registry = devices::Registered()) : registry_(registry) {}

  // The properties of one configuration's documents and of the device's global settings (absent
  // when the caller has none; an empty map counts as present). The model's configuration
  // conversion runs when either document is non-empty. Where both give a property, the global
  // value wins.
  base::Result<PropertyMap> GetGenericDeviceProperties(const std::string& modelName, std::string_view settings,
                                                       std::string_view undeployedSettings,
                                                       const std::optional<JSONMap>& globalSettings) const;

  std::vector<GenericDeviceProperty> GetSupportedReadableGenericDeviceProperties(const std::string& modelName) const;
  std::map<GenericDeviceProperty, PropertyStorageType> GetSupportedWritableGenericDevicePropertyMetadata(
      const std::string& modelName) const;
  // The writable properties, in no particular order.
  std::vector<GenericDeviceProperty> GetSupportedWritableGenericDeviceProperties(const std::string& modelName) const;
  std::vector<GenericDeviceProperty> GetSupportedStatusGenericDeviceProperties(const std::string& modelName) const;

  // The changes that writing `properties` makes to the configuration's two documents.
  base::Result<ConfigSettingsChanges> ConvertConfigSettingsFromGenericProperties(const std::string& modelName,
                                                                                const PropertyMap& properties,
                                                                                std::string_view settings,
                                                                                std::string_view undeployedSettings) const;
  // The changes that writing `properties` makes to the device's global settings.
  base::Result<JSONMap> ConvertGlobalDeviceSettingsFromGenericProperties(const std::string& modelName,
                                                                        const PropertyMap& properties,
                                                                        const JSONMap& globalSettings) const;

  // The model's cached status; no redirect is applied.
  PropertyMap GetCurrentStatusGenericDeviceProperties(const std::string& modelName) const;

  // Status conversions by device name, redirect applied.
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const std::string& deviceName,
                                                                              const JSONMap& event) const;
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(const std::string& deviceName,
                                                                                   std::int64_t productId) const;
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(const std::string& deviceName,
                                                                                      std::int64_t productId,
                                                                                      bool fullyDisconnected) const;

  // The model name that serves `deviceName`: its redirect target, else the name itself.
  std::string GetRedirectedDeviceName(const std::string& deviceName) const;

 private:
  const devices::Registry& registry_;
};

}  // namespace core::generic_device_settings
