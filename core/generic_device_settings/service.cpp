// Dispatch of generic device property requests to the registered models.
#include "core/generic_device_settings/service.h"

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::generic_device_settings {

base::Result<PropertyMap> service::GetGenericDeviceProperties(const std::string& modelName, std::string_view settings,
                                                              std::string_view undeployedSettings,
                                                              const std::optional<JSONMap>& globalSettings) const {
  std::shared_ptr<devices::Device> model = registry_.Find(modelName);
  if (!model) return PropertyMap{};
  PropertyMap result;
  if (!settings.empty() || !undeployedSettings.empty()) {
    auto config = model->ConvertConfigSettingsToGenericDeviceProperties(settings, undeployedSettings);
    if (!config) return base::Fail(base::Errorf("Error converting config settings to generic properties: %w", config.error()));
    result = std::move(*config);
  }
  if (globalSettings) {
    auto global = model->ConvertGlobalSettingsToGenericDeviceProperties(*globalSettings);
    if (!global) return base::Fail(base::Errorf("Error converting global settings to generic properties: %w", global.error()));
    for (auto& [property, value] : *global) result.insert_or_assign(property, std::move(value));
  }
  return result;
}

std::vector<GenericDeviceProperty> service::GetSupportedReadableGenericDeviceProperties(const std::string& modelName) const {
  auto model = registry_.Find(modelName);
  return model ? model->SupportedReadableGenericDeviceProperties() : std::vector<GenericDeviceProperty>{};
}

std::map<GenericDeviceProperty, PropertyStorageType> service::GetSupportedWritableGenericDevicePropertyMetadata(
    const std::string& modelName) const {
  auto model = registry_.Find(modelName);
  return model ? model->SupportedWritableGenericDevicePropertyMetadata()
               : std::map<GenericDeviceProperty, PropertyStorageType>{};
}

std::vector<GenericDeviceProperty> service::GetSupportedWritableGenericDeviceProperties(const std::string& modelName) const {
  std::vector<GenericDeviceProperty> names;
  for (const auto& entry : GetSupportedWritableGenericDevicePropertyMetadata(modelName)) names.push_back(entry.first);
  return names;
}

std::vector<GenericDeviceProperty> service::GetSupportedStatusGenericDeviceProperties(const std::string& modelName) const {
  auto model = registry_.Find(modelName);
  return model ? model->SupportedStatusGenericDeviceProperties() : std::vector<GenericDeviceProperty>{};
}

base::Result<ConfigSettingsChanges> service::ConvertConfigSettingsFromGenericProperties(
    const std::string& modelName, const PropertyMap& properties, std::string_view settings,
    std::string_view undeployedSettings) const {
  auto model = registry_.Find(modelName);
  if (!model) return ConfigSettingsChanges{};
  auto changes = model->ConvertGenericDevicePropertiesToConfigSettings(properties, settings, undeployedSettings);
  if (!changes) return base::Fail(base::Errorf("Error converting config settings: %w", changes.error()));
  return changes;
}

base::Result<JSONMap> service::ConvertGlobalDeviceSettingsFromGenericProperties(const std::string& modelName,
                                                                               const PropertyMap& properties,
                                                                               const JSONMap& globalSettings) const {
  auto model = registry_.Find(modelName);
  if (!model) return JSONMap{};
  auto changes = model->ConvertGenericDevicePropertiesToGlobalSettings(properties, globalSettings);
  if (!changes) return base::Fail(base::Errorf("Error converting global device settings: %w", changes.error()));
  return changes;
}

PropertyMap service::GetCurrentStatusGenericDeviceProperties(const std::string& modelName) const {
  auto model = registry_.Find(modelName);
  return model ? model->GetCachedStatusProperties() : PropertyMap{};
}

base::Result<PropertyMap> service::ConvertDeviceEventToStatusGenericDeviceProperties(const std::string& deviceName,
                                                                                     const JSONMap& event) const {
  auto model = registry_.Find(GetRedirectedDeviceName(deviceName));
  if (!model) {
    base::LogDebug("device \"%s\" not found during device event to status property conversion", deviceName);
    return PropertyMap{};
  }
  return model->ConvertDeviceEventToStatusGenericDeviceProperties(event);
}

base::Result<PropertyMap> service::ConvertDeviceConnectionToStatusGenericDeviceProperties(const std::string& deviceName,
                                                                                          std::int64_t productId) const {
  auto model = registry_.Find(GetRedirectedDeviceName(deviceName));
  if (!model) return PropertyMap{};
  return model->ConvertDeviceConnectionToStatusGenericDeviceProperties(productId);
}

base::Result<PropertyMap> service::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(
    const std::string& deviceName, std::int64_t productId, bool fullyDisconnected) const {
  auto model = registry_.Find(GetRedirectedDeviceName(deviceName));
  if (!model) return PropertyMap{};
  return model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(productId, fullyDisconnected);
}

std::string service::GetRedirectedDeviceName(const std::string& deviceName) const {
  return registry_.RedirectOf(deviceName).value_or(deviceName);
}

}  // namespace core::generic_device_settings
