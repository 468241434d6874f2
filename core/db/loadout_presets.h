// The core's profile presets: `loadout_presets`, their games (`loadout_presets_games`) and the
// settings keys each device takes over from presets (`loadouts_presets_device_import_keys`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::db {

struct LoadoutPreset {
  std::string Id;
  std::string Name;
  int64_t DeviceId = 0;
  std::string SettingsString;
  std::string UndeployedSettingsString;
  bool operator==(const LoadoutPreset&) const = default;
};

struct LoadoutPresetDeviceImportKeys {
  int64_t DeviceId = 0;
  std::vector<std::string> SettingsImportKeys;
  std::vector<std::string> UndeployedSettingsImportKeys;
  bool operator==(const LoadoutPresetDeviceImportKeys&) const = default;
};

// Every preset with its games (in row order); PresetMetadata is the device id in decimal and
// PresetType "drevon". Game rows of unknown presets are ignored. The list's order is unspecified.
base::Result<std::vector<loadouts::PresetInfoV1>> GetAllLoadoutPresetsV1();
// ErrNoRows for an unknown id.
base::Result<LoadoutPreset> GetLoadoutPresetByIdV1(std::string_view presetId);

struct ImportKeysLookup {
  LoadoutPresetDeviceImportKeys keys;
  bool found = false;
};
// No row: not found, no error. Both columns must hold a JSON array of text; anything else is
// the decoding error.
base::Result<ImportKeysLookup> GetLoadoutPresetImportKeysForDevice(int64_t deviceId);

}  // namespace core::db
