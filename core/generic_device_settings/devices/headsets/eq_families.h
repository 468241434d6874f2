// The EQ records of the parametric-EQ headset families inside a configuration's settings
// document, and their conversion to and from the generic EQ values.
//
// Five families (`halvernA1Tx`, `halvernB1Tx`, `halvernC1Tx`, `halvernD1Tx`, `pipwickDongle`)
// share one layout, written once here as templates over a family's names: the config record
// (the family's EQ settings by key), the EQ-setting record {"name", "preset_type", "eq_data"}
// (plus "alias_name", six bytes as a JSON array of six integers, in `halvernA1Tx` only), the
// band list "eq_band_1" … "eq_band_10" and the band {"enabled", "q_factor", "frequency", "gain",
// "filter_type"}. The primary EQ ("parametric_eq", behind `eq_twoFourGhz`) is the only one
// converted; the others are read for their names by the models.
//
// Conversions cannot fail: filter codes and names outside the table fall back to "peakingEQ" and
// 1 through the EQ service. Nothing is range-checked or clamped. Stateless; any task may call.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "core/generic_device_settings/devices/audio_devices_shared/parametric_eq_headset.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::headsets {

using audio_devices_shared::eqIntermediateService;
using audio_devices_shared::PresetType;

// A preset's short name in six bytes, zero-filled; read from an array of integers 0-255 (a
// shorter array zero-fills the rest, a longer one's extra entries are ignored).
struct aliasBytes {
  std::array<std::uint8_t, 6> bytes{};
  auto operator<=>(const aliasBytes&) const = default;
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);
};

template <class N>
struct familyEqBand {
  std::int64_t Enabled = 0;  // any non-zero value reads as on
  double QFactor = 0;
  double Frequency = 0;
  double Gain = 0;
  std::int64_t FilterType = 0;  // filter-type code
  auto operator<=>(const familyEqBand&) const = default;
  static base::JsonFields JsonDecl() {
    return {N::kEqBand,
            {base::JsonField<&familyEqBand::Enabled>("enabled"), base::JsonField<&familyEqBand::QFactor>("q_factor"),
             base::JsonField<&familyEqBand::Frequency>("frequency"), base::JsonField<&familyEqBand::Gain>("gain"),
             base::JsonField<&familyEqBand::FilterType>("filter_type")}};
  }
};

template <class N>
struct familyParametricEQData {
  using Band = familyEqBand<N>;
  Band EQBand1, EQBand2, EQBand3, EQBand4, EQBand5, EQBand6, EQBand7, EQBand8, EQBand9, EQBand10;
  auto operator<=>(const familyParametricEQData&) const = default;
  std::array<const Band*, 10> Bands() const {
    return {&EQBand1, &EQBand2, &EQBand3, &EQBand4, &EQBand5, &EQBand6, &EQBand7, &EQBand8, &EQBand9, &EQBand10};
  }
  std::array<Band*, 10> Bands() {
    return {&EQBand1, &EQBand2, &EQBand3, &EQBand4, &EQBand5, &EQBand6, &EQBand7, &EQBand8, &EQBand9, &EQBand10};
  }
  static base::JsonFields JsonDecl() {
    using T = familyParametricEQData;
    return {N::kEQData,
            {base::JsonField<&T::EQBand1>("eq_band_1"), base::JsonField<&T::EQBand2>("eq_band_2"),
             base::JsonField<&T::EQBand3>("eq_band_3"), base::JsonField<&T::EQBand4>("eq_band_4"),
             base::JsonField<&T::EQBand5>("eq_band_5"), base::JsonField<&T::EQBand6>("eq_band_6"),
             base::JsonField<&T::EQBand7>("eq_band_7"), base::JsonField<&T::EQBand8>("eq_band_8"),
             base::JsonField<&T::EQBand9>("eq_band_9"), base::JsonField<&T::EQBand10>("eq_band_10")}};
  }
};

// The short name the six alias bytes hold: up to the first zero byte, or all six bytes (zeros
// included) when that would be empty.
std::string ShortNameFromAlias(const aliasBytes& alias);
// The first six bytes of `shortName` (cut even inside a character), zero-filled.
aliasBytes AliasFromShortName(std::string_view shortName);

// The EQ-setting record, also the key of the primary-EQ cache (every field takes part).
template <class N>
struct familyParametricEQSetting {
  std::string Name;
  audio_devices_shared::PresetType PresetType = 0;  // 0 the maker's preset, 1 a custom preset
  aliasBytes AliasName;       // written and read only where N::kHasAlias
  familyParametricEQData<N> EQData;
  auto operator<=>(const familyParametricEQSetting&) const = default;

  static base::JsonFields JsonDecl() {
    using T = familyParametricEQSetting;
    if constexpr (N::kHasAlias) {
      return {N::kSetting,
              {base::JsonField<&T::Name>("name"), base::JsonField<&T::PresetType>("preset_type"),
               base::JsonField<&T::AliasName>("alias_name"), base::JsonField<&T::EQData>("eq_data")}};
    } else {
      return {N::kSetting,
              {base::JsonField<&T::Name>("name"), base::JsonField<&T::PresetType>("preset_type"),
               base::JsonField<&T::EQData>("eq_data")}};
    }
  }

  std::string GetName() const { return Name; }
  audio_devices_shared::PresetType GetEQType() const { return PresetType; }

  ::generic_device_settings::ParametricEQData ToParametricEQData(eqIntermediateService& eqService) const {
    ::generic_device_settings::ParametricEQData out;
    auto filters = std::array{&out.Filter1, &out.Filter2, &out.Filter3, &out.Filter4, &out.Filter5,
                              &out.Filter6, &out.Filter7, &out.Filter8, &out.Filter9, &out.Filter10};
    auto bands = EQData.Bands();
    for (std::size_t i = 0; i < filters.size(); ++i) {
      *filters[i] = {bands[i]->Enabled != 0, bands[i]->QFactor, bands[i]->Frequency, bands[i]->Gain,
                     eqService.MapFilterTypeToString(bands[i]->FilterType)};
    }
    return out;
  }

  ::generic_device_settings::ParametricEQMetadata GetMetadata() const {
    ::generic_device_settings::ParametricEQMetadata meta;
    meta.IsKelvaraPreset = PresetType == 0;
    if constexpr (N::kHasAlias) meta.ShortName = ShortNameFromAlias(AliasName);
    return meta;
  }
};

template <class N>
familyEqBand<N> convertParametricEQBandToConfigEQBand(const ::generic_device_settings::ParametricEQBand& band,
                                                      eqIntermediateService& eqService) {
  return {band.Enabled ? 1 : 0, band.QFactor, band.Frequency, band.Gain, eqService.MapFilterTypeToInt(band.FilterType)};
}

// The settings record of a generic EQ; its type, virtual audio device and schema version are
// not kept.
template <class N>
familyParametricEQSetting<N> convertParametricEQToDrevonEQ(eqIntermediateService& eqService,
                                                           const ::generic_device_settings::ParametricEQ& eq) {
  familyParametricEQSetting<N> out;
  out.Name = eq.Name;
  out.PresetType = eq.Metadata.IsKelvaraPreset ? 0 : 1;
  if constexpr (N::kHasAlias) out.AliasName = AliasFromShortName(eq.Metadata.ShortName);
  auto filters = std::array{&eq.Data.Filter1, &eq.Data.Filter2, &eq.Data.Filter3, &eq.Data.Filter4, &eq.Data.Filter5,
                            &eq.Data.Filter6, &eq.Data.Filter7, &eq.Data.Filter8, &eq.Data.Filter9, &eq.Data.Filter10};
  auto bands = out.EQData.Bands();
  for (std::size_t i = 0; i < filters.size(); ++i) *bands[i] = convertParametricEQBandToConfigEQBand<N>(*filters[i], eqService);
  return out;
}

// ---- The families -----------------------------------------------------------------------------

// Each family's names, records and conversions under its own prefix.
#define KV_EQ_FAMILY(prefix, Prefix, alias)                                                       \
  struct prefix##Names {                                                                          \
    static constexpr char kEqBand[] = #prefix "EqBand";                                           \
    static constexpr char kEQData[] = #prefix "ParametricEQData";                                 \
    static constexpr char kSetting[] = #prefix "ParametricEQSetting";                             \
    static constexpr bool kHasAlias = alias;                                                      \
  };                                                                                              \
  using prefix##EqBand = familyEqBand<prefix##Names>;                                             \
  using prefix##ParametricEQData = familyParametricEQData<prefix##Names>;                         \
  using prefix##ParametricEQSetting = familyParametricEQSetting<prefix##Names>;                   \
  inline constexpr auto convert##Prefix##ParametricEQBandToConfigEQBand =                         \
      convertParametricEQBandToConfigEQBand<prefix##Names>;                                       \
  inline constexpr auto convert##Prefix##ParametricEQToDrevonEQ = convertParametricEQToDrevonEQ<prefix##Names>;

KV_EQ_FAMILY(halvernA1Tx, HalvernA1Tx, true)
KV_EQ_FAMILY(halvernB1Tx, HalvernB1Tx, false)
KV_EQ_FAMILY(halvernC1Tx, HalvernC1Tx, false)
KV_EQ_FAMILY(halvernD1Tx, HalvernD1Tx, false)
KV_EQ_FAMILY(pipwickDongle, PipwickDongle, false)
#undef KV_EQ_FAMILY

// The ten-band EQs of `halvernA1Tx` (Bluetooth and microphone): gains only.
struct halvernA1TxTenBandEQBand {
  double Gain = 0;
  static base::JsonFields JsonDecl();
};
struct halvernA1TxTenBandEQData {
  halvernA1TxTenBandEQBand EQBand1, EQBand2, EQBand3, EQBand4, EQBand5, EQBand6, EQBand7, EQBand8, EQBand9, EQBand10;
  static base::JsonFields JsonDecl();
};
struct halvernA1TxTenBandEQSetting {
  std::string Name;
  audio_devices_shared::PresetType PresetType = 0;
  aliasBytes AliasName;
  halvernA1TxTenBandEQData EQData;
  static base::JsonFields JsonDecl();
};

struct halvernA1TxConfigData {
  halvernA1TxParametricEQSetting WirelessEQ;
  halvernA1TxTenBandEQSetting BluetoothEQ;
  halvernA1TxTenBandEQSetting MicrophoneEQ;
  const halvernA1TxParametricEQSetting& GetPrimaryEQ() const { return WirelessEQ; }
  static base::JsonFields JsonDecl();
};
struct halvernB1TxConfigData {
  halvernB1TxParametricEQSetting WirelessEQ;
  halvernB1TxParametricEQSetting BluetoothEQ;
  halvernB1TxParametricEQSetting MicrophoneEQ;
  const halvernB1TxParametricEQSetting& GetPrimaryEQ() const { return WirelessEQ; }
  static base::JsonFields JsonDecl();
};
struct halvernC1TxConfigData {
  halvernC1TxParametricEQSetting WirelessEQ;
  halvernC1TxParametricEQSetting BluetoothEQ;
  const halvernC1TxParametricEQSetting& GetPrimaryEQ() const { return WirelessEQ; }
  static base::JsonFields JsonDecl();
};
struct halvernD1TxConfigData {
  halvernD1TxParametricEQSetting WirelessEQ;
  halvernD1TxParametricEQSetting BluetoothEQ;
  const halvernD1TxParametricEQSetting& GetPrimaryEQ() const { return WirelessEQ; }
  static base::JsonFields JsonDecl();
};
struct pipwickDongleConfigData {
  pipwickDongleParametricEQSetting WirelessEQ;
  pipwickDongleParametricEQSetting BluetoothEQ;
  const pipwickDongleParametricEQSetting& GetPrimaryEQ() const { return WirelessEQ; }
  static base::JsonFields JsonDecl();
};

// The generic headset of each family.
template <class C>
using familyHeadset =
    audio_devices_shared::genericParametricEQHeadset<C, std::remove_cvref_t<decltype(std::declval<C>().GetPrimaryEQ())>>;

}  // namespace core::generic_device_settings::devices::headsets
