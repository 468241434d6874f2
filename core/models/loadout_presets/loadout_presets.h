// The core's presets: ready-made configurations of one device model (table `loadout_presets`),
// optionally tied to games, listed for the hub's profile service and turned into a new
// configuration of the user's device. The new configuration takes over the keys the device's
// import-key row names from the user's active configuration and, for a connected device with
// onboard profiles, a new name and identifier from the device's own functions.
//
// Stateless apart from its services; safe from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/handler.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::loadout_presets {

// The deploy source of configurations made from presets.
inline constexpr const char* kLoadoutSource = "loadout";

// What a preset becomes: the free name, both documents as text, the user and the device.
struct presetConfigData {
  std::string name;
  std::string settings;
  std::string undeployedSettings;
  std::int64_t userId = 0;
  std::int64_t deviceId = 0;
};

class loadoutPresetsService {
 public:
  std::shared_ptr<core::models::configuration::IConfigurationModel> ConfigurationService;
  std::shared_ptr<core::models::user::ServiceInterface> UserService;
  std::shared_ptr<core::models::device::DeviceModel> DeviceService;
  std::shared_ptr<core::device::IDeviceHandler> DeviceHandler;
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> TovaLoadoutAPI;

  // Every preset with its games ([] when none), PresetType "drevon", PresetMetadata the device
  // id in decimal; in no fixed order.
  base::Result<std::vector<loadouts::PresetInfoV1>> GetAllPresetsV1();
  // The new configuration's id; created active, marked as made from a preset, not deployed.
  base::Result<std::string> CreateConfigurationFromLoadoutPresetV1(const std::string& presetId);
  // As above, deployed, then added to the hub's active profile (whose answer is not waited on
  // for the result).
  base::Result<std::string> CreateAndDeployConfigurationFromLoadoutPresetV1(const std::string& presetId);

 private:
  base::Result<presetConfigData> buildPresetV1ConfigData(const std::string& presetId);
  base::Status processLoadoutPresetImportKeys(std::int64_t deviceId, nlohmann::json& settings,
                                              nlohmann::json& undeployed);
  base::Result<nlohmann::json> processOnboardProfileProperties(const std::string& configName, nlohmann::json settings,
                                                               const domains::Device& device);
  core::models::configuration::ConfigurationCreation creation(const presetConfigData& data) const;
};

}  // namespace core::models::loadout_presets
