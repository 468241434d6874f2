// Default behaviours for models that do not support a group of operations: every result is a
// new empty map or list and no error is ever returned.
//
// Each default derives virtually from Device, and the composite defaults derive virtually from
// their parts, so a model may list any mix of them (NoReadableProperties with NoConfigProperties
// shares one NoReadableConfigProperties) and implements only what is left:
//
//   class Keyboard final : public NoReadableProperties, public NoWritableProperties { ... status ... };
#pragma once

#include "core/generic_device_settings/devices/device.h"

namespace core::generic_device_settings::devices {

struct NoReadableConfigProperties : virtual Device {
  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view undeployedSettings) override;
};

struct NoReadableGlobalProperties : virtual Device {
  base::Result<PropertyMap> ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap& globalSettings) override;
};

struct NoReadableProperties : virtual NoReadableGlobalProperties, virtual NoReadableConfigProperties {
  std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override;
};

struct NoWritableConfigProperties : virtual Device {
  base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(
      const PropertyMap& properties, std::string_view settings, std::string_view undeployedSettings) override;
};

struct NoWritableGlobalProperties : virtual Device {
  base::Result<JSONMap> ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap& properties,
                                                                      const JSONMap& globalSettings) override;
};

struct NoWritableProperties : virtual NoWritableGlobalProperties, virtual NoWritableConfigProperties {
  std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override;
};

struct NoConfigProperties : virtual NoReadableConfigProperties, virtual NoWritableConfigProperties {};

struct NoGlobalProperties : virtual NoReadableGlobalProperties, virtual NoWritableGlobalProperties {};

struct NoStatusProperties : virtual Device {
  std::vector<GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override;
  PropertyMap GetCachedStatusProperties() override;
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) override;
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override;
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                     bool fullyDisconnected) override;
};

}  // namespace core::generic_device_settings::devices
