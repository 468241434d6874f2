// The lighting configuration document: three layers (base, idle, reactive), each with a global
// entry, entries per device type, per bitmap cell and per explicit zones, each entry holding
// graphics, a default colour, a foundation, an optional trigger, UI metadata, a full-device
// effect and a dimming factor; and the per-zone view the adapter derives from it.
//
// JSON: keys in declared order; lists are optional vectors so that an absent list writes null
// and an empty one [], while readers take null, [] and a missing key alike; keys marked
// optional are left out when absent. Plain values; copy freely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "shared/glim/derador/color.h"
#include "shared/glim/derador/trigger_config.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glim::types::configuration_types {

using derador::Color;
using derador::Mask;
using derador::TriggerConfig;
using rendering_service_types::GlimSyncGraphicUniqueIdentifier;
using rendering_service_types::GlimSyncZoneUniqueIdentifier;
using rendering_service_types::HeatRange;
using rendering_service_types::SamplingArea;
using rendering_service_types::UniqueEffectType;

template <class T>
using List = std::optional<std::vector<T>>;

// The elements of an optional list, or none.
template <class T>
const std::vector<T>& Items(const List<T>& l) {
  static const std::vector<T> empty;
  return l ? *l : empty;
}

struct Origin {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const Origin&) const = default;
  static base::JsonFields JsonDecl();
};

struct ColorPosition {
  ::glim::types::configuration_types::Color Color;
  uint8_t Position = 0;
  bool operator==(const ColorPosition&) const = default;
  static base::JsonFields JsonDecl();
};

struct GradientConfig {
  List<ColorPosition> Colors;
  bool operator==(const GradientConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct ApertureGradientSection {
  Mask FinalMask;
  uint8_t Length = 0;
  bool operator==(const ApertureGradientSection&) const = default;
  static base::JsonFields JsonDecl();
};

struct ApertureGradientConfig {
  Mask InitialMask;
  List<ApertureGradientSection> Sections;
  bool operator==(const ApertureGradientConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct GradientWaveConfig {
  int64_t Duration = 0;
  int64_t SpatialWavelength = 0;
  int64_t Repetitions = 0;
  ::glim::types::configuration_types::Origin Origin;
  bool IsOriginFixed = false;
  GradientConfig Gradient;
  uint8_t PhaseMatrixShape = 0;
  bool operator==(const GradientWaveConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct ApertureGradientWaveConfig {
  int64_t Duration = 0;
  int64_t SpatialWavelength = 0;
  int64_t Repetitions = 0;
  ::glim::types::configuration_types::Origin Origin;
  bool IsOriginFixed = false;
  ApertureGradientConfig Gradient;
  uint8_t PhaseMatrixShape = 0;
  bool operator==(const ApertureGradientWaveConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct GraphicConfig {
  uint8_t Type = 0;
  int64_t ZIndex = 0;
  GlimSyncGraphicUniqueIdentifier UniqueID;
  bool HasForeground = false;
  GradientWaveConfig Foreground;
  bool HasBackground = false;
  GradientWaveConfig Background;
  bool HasAperture = false;
  ApertureGradientWaveConfig Aperture;
  bool operator==(const GraphicConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct FoundationGraphicConfig {
  ::glim::types::configuration_types::Origin Origin;
  GlimSyncGraphicUniqueIdentifier GraphicId;  // empty: none
  uint8_t Opacity = 0;
  bool operator==(const FoundationGraphicConfig&) const = default;
  static base::JsonFields JsonDecl();
};

struct ReflectData {
  rendering_service_types::SamplingArea SamplingArea = 0;
  bool operator==(const ReflectData&) const = default;
  static base::JsonFields JsonDecl();
};

struct ImageSyncData {
  std::string GifId;
  uint8_t DisplayMode = 0;
  ::glim::types::configuration_types::Origin Origin;
  uint8_t PixelSize = 0;
  bool operator==(const ImageSyncData&) const = default;
  static base::JsonFields JsonDecl();
};

struct ActuationData {
  List<HeatRange> Heatmap;
  bool operator==(const ActuationData&) const = default;
  static base::JsonFields JsonDecl();
};

struct AudioVisualizerData {
  uint8_t ColorProfileId = 0;
  bool operator==(const AudioVisualizerData&) const = default;
  static base::JsonFields JsonDecl();
};

// Each part left out when absent.
struct UniqueEffectData {
  std::optional<::glim::types::configuration_types::ReflectData> ReflectData;
  std::optional<::glim::types::configuration_types::ImageSyncData> ImageSyncData;
  std::optional<::glim::types::configuration_types::ActuationData> ActuationData;
  std::optional<::glim::types::configuration_types::AudioVisualizerData> AudioVisualizerData;
  bool operator==(const UniqueEffectData&) const = default;
  static base::JsonFields JsonDecl();
};

struct SingleConfiguration {
  List<GraphicConfig> Graphics;
  Color DefaultColor;
  FoundationGraphicConfig Foundation;
  std::optional<::glim::types::configuration_types::TriggerConfig> TriggerConfig;  // optional key
  nlohmann::json Metadata;
  rendering_service_types::UniqueEffectType UniqueEffectType = 0;
  ::glim::types::configuration_types::UniqueEffectData UniqueEffectData;
  uint8_t DimFactorOnMonitorSleep = 0;
  bool operator==(const SingleConfiguration&) const = default;
  static base::JsonFields JsonDecl();
};

struct NotPerKeyDeviceTypeConfiguration {
  int64_t DeviceType = 0;
  SingleConfiguration Config;
  bool operator==(const NotPerKeyDeviceTypeConfiguration&) const = default;
  static base::JsonFields JsonDecl();
};

struct BitmapArea {
  uint8_t X = 0;
  uint8_t Y = 0;
  bool operator==(const BitmapArea&) const = default;
  static base::JsonFields JsonDecl();
};

struct PerKeyConfiguration {
  List<BitmapArea> BitmapAreas;
  SingleConfiguration Config;
  bool operator==(const PerKeyConfiguration&) const = default;
  static base::JsonFields JsonDecl();
};

struct DeviceConfiguration {
  int64_t DeviceId = 0;
  List<GlimSyncZoneUniqueIdentifier> ZoneIds;
  SingleConfiguration Config;
  bool operator==(const DeviceConfiguration&) const = default;
  static base::JsonFields JsonDecl();
};

struct ConfigurationGroup {
  SingleConfiguration GlobalConfig;
  List<NotPerKeyDeviceTypeConfiguration> DeviceTypeConfigs;
  List<PerKeyConfiguration> PerKeyConfigs;
  List<DeviceConfiguration> DeviceConfigs;
  bool operator==(const ConfigurationGroup&) const = default;
  static base::JsonFields JsonDecl();
};

// The data part, as the store keeps it in one text column.
struct ConfigurationData {
  ConfigurationGroup Base;
  ConfigurationGroup Idle;
  int64_t IdleTimeMs = 0;
  ConfigurationGroup Reactive;
  bool operator==(const ConfigurationData&) const = default;
  static base::JsonFields JsonDecl();
};

struct GlimSyncConfiguration {
  std::string Id;
  bool IsCurrent = false;
  bool IsDeleted = false;
  bool IsHiddenImmutable = false;
  bool IsLastManuallyDeployed = false;
  bool IsPerDevice = false;
  std::string Name;
  uint64_t Schema = 0;
  ConfigurationData Data;  // embedded: its keys sit at the top level
  // The data part's text as read from the store; never written.
  std::string RawConfigurationString;
  bool operator==(const GlimSyncConfiguration&) const = default;
  static base::JsonFields JsonDecl();
};

// What one zone shows in each layer.
struct ZoneConfigData {
  List<GlimSyncGraphicUniqueIdentifier> BaseFoundationGraphicIDs;
  List<GlimSyncGraphicUniqueIdentifier> IdleFoundationGraphicIDs;
  List<GlimSyncGraphicUniqueIdentifier> ReactiveGraphicIDs;
  Color BaseDefaultColor;
  Color IdleDefaultColor;
  std::optional<::glim::types::configuration_types::TriggerConfig> TriggerConfig;  // null when absent
  nlohmann::json BaseMetadata;
  nlohmann::json ReactiveMetadata;
  nlohmann::json IdleMetadata;
  UniqueEffectType BaseUniqueEffectType = 0;
  UniqueEffectData BaseUniqueEffectData;
  UniqueEffectType IdleUniqueEffectType = 0;
  UniqueEffectData IdleUniqueEffectData;
  uint8_t BaseDimFactorOnMonitorSleep = 0;
  uint8_t IdleDimFactorOnMonitorSleep = 0;
  bool operator==(const ZoneConfigData&) const = default;
  static base::JsonFields JsonDecl();
};

using ConfigApplicationMode = std::string;  // "base", "idle", "reactive"

struct ConfigPreviewData {
  std::string ConfigId;
  ConfigApplicationMode Mode;
  bool IsUpToDate = false;
  int64_t FrameCount = 0;
  List<std::map<GlimSyncZoneUniqueIdentifier, Color>> Frames;
  uint64_t DelayMs = 0;
  bool operator==(const ConfigPreviewData&) const = default;
  static base::JsonFields JsonDecl();
};

// A configuration as the user interface shows it.
struct ConfigurationDataForFrontend {
  std::string Id;
  std::string Name;
  std::map<GlimSyncZoneUniqueIdentifier, ZoneConfigData> Zones;
  std::map<GlimSyncGraphicUniqueIdentifier, GraphicConfig> Graphics;
  ConfigPreviewData BasePreview;
  ConfigPreviewData IdlePreview;
  ConfigPreviewData ReactivePreview;
  int64_t IdleTimeMs = 0;
  bool IsCurrent = false;
  bool operator==(const ConfigurationDataForFrontend&) const = default;
  static base::JsonFields JsonDecl();
};

// What an update applies (every key optional, left out when absent).
struct ConfigurationUpdateData {
  std::optional<Color> DefaultColor;
  std::optional<std::vector<FoundationGraphicConfig>> Foundations;
  std::optional<std::vector<GraphicConfig>> Graphics;
  std::optional<std::vector<BitmapArea>> PerKeySelectionLimitation;
  // One trigger under the plural key "triggerConfigs"; a singular "triggerConfig" carries none.
  std::optional<::glim::types::configuration_types::TriggerConfig> TriggerConfigs;
  std::optional<rendering_service_types::UniqueEffectType> UniqueEffectType;
  std::optional<nlohmann::json> Metadata;
  std::optional<::glim::types::configuration_types::UniqueEffectData> UniqueEffectData;
  std::optional<uint8_t> DimFactorOnMonitorSleep;
  bool operator==(const ConfigurationUpdateData&) const = default;
  static base::JsonFields JsonDecl();
};

struct ConfigurationMetadataUpdateData {
  std::optional<std::string> Name;
  static base::JsonFields JsonDecl();
};

struct PresetUpdateData {
  std::optional<uint8_t> DimFactorOnMonitorSleep;
  static base::JsonFields JsonDecl();
};

using DeviceSelectionMode = std::string;   // "all" (or empty), "type", "bitmap", "device", "crossDevice"
using ZoneSelectionMode = std::string;     // "all" (or empty), "bitmap", "ids"
using PresetMode = std::string;            // "baseOrIdle", "reactive"

struct DeviceSelectionInfo {
  DeviceSelectionMode Mode;
  int64_t DeviceType = 0;
  int64_t DeviceId = 0;
  static base::JsonFields JsonDecl();
};

struct ZoneSelectionInfo {
  ZoneSelectionMode Mode;
  List<BitmapArea> BitmapAreas;
  List<GlimSyncZoneUniqueIdentifier> ZoneIds;
  static base::JsonFields JsonDecl();
};

struct SelectionInfo {
  DeviceSelectionInfo DeviceSelection;
  ZoneSelectionInfo ZoneSelection;
  static base::JsonFields JsonDecl();
};

struct Preset {
  std::string Id;
  PresetMode Mode;
  bool RequiresBitmapCoordinates = false;
  std::string NameLocaleKey;
  List<ConfigurationUpdateData> Data;
  static base::JsonFields JsonDecl();
};

struct LoadoutPresetLayer {
  ConfigApplicationMode Mode;
  List<ConfigurationUpdateData> Data;
  static base::JsonFields JsonDecl();
};

struct LoadoutPresetGroup {
  std::string Id;
  std::string Name;  // "nameLocaleKey"
  List<LoadoutPresetLayer> Layers;
  static base::JsonFields JsonDecl();
};

struct ConfigPreviewKey {
  std::string ConfigId;       // config_id
  ConfigApplicationMode Mode;  // mode
  bool operator==(const ConfigPreviewKey&) const = default;
  static base::JsonFields JsonDecl();
};

struct ConfigPreviewFramesData {
  int64_t FrameCount = 0;
  List<std::map<GlimSyncZoneUniqueIdentifier, Color>> Frames;
  uint64_t DelayMs = 0;
  static base::JsonFields JsonDecl();
};

}  // namespace glim::types::configuration_types
