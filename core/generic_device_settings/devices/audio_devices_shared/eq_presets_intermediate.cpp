#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"

#include <array>

#include "lib/base/format.h"

namespace core::generic_device_settings::devices::audio_devices_shared {

namespace gds = ::generic_device_settings;

namespace {

template <class Bands>
auto presetBands(const Bands& d) {
  return std::array{&d.Band1, &d.Band2, &d.Band3, &d.Band4, &d.Band5, &d.Band6, &d.Band7, &d.Band8, &d.Band9, &d.Band10};
}

std::array<gds::ParametricEQBand*, 10> eqFilters(gds::ParametricEQData& d) {
  return {&d.Filter1, &d.Filter2, &d.Filter3, &d.Filter4, &d.Filter5,
          &d.Filter6, &d.Filter7, &d.Filter8, &d.Filter9, &d.Filter10};
}

}  // namespace

gds::ParametricEQ eqPresetsIntermediateService::fromGamePreset(const domains::GameEQPreset& preset) {
  gds::ParametricEQ eq;
  eq.EQType = gds::EQTypeParametricEQ;
  eq.Name = preset.DisplayName;
  auto bands = presetBands(preset.EqData);
  auto filters = eqFilters(eq.Data);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    *filters[i] = {bands[i]->Enabled, bands[i]->QFactor, bands[i]->Frequency, bands[i]->Gain, bands[i]->FilterType};
  }
  eq.Metadata = {preset.Metadata.VirtualAudioDevice, preset.Metadata.ShortName, preset.Metadata.SchemaVersion, true};
  return eq;
}

gds::ParametricEQ eqPresetsIntermediateService::fromCustomPreset(const domains::CustomEQPreset& preset) {
  gds::ParametricEQ eq;
  eq.EQType = gds::EQTypeParametricEQ;
  eq.Name = preset.DisplayName;
  auto bands = presetBands(preset.EqData);
  auto filters = eqFilters(eq.Data);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    *filters[i] = {bands[i]->Enabled != 0, bands[i]->QFactor, bands[i]->Frequency, bands[i]->Gain,
                   gameEqPresetsService->MapFilterTypeToString(bands[i]->FilterType)};
  }
  return eq;
}

base::Result<gds::ParametricEQ> eqPresetsIntermediateService::GetEQPresetAsParametricEQ(std::int64_t deviceId,
                                                                                      std::string_view name,
                                                                                      PresetType type,
                                                                                      SupportedModes modes) {
  if (type == 0) {
    auto preset = gameEqPresetsService->GetGameEQPreset(deviceId, name, 0, modes);
    if (!preset) return base::Fail(base::Errorf("Error fetching game EQ preset: %w", preset.error()));
    return fromGamePreset(*preset);
  }
  if (type == 1) {
    auto preset = gameEqPresetsService->GetCustomEQPreset(deviceId, name, 1, modes);
    if (!preset) return base::Fail(base::Errorf("Error fetching custom EQ preset: %w", preset.error()));
    return fromCustomPreset(*preset);
  }
  return base::Fail(base::Errorf("Unknown preset type: %d", type));
}

base::Result<gds::ParametricEQ> eqPresetsIntermediateService::GetEQPresetAsParametricEQByID(std::string_view id) {
  auto type = gameEqPresetsService->GetEqPresetTypeFromID(id);
  if (!type) return base::Fail(base::Errorf("Error fetching EQ preset type: %w", type.error()));
  if (*type == 0) {
    auto preset = gameEqPresetsService->GetGameEqPresetDataFromID(id);
    if (!preset) return base::Fail(base::Errorf("Error fetching game EQ preset by ID: %w", preset.error()));
    return fromGamePreset(*preset);
  }
  if (*type == 1) {
    auto preset = gameEqPresetsService->GetCustomEqPresetDataFromID(id);
    if (!preset) return base::Fail(base::Errorf("Error fetching custom EQ preset by ID: %w", preset.error()));
    return fromCustomPreset(*preset);
  }
  return base::Fail(base::Errorf("Unknown preset type: %d", *type));
}

base::Result<gds::EqualizerName> eqPresetsIntermediateService::GetEQPresetDisplayNameByID(std::string_view id) {
  auto type = gameEqPresetsService->GetEqPresetTypeFromID(id);
  if (!type) return base::Fail(base::Errorf("Error fetching EQ preset type: %w", type.error()));
  if (*type != 0) return base::Fail(base::Errorf("Unknown preset type: %d", *type));
  auto preset = gameEqPresetsService->GetGameEqPresetDataFromID(id);
  if (!preset) return base::Fail(base::Errorf("Error fetching game EQ preset by ID: %w", preset.error()));
  return gds::EqualizerName{gds::EQTypeEQName, preset->DisplayName};
}

std::shared_ptr<eqPresetsIntermediateService> NewEqPresetsIntermediateService(
    std::shared_ptr<DeviceGameEqPresetsService> presets) {
  return std::make_shared<eqPresetsIntermediateService>(std::move(presets));
}

}  // namespace core::generic_device_settings::devices::audio_devices_shared
