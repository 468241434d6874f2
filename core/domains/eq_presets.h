// EQ presets of audio devices: game presets (preset type 0, the filter form of EQ data) and the
// user's custom presets of one device (preset type 1, the band form), with the records the
// client sends to make, edit and rename them.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace core::domains {

// One band of the filter form.
struct EqFilter {
  bool Enabled = false;
  double Frequency = 0;
  double Gain = 0;
  double QFactor = 0;
  std::string FilterType;  // "peakingEQ", "lowPass", ...
  bool operator==(const EqFilter&) const = default;
  static base::JsonFields JsonDecl() {
    return {"EqFilter",
            {base::JsonField<&EqFilter::Enabled>("enabled"), base::JsonField<&EqFilter::Frequency>("frequency"),
             base::JsonField<&EqFilter::Gain>("gain"), base::JsonField<&EqFilter::QFactor>("qFactor"),
             base::JsonField<&EqFilter::FilterType>("type")}};
  }
};

// The filter form of a game preset's EQ data.
struct EqData {
  EqFilter Band1, Band2, Band3, Band4, Band5, Band6, Band7, Band8, Band9, Band10;
  bool operator==(const EqData&) const = default;
  static base::JsonFields JsonDecl() {
    return {"EqData",
            {base::JsonField<&EqData::Band1>("filter1"), base::JsonField<&EqData::Band2>("filter2"),
             base::JsonField<&EqData::Band3>("filter3"), base::JsonField<&EqData::Band4>("filter4"),
             base::JsonField<&EqData::Band5>("filter5"), base::JsonField<&EqData::Band6>("filter6"),
             base::JsonField<&EqData::Band7>("filter7"), base::JsonField<&EqData::Band8>("filter8"),
             base::JsonField<&EqData::Band9>("filter9"), base::JsonField<&EqData::Band10>("filter10")}};
  }
};

// Each key is left out when its value is empty or 0.
struct GameEQPresetMetadata {
  std::string VirtualAudioDevice;
  std::string ShortName;
  int64_t SchemaVersion = 0;
  bool operator==(const GameEQPresetMetadata&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GameEQPresetMetadata",
            {base::JsonField<&GameEQPresetMetadata::VirtualAudioDevice>("virtualAudioDevice,omitempty"),
             base::JsonField<&GameEQPresetMetadata::ShortName>("shortName,omitempty"),
             base::JsonField<&GameEQPresetMetadata::SchemaVersion>("schemaVersion,omitempty")}};
  }
};

struct GameEQPreset {
  std::string Id;
  std::string DisplayName;
  std::string AliasName;
  domains::EqData EqData;
  int64_t DeviceId = 0;  // 0: every device
  int64_t PresetType = 0;
  GameEQPresetMetadata Metadata;
  int64_t SupportedMode = 0;  // bit set of the EQ modes served
  bool operator==(const GameEQPreset&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GameEQPreset",
            {base::JsonField<&GameEQPreset::Id>("id"), base::JsonField<&GameEQPreset::DisplayName>("displayName"),
             base::JsonField<&GameEQPreset::AliasName>("aliasName"), base::JsonField<&GameEQPreset::EqData>("eqData"),
             base::JsonField<&GameEQPreset::DeviceId>("deviceId"), base::JsonField<&GameEQPreset::PresetType>("preset_type"),
             base::JsonField<&GameEQPreset::Metadata>("metadata"),
             base::JsonField<&GameEQPreset::SupportedMode>("supportedMode")}};
  }
};

// One band of the band form.
struct BandData {
  int64_t Enabled = 0;  // 0 or 1
  int64_t FilterType = 0;
  double Frequency = 0;
  double Gain = 0;
  double QFactor = 0;
  bool operator==(const BandData&) const = default;
  static base::JsonFields JsonDecl() {
    return {"BandData",
            {base::JsonField<&BandData::Enabled>("enabled"), base::JsonField<&BandData::FilterType>("filter_type"),
             base::JsonField<&BandData::Frequency>("frequency"), base::JsonField<&BandData::Gain>("gain"),
             base::JsonField<&BandData::QFactor>("q_factor")}};
  }
};

// The band form of a custom preset's EQ data and of its unsaved edit.
struct CustomParametricEQData {
  BandData Band1, Band2, Band3, Band4, Band5, Band6, Band7, Band8, Band9, Band10;
  bool operator==(const CustomParametricEQData&) const = default;
  static base::JsonFields JsonDecl() {
    using T = CustomParametricEQData;
    return {"CustomParametricEQData",
            {base::JsonField<&T::Band1>("eq_band_1"), base::JsonField<&T::Band2>("eq_band_2"),
             base::JsonField<&T::Band3>("eq_band_3"), base::JsonField<&T::Band4>("eq_band_4"),
             base::JsonField<&T::Band5>("eq_band_5"), base::JsonField<&T::Band6>("eq_band_6"),
             base::JsonField<&T::Band7>("eq_band_7"), base::JsonField<&T::Band8>("eq_band_8"),
             base::JsonField<&T::Band9>("eq_band_9"), base::JsonField<&T::Band10>("eq_band_10")}};
  }
};

struct CustomEQPreset {
  std::string Id;
  std::string DisplayName;
  std::string AliasName;
  CustomParametricEQData EqData;
  int64_t DeviceId = 0;
  int64_t PresetType = 0;
  int64_t SupportedMode = 0;
  bool operator==(const CustomEQPreset&) const = default;
  static base::JsonFields JsonDecl() {
    return {"CustomEQPreset",
            {base::JsonField<&CustomEQPreset::Id>("id"), base::JsonField<&CustomEQPreset::DisplayName>("displayName"),
             base::JsonField<&CustomEQPreset::AliasName>("aliasName"), base::JsonField<&CustomEQPreset::EqData>("eqData"),
             base::JsonField<&CustomEQPreset::DeviceId>("device_id"),
             base::JsonField<&CustomEQPreset::PresetType>("preset_type"),
             base::JsonField<&CustomEQPreset::SupportedMode>("supportedMode")}};
  }
};

// A custom preset as the client sends it.
struct FrontendPEqData {
  int64_t DeviceId = 0;
  std::string DisplayName;
  int64_t SupportedMode = 0;
  CustomParametricEQData EqData;
  std::string AliasName;
  static base::JsonFields JsonDecl() {
    return {"FrontendPEqData",
            {base::JsonField<&FrontendPEqData::DeviceId>("device_id"),
             base::JsonField<&FrontendPEqData::DisplayName>("displayName"),
             base::JsonField<&FrontendPEqData::SupportedMode>("supportedMode"),
             base::JsonField<&FrontendPEqData::EqData>("eqData"), base::JsonField<&FrontendPEqData::AliasName>("aliasName")}};
  }
};

// A rename request of the client.
struct RenamingEqPreset {
  std::string Id;
  std::string DisplayName;
  std::string AliasName;
  static base::JsonFields JsonDecl() {
    return {"RenamingEqPreset",
            {base::JsonField<&RenamingEqPreset::Id>("id"), base::JsonField<&RenamingEqPreset::DisplayName>("displayName"),
             base::JsonField<&RenamingEqPreset::AliasName>("aliasName")}};
  }
};

}  // namespace core::domains
