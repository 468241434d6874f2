/*
 * Converts stored game and custom equalizer presets into the generic parametric form, and looks up
 * a game preset's display name. A preset is found either by device, name and type, or by an ID
 * whose type is resolved first; type 0 leads to the game conversion and type 1 to the custom one.
 * Both conversions share one template that copies ten bands and differ in how a single band is
 * translated. Stored data is fetched through gameEqPresetsService, and a failed fetch is returned
 * wrapped in text that says which step failed.
 */
#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"

#include <array>

#include "lib/base/format.h"

namespace core::generic_device_settings::devices::audio_devices_shared {

namespace gds = ::generic_device_settings;

namespace {

// A stored preset as a generic EQ, filter i made by `band` from the preset's band i.
template <class Preset, class Band>
gds::ParametricEQ toParametricEQ(const Preset& preset, Band band) {
  // Works for both preset types because each has a DisplayName and an EqData with Band1 to Band10.
  // Metadata is not set here; fromGamePreset fills it in afterwards.
  gds::ParametricEQ eq;
  eq.EQType = gds::EQTypeParametricEQ;
  eq.Name = preset.DisplayName;
  const auto& d = preset.EqData;
  // The two pointer arrays pair bands with filters by position: index 0 takes Band1 to Filter1 and
  // index 9 takes Band10 to Filter10. They must keep the same order and length, since the loop is
  // bounded by the filters alone. Pointers let it write straight into eq.
  auto bands = std::array{&d.Band1, &d.Band2, &d.Band3, &d.Band4, &d.Band5, &d.Band6, &d.Band7, &d.Band8, &d.Band9, &d.Band10};
  auto filters = std::array{&eq.Data.Filter1, &eq.Data.Filter2, &eq.Data.Filter3, &eq.Data.Filter4, &eq.Data.Filter5,
                            &eq.Data.Filter6, &eq.Data.Filter7, &eq.Data.Filter8, &eq.Data.Filter9, &eq.Data.Filter10};
  for (std::size_t i = 0; i < filters.size(); ++i) *filters[i] = band(*bands[i]);
  return eq;
}

}  // namespace

gds::ParametricEQ eqPresetsIntermediateService::fromGamePreset(const domains::GameEQPreset& preset) {
  gds::ParametricEQ eq = toParametricEQ(preset, [](const domains::EqFilter& f) {
    return gds::ParametricEQBand{f.Enabled, f.QFactor, f.Frequency, f.Gain, f.FilterType};
  });
  // These values are matched to the metadata fields by position, so their order matters. The last
  // one is true for every game preset.
  eq.Metadata = {preset.Metadata.VirtualAudioDevice, preset.Metadata.ShortName, preset.Metadata.SchemaVersion, true};
  return eq;
}

gds::ParametricEQ eqPresetsIntermediateService::fromCustomPreset(const domains::CustomEQPreset& preset) {
  // Custom bands store Enabled as a number, where 0 is off and anything else is on. Their filter
  // type needs the service to turn it into a string, which is why this lambda captures `this` and
  // the game one does not.
  return toParametricEQ(preset, [this](const domains::BandData& b) {
    return gds::ParametricEQBand{b.Enabled != 0, b.QFactor, b.Frequency, b.Gain,
                                 gameEqPresetsService->MapFilterTypeToString(b.FilterType)};
  });
}

base::Result<gds::ParametricEQ> eqPresetsIntermediateService::GetEQPresetAsParametricEQ(std::int64_t deviceId,
                                                                                      std::string_view name,
                                                                                      PresetType type,
                                                                                      SupportedModes modes) {
  // The type picks both the fetch and the matching conversion, as the two presets are different
  // structs. Any value but 0 or 1, such as 2, reaches the error at the end.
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
  // An ID does not show the caller which kind of preset it names, so the type is fetched first; it
  // decides which of the two data calls is made.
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
  // Only game presets get a name here: an ID of type 1 ends in this error, although
  // GetEQPresetAsParametricEQByID accepts it.
  if (*type != 0) return base::Fail(base::Errorf("Unknown preset type: %d", *type));
  auto preset = gameEqPresetsService->GetGameEqPresetDataFromID(id);
  if (!preset) return base::Fail(base::Errorf("Error fetching game EQ preset by ID: %w", preset.error()));
  return gds::EqualizerName{gds::EQTypeEQName, preset->DisplayName};
}

// The caller may keep its own pointer, as ownership of the presets service is shared. It must not
// be null, because the methods above use it without a test.
std::shared_ptr<eqPresetsIntermediateService> NewEqPresetsIntermediateService(
    std::shared_ptr<DeviceGameEqPresetsService> presets) {
  return std::make_shared<eqPresetsIntermediateService>(std::move(presets));
}

}  // namespace core::generic_device_settings::devices::audio_devices_shared
