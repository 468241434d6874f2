#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glim::types::configuration_types {

using base::JsonEmbed;
using base::JsonField;

base::JsonFields Origin::JsonDecl() { return {"Origin", {JsonField<&Origin::X>("x"), JsonField<&Origin::Y>("y")}}; }

base::JsonFields ColorPosition::JsonDecl() {
  return {"ColorPosition", {JsonField<&ColorPosition::Color>("color"), JsonField<&ColorPosition::Position>("position")}};
}

base::JsonFields GradientConfig::JsonDecl() { return {"GradientConfig", {JsonField<&GradientConfig::Colors>("colors")}}; }

base::JsonFields ApertureGradientSection::JsonDecl() {
  return {"ApertureGradientSection",
          {JsonField<&ApertureGradientSection::FinalMask>("finalMask"), JsonField<&ApertureGradientSection::Length>("length")}};
}

base::JsonFields ApertureGradientConfig::JsonDecl() {
  return {"ApertureGradientConfig",
          {JsonField<&ApertureGradientConfig::InitialMask>("initialMask"),
           JsonField<&ApertureGradientConfig::Sections>("sections")}};
}

base::JsonFields GradientWaveConfig::JsonDecl() {
  using T = GradientWaveConfig;
  return {"GradientWaveConfig",
          {JsonField<&T::Duration>("duration"), JsonField<&T::SpatialWavelength>("spatialWavelength"),
           JsonField<&T::Repetitions>("repetitions"), JsonField<&T::Origin>("origin"),
           JsonField<&T::IsOriginFixed>("isOriginFixed"), JsonField<&T::Gradient>("gradient"),
           JsonField<&T::PhaseMatrixShape>("phaseMatrixShape")}};
}

base::JsonFields ApertureGradientWaveConfig::JsonDecl() {
  using T = ApertureGradientWaveConfig;
  return {"ApertureGradientWaveConfig",
          {JsonField<&T::Duration>("duration"), JsonField<&T::SpatialWavelength>("spatialWavelength"),
           JsonField<&T::Repetitions>("repetitions"), JsonField<&T::Origin>("origin"),
           JsonField<&T::IsOriginFixed>("isOriginFixed"), JsonField<&T::Gradient>("gradient"),
           JsonField<&T::PhaseMatrixShape>("phaseMatrixShape")}};
}

base::JsonFields GraphicConfig::JsonDecl() {
  using T = GraphicConfig;
  return {"GraphicConfig",
          {JsonField<&T::Type>("type"), JsonField<&T::ZIndex>("zIndex"), JsonField<&T::UniqueID>("uniqueId"),
           JsonField<&T::HasForeground>("hasForeground"), JsonField<&T::Foreground>("foreground"),
           JsonField<&T::HasBackground>("hasBackground"), JsonField<&T::Background>("background"),
           JsonField<&T::HasAperture>("hasAperture"), JsonField<&T::Aperture>("aperture")}};
}

base::JsonFields FoundationGraphicConfig::JsonDecl() {
  using T = FoundationGraphicConfig;
  return {"FoundationGraphicConfig",
          {JsonField<&T::Origin>("origin"), JsonField<&T::GraphicId>("graphicId"), JsonField<&T::Opacity>("opacity")}};
}

base::JsonFields ReflectData::JsonDecl() { return {"ReflectData", {JsonField<&ReflectData::SamplingArea>("samplingArea")}}; }

base::JsonFields ImageSyncData::JsonDecl() {
  using T = ImageSyncData;
  return {"ImageSyncData",
          {JsonField<&T::GifId>("gifId"), JsonField<&T::DisplayMode>("displayMode"), JsonField<&T::Origin>("origin"),
           JsonField<&T::PixelSize>("pixelSize")}};
}

base::JsonFields ActuationData::JsonDecl() { return {"ActuationData", {JsonField<&ActuationData::Heatmap>("heatmap")}}; }

base::JsonFields AudioVisualizerData::JsonDecl() {
  return {"AudioVisualizerData", {JsonField<&AudioVisualizerData::ColorProfileId>("colorProfileId")}};
}

base::JsonFields UniqueEffectData::JsonDecl() {
  using T = UniqueEffectData;
  return {"UniqueEffectData",
          {JsonField<&T::ReflectData>("reflectData,omitempty"), JsonField<&T::ImageSyncData>("imageSyncData,omitempty"),
           JsonField<&T::ActuationData>("actuationData,omitempty"),
           JsonField<&T::AudioVisualizerData>("audioVisualizerData,omitempty")}};
}

base::JsonFields SingleConfiguration::JsonDecl() {
  using T = SingleConfiguration;
  return {"SingleConfiguration",
          {JsonField<&T::Graphics>("graphics"), JsonField<&T::DefaultColor>("defaultColor"),
           JsonField<&T::Foundation>("foundation"), JsonField<&T::TriggerConfig>("triggerConfig,omitempty"),
           JsonField<&T::Metadata>("metadata"), JsonField<&T::UniqueEffectType>("uniqueEffectType"),
           JsonField<&T::UniqueEffectData>("uniqueEffectData"),
           JsonField<&T::DimFactorOnMonitorSleep>("dimFactorOnMonitorSleep")}};
}

base::JsonFields NotPerKeyDeviceTypeConfiguration::JsonDecl() {
  using T = NotPerKeyDeviceTypeConfiguration;
  return {"NotPerKeyDeviceTypeConfiguration", {JsonField<&T::DeviceType>("deviceType"), JsonField<&T::Config>("config")}};
}

base::JsonFields BitmapArea::JsonDecl() { return {"BitmapArea", {JsonField<&BitmapArea::X>("x"), JsonField<&BitmapArea::Y>("y")}}; }

base::JsonFields PerKeyConfiguration::JsonDecl() {
  using T = PerKeyConfiguration;
  return {"PerKeyConfiguration", {JsonField<&T::BitmapAreas>("bitmapAreas"), JsonField<&T::Config>("config")}};
}

base::JsonFields DeviceConfiguration::JsonDecl() {
  using T = DeviceConfiguration;
  return {"DeviceConfiguration",
          {JsonField<&T::DeviceId>("deviceId"), JsonField<&T::ZoneIds>("zoneIds"), JsonField<&T::Config>("config")}};
}

base::JsonFields ConfigurationGroup::JsonDecl() {
  using T = ConfigurationGroup;
  return {"ConfigurationGroup",
          {JsonField<&T::GlobalConfig>("globalConfig"), JsonField<&T::DeviceTypeConfigs>("deviceTypeConfigs"),
           JsonField<&T::PerKeyConfigs>("perKeyConfigs"), JsonField<&T::DeviceConfigs>("deviceConfigs")}};
}

base::JsonFields ConfigurationData::JsonDecl() {
  using T = ConfigurationData;
  return {"ConfigurationData",
          {JsonField<&T::Base>("base"), JsonField<&T::Idle>("idle"), JsonField<&T::IdleTimeMs>("idleTimeMs"),
           JsonField<&T::Reactive>("reactive")}};
}

base::JsonFields GlimSyncConfiguration::JsonDecl() {
  using T = GlimSyncConfiguration;
  return {"GlimSyncConfiguration",
          {JsonField<&T::Id>("id"), JsonField<&T::IsCurrent>("isCurrent"), JsonField<&T::IsDeleted>("isDeleted"),
           JsonField<&T::IsHiddenImmutable>("isHiddenImmutable"),
           JsonField<&T::IsLastManuallyDeployed>("isLastManuallyDeployed"), JsonField<&T::IsPerDevice>("isPerDevice"),
           JsonField<&T::Name>("name"), JsonField<&T::Schema>("schema"), JsonEmbed<&T::Data>()}};
}

base::JsonFields ZoneConfigData::JsonDecl() {
  using T = ZoneConfigData;
  return {"ZoneConfigData",
          {JsonField<&T::BaseFoundationGraphicIDs>("baseFoundationGraphicIds"),
           JsonField<&T::IdleFoundationGraphicIDs>("idleFoundationGraphicIds"),
           JsonField<&T::ReactiveGraphicIDs>("reactiveGraphicIds"), JsonField<&T::BaseDefaultColor>("baseDefaultColor"),
           JsonField<&T::IdleDefaultColor>("idleDefaultColor"), JsonField<&T::TriggerConfig>("triggerConfig"),
           JsonField<&T::BaseMetadata>("baseMetadata"), JsonField<&T::ReactiveMetadata>("reactiveMetadata"),
           JsonField<&T::IdleMetadata>("idleMetadata"), JsonField<&T::BaseUniqueEffectType>("baseUniqueEffectType"),
           JsonField<&T::BaseUniqueEffectData>("baseUniqueEffectData"),
           JsonField<&T::IdleUniqueEffectType>("idleUniqueEffectType"),
           JsonField<&T::IdleUniqueEffectData>("idleUniqueEffectData"),
           JsonField<&T::BaseDimFactorOnMonitorSleep>("baseDimFactorOnMonitorSleep"),
           JsonField<&T::IdleDimFactorOnMonitorSleep>("idleDimFactorOnMonitorSleep")}};
}

base::JsonFields ConfigPreviewData::JsonDecl() {
  using T = ConfigPreviewData;
  return {"ConfigPreviewData",
          {JsonField<&T::ConfigId>("configId"), JsonField<&T::Mode>("mode"), JsonField<&T::IsUpToDate>("isUpToDate"),
           JsonField<&T::FrameCount>("frameCount"), JsonField<&T::Frames>("frames"), JsonField<&T::DelayMs>("delayMs")}};
}

base::JsonFields ConfigurationDataForFrontend::JsonDecl() {
  using T = ConfigurationDataForFrontend;
  return {"ConfigurationDataForFrontend",
          {JsonField<&T::Id>("id"), JsonField<&T::Name>("name"), JsonField<&T::Zones>("zones"),
           JsonField<&T::Graphics>("graphics"), JsonField<&T::BasePreview>("basePreview"),
           JsonField<&T::IdlePreview>("idlePreview"), JsonField<&T::ReactivePreview>("reactivePreview"),
           JsonField<&T::IdleTimeMs>("idleTimeMs"), JsonField<&T::IsCurrent>("is_current")}};
}

base::JsonFields ConfigurationUpdateData::JsonDecl() {
  using T = ConfigurationUpdateData;
  return {"ConfigurationUpdateData",
          {JsonField<&T::DefaultColor>("defaultColor,omitempty"), JsonField<&T::Foundations>("foundations,omitempty"),
           JsonField<&T::Graphics>("graphics,omitempty"),
           JsonField<&T::PerKeySelectionLimitation>("perKeySelectionLimitation,omitempty"),
           JsonField<&T::TriggerConfigs>("triggerConfigs,omitempty"),
           JsonField<&T::UniqueEffectType>("uniqueEffectType,omitempty"), JsonField<&T::Metadata>("metadata,omitempty"),
           JsonField<&T::UniqueEffectData>("uniqueEffectData,omitempty"),
           JsonField<&T::DimFactorOnMonitorSleep>("dimFactorOnMonitorSleep,omitempty")}};
}

base::JsonFields ConfigurationMetadataUpdateData::JsonDecl() {
  return {"ConfigurationMetadataUpdateData", {JsonField<&ConfigurationMetadataUpdateData::Name>("name,omitempty")}};
}

base::JsonFields PresetUpdateData::JsonDecl() {
  return {"PresetUpdateData", {JsonField<&PresetUpdateData::DimFactorOnMonitorSleep>("dimFactorOnMonitorSleep,omitempty")}};
}

base::JsonFields DeviceSelectionInfo::JsonDecl() {
  using T = DeviceSelectionInfo;
  return {"DeviceSelectionInfo",
          {JsonField<&T::Mode>("mode"), JsonField<&T::DeviceType>("deviceType"), JsonField<&T::DeviceId>("deviceId")}};
}

base::JsonFields ZoneSelectionInfo::JsonDecl() {
  using T = ZoneSelectionInfo;
  return {"ZoneSelectionInfo",
          {JsonField<&T::Mode>("mode"), JsonField<&T::BitmapAreas>("bitmapAreas"), JsonField<&T::ZoneIds>("zoneIds")}};
}

base::JsonFields SelectionInfo::JsonDecl() {
  return {"SelectionInfo",
          {JsonField<&SelectionInfo::DeviceSelection>("deviceSelection"), JsonField<&SelectionInfo::ZoneSelection>("zoneSelection")}};
}

base::JsonFields Preset::JsonDecl() {
  using T = Preset;
  return {"Preset",
          {JsonField<&T::Id>("id"), JsonField<&T::Mode>("mode"), JsonField<&T::RequiresBitmapCoordinates>("requiresBitmapCoordinates"),
           JsonField<&T::NameLocaleKey>("nameLocaleKey"), JsonField<&T::Data>("data")}};
}

base::JsonFields LoadoutPresetLayer::JsonDecl() {
  return {"LoadoutPresetLayer", {JsonField<&LoadoutPresetLayer::Mode>("mode"), JsonField<&LoadoutPresetLayer::Data>("data")}};
}

base::JsonFields LoadoutPresetGroup::JsonDecl() {
  using T = LoadoutPresetGroup;
  return {"LoadoutPresetGroup",
          {JsonField<&T::Id>("id"), JsonField<&T::Name>("nameLocaleKey"), JsonField<&T::Layers>("layers")}};
}

base::JsonFields ConfigPreviewKey::JsonDecl() {
  return {"ConfigPreviewKey", {JsonField<&ConfigPreviewKey::ConfigId>("configId"), JsonField<&ConfigPreviewKey::Mode>("mode")}};
}

base::JsonFields ConfigPreviewFramesData::JsonDecl() {
  using T = ConfigPreviewFramesData;
  return {"ConfigPreviewFramesData",
          {JsonField<&T::FrameCount>("frameCount"), JsonField<&T::Frames>("frames"), JsonField<&T::DelayMs>("delayMs")}};
}

}  // namespace glim::types::configuration_types
