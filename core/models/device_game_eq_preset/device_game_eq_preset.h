// Game and custom EQ presets of headsets: the one owner of the logic of the preset table.
//
// Game presets (type 0) are the maker's, shipped for every device (device id 0) or recorded from
// a device; custom presets (type 1) are the user's own of one device, each of which may carry an
// unsaved edit beside its saved EQ. The service lists and edits presets for the client, looks
// them up for the headsets' EQ conversion, records presets a device reports, notes in a
// configuration which stored preset each of its EQ settings came from, and rewrites the EQ
// settings of a device's configurations when a custom preset is renamed or removed.
//
// The service keeps no state of its own: everything is in the store. Any task may call it.
// Read-change-store of a configuration runs through the configuration model's closure forms,
// which re-read the row under the device's configuration lock: the store look-ups are done first,
// so the closures do no I/O and a concurrent change of the same configuration is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/core_db.h"
#include "core/domains/configuration.h"
#include "core/domains/eq_presets.h"
#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "core/models/configuration/configuration.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"

namespace core::models::device_game_eq_preset {

// The store: the preset table's operations of the core database.
using coreDB = core::db::EqPresetStore;

// The client pushes the service sends.
class FrontendBroadcasterService {
 public:
  virtual ~FrontendBroadcasterService() = default;
  // "EVENT_EQ_PRESETS_CHANGE": the device's preset list changed.
  virtual base::Status EqPresetsChange(std::int64_t deviceId) = 0;
  // "reloadConfig": a configuration the client shows changed under it.
  virtual base::Status ReloadDeviceConfig(std::int64_t deviceId, const std::string& configId) = 0;
};

// The configuration model's operations the service calls.
class ConfigurationModelService {
 public:
  virtual ~ConfigurationModelService() = default;
  virtual base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                                    std::int64_t deviceId) = 0;
  // An empty record when none is active.
  virtual base::Result<domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId) = 0;
  // The settings document, changed as it stands under the device's lock.
  virtual base::Status UpdateConfigurationSettingsWith(std::string_view configId,
                                                       configuration::SettingsChange change) = 0;
  // The row, changed as it stands under the device's lock (the undeployed settings here).
  virtual base::Status UpdateWith(const std::string& source, std::string_view configId,
                                  configuration::ConfigurationChange change) = 0;
};

// The current user.
class userService {
 public:
  virtual ~userService() = default;
  virtual base::Result<user::User> GetCurrent() = 0;
};

// EQ modes (`EQSupportedMode` bits) of the EQ settings of a configuration.
inline constexpr std::int64_t kMode24GhzParametric = 1;
inline constexpr std::int64_t kModeBluetoothParametric = 2;
inline constexpr std::int64_t kModeMicrophoneParametric = 4;
inline constexpr std::int64_t kModeTenBandBluetooth = 16;
inline constexpr std::int64_t kModeTenBandMicrophone = 32;

// One EQ setting of a configuration's settings document, the key under "parametric_eq_cache" of
// its undeployed settings that notes the preset id it came from, and its mode.
struct eqSettingRow {
  const char* settingKey;
  const char* cacheKey;
  std::int64_t mode;
};
inline constexpr eqSettingRow kEqSettingTable[] = {
    {"parametric_eq", "selected_rf_eq_id", kMode24GhzParametric},
    {"parametric_eq_bt", "selected_bt_eq_id", kModeBluetoothParametric},
    {"parametric_eq_mic", "selected_mic_eq_id", kModeMicrophoneParametric},
    {"ten_band_eq_bt", "selected_ten_band_bt_eq_id", kModeTenBandBluetooth},
    {"ten_band_eq_mic", "selected_ten_band_mic_eq_id", kModeTenBandMicrophone},
};

// Game presets a device reports under one of these names are not recorded (exact compare).
bool IsExcludedFromSync(std::string_view name);

// Filter-type codes and names: 1 "peakingEQ" … 6 "notchFilter"; a code outside the table names
// "peakingEQ", a name outside it (compared exactly) has code 1.
std::string FilterTypeName(std::int64_t code);
std::int64_t FilterTypeCode(std::string_view name);

// The band form (custom presets, devices) as the filter form (game presets), as JSON texts.
base::Result<std::string> transformToNonCustomEq(std::string_view bandForm);
// A filter-form EQ (JSON text) as a device's EQ data for `mode`: the gain-only form for the
// ten-band modes 8, 16 and 32, else the band form with every filter type 1.
base::Result<nlohmann::json> transformDefaultEqToDeviceEq(std::string_view filterForm, std::int64_t mode);

class DeviceGameEqpresetService final : public core::generic_device_settings::devices::audio_devices_shared::DeviceGameEqPresetsService {
 public:
  DeviceGameEqpresetService(std::shared_ptr<coreDB> db, std::shared_ptr<FrontendBroadcasterService> broadcaster,
                            std::shared_ptr<ConfigurationModelService> configurations, std::shared_ptr<userService> users);

  // Start-up clean-up: the device-specific game presets that shadow one of every device go.
  void Initialize();

  // ---- The client ----
  std::vector<domains::CustomEQPreset> GetAllCustomEQPresets(std::int64_t deviceId);
  std::vector<domains::GameEQPreset> GetAllGameEQPresets();
  base::Status RemoveCustomEQPreset(std::string_view id);
  base::Status RenameCustomEQPreset(std::string_view id, std::string_view displayName, std::string_view aliasName);
  base::Status RevertUnsavedData(std::int64_t deviceId);
  base::Status SaveUnsavedEQData(std::int64_t deviceId);
  base::Status UpsertCustomPEQToUnsaved(const domains::FrontendPEqData& data);

  // ---- The headsets' EQ conversion: the store's answers unchanged ----
  base::Result<domains::CustomEQPreset> GetCustomEQPreset(std::int64_t deviceId, std::string_view name,
                                                          std::int64_t presetType, std::int64_t mode) override;
  base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view id) override;
  base::Result<std::int64_t> GetEqPresetTypeFromID(std::string_view id) override;
  base::Result<domains::GameEQPreset> GetGameEQPreset(std::int64_t deviceId, std::string_view name,
                                                      std::int64_t presetType, std::int64_t mode) override;
  base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view id) override;
  std::int64_t MapFilterTypeToInt(std::string_view name) override { return FilterTypeCode(name); }
  std::string MapFilterTypeToString(std::int64_t code) override { return FilterTypeName(code); }

  // ---- Device events ----
  // `params` is the event's "syncEqPresetFromDevice" object; only its "parametric_eq" is read.
  void SyncEqPresetFromDevice(std::int64_t deviceId, const nlohmann::json& params);
  void UpdateEqPresetIdToUndeployedSettings(std::int64_t deviceId);

  // ---- EQ auto-flatten ----
  base::Result<domains::GameEQPreset> GetDefaultEqForSupportedMode(std::int64_t mode);

 private:
  void applyEqPresetToEveryConfigs(std::int64_t deviceId);

  const std::shared_ptr<coreDB> Db;
  const std::shared_ptr<FrontendBroadcasterService> FrontendBroadcaster;
  const std::shared_ptr<ConfigurationModelService> ConfigurationModel;
  const std::shared_ptr<userService> Users;
};

// The service, or null (logged "deviceGameEQPreset db cannot be nil") without a store.
std::shared_ptr<DeviceGameEqpresetService> NewService(std::shared_ptr<coreDB> db,
                                                      std::shared_ptr<FrontendBroadcasterService> broadcaster,
                                                      std::shared_ptr<ConfigurationModelService> configurations,
                                                      std::shared_ptr<userService> users);

}  // namespace core::models::device_game_eq_preset
