// The empty default behaviours of models.
#include "core/generic_device_settings/devices/defaults.h"

namespace core::generic_device_settings::devices {

// Both documents go unread, so even malformed JSON text is accepted here.
base::Result<PropertyMap> NoReadableConfigProperties::ConvertConfigSettingsToGenericDeviceProperties(std::string_view,
                                                                                                      std::string_view) {
  return PropertyMap{};
}

base::Result<PropertyMap> NoReadableGlobalProperties::ConvertGlobalSettingsToGenericDeviceProperties(const JSONMap&) {
  return PropertyMap{};
}

std::vector<GenericDeviceProperty> NoReadableProperties::SupportedReadableGenericDeviceProperties() { return {}; }

// Both halves of the result are empty, so merging them leaves the settings and the undeployed
// settings as they were.
base::Result<ConfigSettingsChanges> NoWritableConfigProperties::ConvertGenericDevicePropertiesToConfigSettings(
    const PropertyMap&, std::string_view, std::string_view) {
  return ConfigSettingsChanges{};
}

// The result holds changes to merge, not the full settings, so an empty map means nothing changes;
// it does not clear the current global settings.
base::Result<JSONMap> NoWritableGlobalProperties::ConvertGenericDevicePropertiesToGlobalSettings(const PropertyMap&,
                                                                                                 const JSONMap&) {
  return JSONMap{};
}

// No property is listed with a storage place, which agrees with the two empty write conversions
// this type inherits.
std::map<GenericDeviceProperty, PropertyStorageType> NoWritableProperties::SupportedWritableGenericDevicePropertyMetadata() {
  return {};
}

std::vector<GenericDeviceProperty> NoStatusProperties::SupportedStatusGenericDeviceProperties() { return {}; }

// Equal to what the three conversions below return, so a caller comparing the status before and
// after an event, connection or disconnection sees no change.
PropertyMap NoStatusProperties::GetCachedStatusProperties() { return {}; }

base::Result<PropertyMap> NoStatusProperties::ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap&) {
  return PropertyMap{};
}

base::Result<PropertyMap> NoStatusProperties::ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t) {
  return PropertyMap{};
}

// The product id and the full-disconnection flag make no difference, as there is no cached status
// to reset.
base::Result<PropertyMap> NoStatusProperties::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t,
                                                                                                       bool) {
  return PropertyMap{};
}

}  // namespace core::generic_device_settings::devices
