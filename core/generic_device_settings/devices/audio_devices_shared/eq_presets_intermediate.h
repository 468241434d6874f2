// The EQ preset conversion service between the stored EQ presets and the headsets' generic EQ
// values: a stored preset found by name or id as a `ParametricEQ`, a maker's preset's display
// name as an `EqualizerName`, and the filter-type mapping.
//
// Preset types: 0 a maker's preset (a game preset), 1 a custom preset; any other is refused with
// "Unknown preset type: %d". Supported modes are passed to the preset service unchanged.
//
// No state beyond the preset service given at construction; any task may call it, as far as the
// preset service allows. On every error the value returned is the all-zero record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/domains/eq_presets.h"
#include "lib/base/error.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::audio_devices_shared {

using PresetType = std::int64_t;
using SupportedModes = std::int64_t;

// The preset service's operations this service calls (the game and custom EQ preset service).
// Look-ups by name match the display name ignoring ASCII case, presets of the device or of every
// device that support every mode bit; a custom preset with an unsaved edit is not found by name.
class DeviceGameEqPresetsService {
 public:
  virtual ~DeviceGameEqPresetsService() = default;
  virtual base::Result<domains::CustomEQPreset> GetCustomEQPreset(std::int64_t deviceId, std::string_view name,
                                                                  std::int64_t presetType, std::int64_t mode) = 0;
  virtual base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view id) = 0;
  virtual base::Result<std::int64_t> GetEqPresetTypeFromID(std::string_view id) = 0;
  virtual base::Result<domains::GameEQPreset> GetGameEQPreset(std::int64_t deviceId, std::string_view name,
                                                              std::int64_t presetType, std::int64_t mode) = 0;
  virtual base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view id) = 0;
  virtual std::int64_t MapFilterTypeToInt(std::string_view name) = 0;
  virtual std::string MapFilterTypeToString(std::int64_t code) = 0;
};

// What the headsets call (the parametric-EQ and the legacy-EQ headsets).
class eqIntermediateService {
 public:
  virtual ~eqIntermediateService() = default;
  virtual base::Result<::generic_device_settings::ParametricEQ> GetEQPresetAsParametricEQ(std::int64_t deviceId,
                                                                                        std::string_view name,
                                                                                        PresetType type,
                                                                                        SupportedModes modes) = 0;
  virtual base::Result<::generic_device_settings::ParametricEQ> GetEQPresetAsParametricEQByID(std::string_view id) = 0;
  // Only a maker's preset has a display name here: a custom preset's id is refused.
  virtual base::Result<::generic_device_settings::EqualizerName> GetEQPresetDisplayNameByID(std::string_view id) = 0;
  virtual std::int64_t MapFilterTypeToInt(std::string_view name) = 0;
  virtual std::string MapFilterTypeToString(std::int64_t code) = 0;
};

class eqPresetsIntermediateService final : public eqIntermediateService {
 public:
  explicit eqPresetsIntermediateService(std::shared_ptr<DeviceGameEqPresetsService> presets)
      : gameEqPresetsService(std::move(presets)) {}

  base::Result<::generic_device_settings::ParametricEQ> GetEQPresetAsParametricEQ(std::int64_t deviceId,
                                                                                std::string_view name, PresetType type,
                                                                                SupportedModes modes) override;
  base::Result<::generic_device_settings::ParametricEQ> GetEQPresetAsParametricEQByID(std::string_view id) override;
  base::Result<::generic_device_settings::EqualizerName> GetEQPresetDisplayNameByID(std::string_view id) override;
  std::int64_t MapFilterTypeToInt(std::string_view name) override { return gameEqPresetsService->MapFilterTypeToInt(name); }
  std::string MapFilterTypeToString(std::int64_t code) override { return gameEqPresetsService->MapFilterTypeToString(code); }

 private:
  // A game preset's filters are copied with their stored type names; a custom preset's codes go
  // through the filter-type mapping.
  ::generic_device_settings::ParametricEQ fromGamePreset(const domains::GameEQPreset& preset);
  ::generic_device_settings::ParametricEQ fromCustomPreset(const domains::CustomEQPreset& preset);

  const std::shared_ptr<DeviceGameEqPresetsService> gameEqPresetsService;
};

std::shared_ptr<eqPresetsIntermediateService> NewEqPresetsIntermediateService(
    std::shared_ptr<DeviceGameEqPresetsService> presets);

}  // namespace core::generic_device_settings::devices::audio_devices_shared
