#include "core/models/loadout_presets/loadout_presets.h"

#include "core/db/loadout_presets.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::loadout_presets {

namespace {

// Application devices have no onboard profiles.
constexpr std::int64_t kApplicationDeviceType = 6;

base::Result<nlohmann::json> parseObject(const std::string& text) {
  auto value = base::JsonParse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return base::Fail(base::Sprintf("json: cannot unmarshal %s into an object", value->type_name()));
  return value;
}

// Copies each listed key the user's document has, whole, over the preset's.
void copyKeys(const std::vector<std::string>& keys, const nlohmann::json& from, nlohmann::json& into) {
  for (const std::string& key : keys) {
    auto it = from.find(key);
    if (it != from.end()) into[key] = *it;
  }
}

}  // namespace

base::Result<std::vector<loadouts::PresetInfoV1>> loadoutPresetsService::GetAllPresetsV1() {
  return core::db::GetAllLoadoutPresetsV1();
}

base::Result<presetConfigData> loadoutPresetsService::buildPresetV1ConfigData(const std::string& presetId) {
  auto preset = core::db::GetLoadoutPresetByIdV1(presetId);
  if (!preset) return std::unexpected(preset.error());
  auto user = UserService->GetCurrent();
  if (!user) return std::unexpected(user.error());
  auto device = DeviceService->Find(preset->DeviceId);
  if (!device) return std::unexpected(device.error());
  auto name = ConfigurationService->ProduceAvailableConfigName(preset->Name, preset->DeviceId, user->Id);
  if (!name) return std::unexpected(name.error());

  auto settings = parseObject(preset->SettingsString);
  if (!settings) return std::unexpected(settings.error());
  auto undeployed = parseObject(preset->UndeployedSettingsString);
  if (!undeployed) return std::unexpected(undeployed.error());

  if (auto st = processLoadoutPresetImportKeys(preset->DeviceId, *settings, *undeployed); !st) {
    base::LogError("Error processing loadout preset import keys for device %d: %s", preset->DeviceId, st.error());
  }
  auto processed = processOnboardProfileProperties(*name, std::move(*settings), *device);
  if (!processed) return std::unexpected(processed.error());

  presetConfigData data{*name, "", "", user->Id, preset->DeviceId};
  auto settingsText = base::JsonMarshal(*processed);
  auto undeployedText = base::JsonMarshal(*undeployed);
  if (settingsText && undeployedText) {
    data.settings = std::move(*settingsText);
    data.undeployedSettings = std::move(*undeployedText);
  } else {
    base::LogError("Error re-marshaling loadout preset data for device %d after processing: %s", preset->DeviceId,
                   settingsText ? undeployedText.error() : settingsText.error());
    data.settings = preset->SettingsString;
    data.undeployedSettings = preset->UndeployedSettingsString;
  }
  return data;
}

base::Status loadoutPresetsService::processLoadoutPresetImportKeys(std::int64_t deviceId, nlohmann::json& settings,
                                                                   nlohmann::json& undeployed) {
  auto row = core::db::GetLoadoutPresetImportKeysForDevice(deviceId);
  if (!row) return std::unexpected(row.error());
  const auto& keys = row->keys;
  if (!row->found || (keys.SettingsImportKeys.empty() && keys.UndeployedSettingsImportKeys.empty())) return {};

  auto user = UserService->GetCurrent();
  if (!user) return std::unexpected(user.error());
  auto active = ConfigurationService->GetLastActiveConfiguration(deviceId, user->Id);
  if (!active) return std::unexpected(active.error());
  if (!keys.SettingsImportKeys.empty()) {
    auto from = parseObject(active->Settings);
    if (!from) return std::unexpected(from.error());
    copyKeys(keys.SettingsImportKeys, *from, settings);
  }
  if (!keys.UndeployedSettingsImportKeys.empty()) {
    auto from = parseObject(active->UndeployedSettings);
    if (!from) return std::unexpected(from.error());
    copyKeys(keys.UndeployedSettingsImportKeys, *from, undeployed);
  }
  return {};
}

base::Result<nlohmann::json> loadoutPresetsService::processOnboardProfileProperties(const std::string& configName,
                                                                                    nlohmann::json settings,
                                                                                    const domains::Device& device) {
  if (device.ConnectedProductId == 0 || device.DeviceType == kApplicationDeviceType) return settings;
  const auto pid = static_cast<std::uint32_t>(device.ConnectedProductId);

  auto [named, nameErr] = DeviceHandler->EvalDeviceFunctionWithParams(pid, "assign_new_config_name", {settings, configName});
  if (nameErr) {
    base::LogError("Error assigning new config name: %s", *nameErr);
    return std::unexpected(*nameErr);
  }
  if (named && !named->is_null()) settings = std::move(*named);

  auto [guid, guidErr] = DeviceHandler->EvalDeviceFunction(pid, "generate_new_guid");
  if (guidErr) {
    // A device that cannot make identifiers keeps the preset's.
    base::LogDebug("Error generating new guid: %s", *guidErr);
    return settings;
  }
  if (!guid || !guid->is_string()) return base::Fail("Error generating new guid: generate_new_guid did not return a string");

  auto [assigned, assignErr] = DeviceHandler->EvalDeviceFunctionWithParams(pid, "assign_new_guid", {settings, *guid});
  if (assignErr) return base::Fail(base::Sprintf("Error assigning new guid: %s", *assignErr));
  if (assigned && !assigned->is_null()) settings = std::move(*assigned);
  return settings;
}

core::models::configuration::ConfigurationCreation loadoutPresetsService::creation(const presetConfigData& data) const {
  core::models::configuration::ConfigurationCreation args;
  args.UserId = data.userId;
  args.DeviceId = data.deviceId;
  args.Name = data.name;
  args.Active = 1;
  args.Settings = data.settings;
  args.UndeployedSettings = data.undeployedSettings;
  args.IsPivraAutoCreated = 1;
  args.Source = kLoadoutSource;
  return args;
}

base::Result<std::string> loadoutPresetsService::CreateConfigurationFromLoadoutPresetV1(const std::string& presetId) {
  auto data = buildPresetV1ConfigData(presetId);
  if (!data) return std::unexpected(data.error());
  auto created = ConfigurationService->CreateWithoutDeploy(creation(*data));
  if (!created) return std::unexpected(created.error());
  return created->Id;
}

base::Result<std::string> loadoutPresetsService::CreateAndDeployConfigurationFromLoadoutPresetV1(
    const std::string& presetId) {
  auto data = buildPresetV1ConfigData(presetId);
  if (!data) return std::unexpected(data.error());
  auto created = ConfigurationService->Create(creation(*data));
  if (!created) return std::unexpected(created.error());
  // The profile entry is the hub's concern: its failure does not undo the configuration.
  if (TovaLoadoutAPI) (void)TovaLoadoutAPI->AddOrUpdateDrevonConfigToActiveLoadout(data->deviceId, created->Id);
  return created->Id;
}

}  // namespace core::models::loadout_presets
