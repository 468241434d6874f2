// Device records: a known device model (`Device`) and the hardware it connects through
// (`PhysicalDevice`), its variants (`ChildDevice`), wireless pairs, lighting templates and the
// short forms handed to the client.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/configuration.h"
#include "lib/base/json.h"
#include "shared/maputils/maputils.h"

namespace core::domains {

struct Firmware {
  std::string Version;
  bool Incompatible = false;
  bool UpdateRequired = false;  // JSON "should_update"
  bool UpdateInProgress = false;
  bool RePairRequired = false;
  bool ExcludedFromUpdate = false;
  static base::JsonFields JsonDecl() {
    return {"Firmware",
            {base::JsonField<&Firmware::Version>("version"),
             base::JsonField<&Firmware::Incompatible>("incompatible"),
             base::JsonField<&Firmware::UpdateRequired>("should_update"),
             base::JsonField<&Firmware::UpdateInProgress>("update_in_progress"),
             base::JsonField<&Firmware::RePairRequired>("re_pair_required"),
             base::JsonField<&Firmware::ExcludedFromUpdate>("excluded_from_update")}};
  }
};

struct PhysicalDevice {
  int64_t ProductId = 0;
  std::string HexProductId{};  // "0x" and lower-case hex; only filled for a device's list
  std::string Name{};
  std::string FullName{};
  domains::Firmware Firmware{};
  int64_t BootloaderProductId = 0;
  bool BootloaderMode = false;
  int64_t CachedMainDevicePId = 0;
  bool IsExclusive = false;
  uint8_t CachedTypeId = 0;
  bool DisplayedCounterfeitMsg = false;
  uint8_t Priority = 0;
  static base::JsonFields JsonDecl() {
    return {"PhysicalDevice",
            {base::JsonField<&PhysicalDevice::ProductId>("product_id"),
             base::JsonField<&PhysicalDevice::HexProductId>("hexProductId"),
             base::JsonField<&PhysicalDevice::Name>("name"),
             base::JsonField<&PhysicalDevice::FullName>("full_name"),
             base::JsonField<&PhysicalDevice::Firmware>("firmware"),
             base::JsonField<&PhysicalDevice::BootloaderProductId>("bootloader_product_id"),
             base::JsonField<&PhysicalDevice::BootloaderMode>("bootloader_mode"),
             base::JsonField<&PhysicalDevice::CachedMainDevicePId>("CachedMainDevicePId"),
             base::JsonField<&PhysicalDevice::IsExclusive>("is_exclusive"),
             base::JsonField<&PhysicalDevice::CachedTypeId>("CachedTypeId"),
             base::JsonField<&PhysicalDevice::DisplayedCounterfeitMsg>("displayed_counterfeit_msg"),
             base::JsonField<&PhysicalDevice::Priority>("priority")}};
  }
};

struct ChildDevice {
  int64_t Id = 0;
  std::string Name;
  std::string FullName;
  int64_t IsDefault = 0;
  std::string Offsets;
  int64_t IsCmf = 0;
  static base::JsonFields JsonDecl() {
    return {"ChildDevice",
            {base::JsonField<&ChildDevice::Id>("id"),
             base::JsonField<&ChildDevice::Name>("name"),
             base::JsonField<&ChildDevice::FullName>("full_name"),
             base::JsonField<&ChildDevice::IsDefault>("is_default"),
             base::JsonField<&ChildDevice::Offsets>("offsets"),
             base::JsonField<&ChildDevice::IsCmf>("is_cmf")}};
  }
};

struct WirelessDeviceInfo {
  int64_t TransmitterPid = 0;
  std::string TransmitterName;
  int64_t ReceiverPid = 0;
  int64_t ReceiverId = 0;
  std::string ReceiverName;
  static base::JsonFields JsonDecl() {
    return {"WirelessDeviceInfo",
            {base::JsonField<&WirelessDeviceInfo::TransmitterPid>("transmitter_product_id"),
             base::JsonField<&WirelessDeviceInfo::TransmitterName>("transmitter_name"),
             base::JsonField<&WirelessDeviceInfo::ReceiverPid>("receiver_product_id"),
             base::JsonField<&WirelessDeviceInfo::ReceiverId>("receiver_id"),
             base::JsonField<&WirelessDeviceInfo::ReceiverName>("receiver_name")}};
  }
};

struct LightingTemplate {
  std::string Id;
  std::string EnglishLabel;
  std::string LocaleSubkey;
  std::string Settings;
  static base::JsonFields JsonDecl() {
    return {"LightingTemplate",
            {base::JsonField<&LightingTemplate::Id>("id"),
             base::JsonField<&LightingTemplate::EnglishLabel>("englishLabel"),
             base::JsonField<&LightingTemplate::LocaleSubkey>("localeSubkey"),
             base::JsonField<&LightingTemplate::Settings>("settings")}};
  }
};

struct DeviceMetadata {
  int64_t Id = 0;
  std::string Name;
  std::string DisplayName;
  std::string FWVersion;  // "N/A" without physical devices
  static base::JsonFields JsonDecl() {
    return {"DeviceMetadata",
            {base::JsonField<&DeviceMetadata::Id>("id"),
             base::JsonField<&DeviceMetadata::Name>("name"),
             base::JsonField<&DeviceMetadata::DisplayName>("display_name"),
             base::JsonField<&DeviceMetadata::FWVersion>("fw_version")}};
  }
};

struct SupportedSubAppFeatures {
  std::string SubAppName;
  std::string SubAppMode;
  std::vector<std::string> Features;
  static base::JsonFields JsonDecl() {
    return {"SupportedSubAppFeatures",
            {base::JsonField<&SupportedSubAppFeatures::SubAppName>("subAppName"),
             base::JsonField<&SupportedSubAppFeatures::SubAppMode>("subAppMode"),
             base::JsonField<&SupportedSubAppFeatures::Features>("features")}};
  }
};

struct KeyboardLayoutFallback {
  int64_t DeviceId = 0;
  int64_t LayoutId = 0;
  static base::JsonFields JsonDecl() {
    return {"KeyboardLayoutFallback",
            {base::JsonField<&KeyboardLayoutFallback::DeviceId>("device_id"),
             base::JsonField<&KeyboardLayoutFallback::LayoutId>("layout_id")}};
  }
};

// A device model and, in the user view, the user's link to it. Fields the store does not fill
// are the device model's, for presentation.
struct Device {
  int64_t Id = 0;
  int64_t ProductId = 0;
  int64_t ConnectedProductId = 0;
  int64_t SecondaryConnectedProductId = 0;
  std::string Name;
  std::string FullName;
  std::string DisplayName;
  int64_t DeviceType = 0;
  std::string DeviceTypeName;
  int64_t Connected = 0;  // 1 while connected_product_id is not 0; never stored
  std::vector<ConfigurationMetaData> ConfigurationMetadata;
  int64_t OptimizedFor = 0;
  std::vector<ChildDevice> ChildDevices;
  std::vector<PhysicalDevice> PhysicalDevices;
  std::vector<LightingTemplate> LightingTemplates;
  bool Hidden = false;
  bool PersistChanges = false;
  std::string SoftwareUpdateURL;
  std::string DeviceCardApp;
  bool AboutPageDisabled = false;
  bool HideDeviceCard = false;
  bool HasOnboardMacros = false;
  bool FirstPlugin = false;
  bool IsApplicationDisablingAllowed = false;
  bool IsApplicationDeployDisabled = false;  // column deployment_disabled
  std::string BackgroundSoftwareID;
  std::string BackgroundSoftwareVersion;
  bool SupportsGlimSync = false;
  int64_t SequenceStepMs = 0;
  bool IsCounterfeit = false;
  bool GlimSyncV2Whitelisted = false;
  std::vector<domains::SupportedSubAppFeatures> SupportedSubAppFeatures;
  std::vector<std::string> GenericDevicePropertiesRead;
  std::vector<std::string> GenericDevicePropertiesWrite;
  std::vector<std::string> GenericDevicePropertiesStatus;
  std::string ImageURL;
  domains::WirelessDeviceInfo WirelessDeviceInfo;
  maputils::Time FirstConnectionTime;  // UTC
  std::vector<uint32_t> CurrentDeviceHandles;
  int64_t ModelTypeId = 0;
  bool HideInTaskbarContextMenu = false;
  static base::JsonFields JsonDecl() {
    return {"Device",
            {base::JsonField<&Device::Id>("id"),
             base::JsonField<&Device::ProductId>("product_id"),
             base::JsonField<&Device::ConnectedProductId>("connected_product_id"),
             base::JsonField<&Device::SecondaryConnectedProductId>("secondary_connected_product_id"),
             base::JsonField<&Device::Name>("name"),
             base::JsonField<&Device::FullName>("full_name"),
             base::JsonField<&Device::DisplayName>("display_name"),
             base::JsonField<&Device::DeviceType>("type"),
             base::JsonField<&Device::DeviceTypeName>("deviceTypeName"),
             base::JsonField<&Device::Connected>("connected"),
             base::JsonField<&Device::ConfigurationMetadata>("configuration_metadata"),
             base::JsonField<&Device::OptimizedFor>("optimized_for"),
             base::JsonField<&Device::ChildDevices>("child_devices"),
             base::JsonField<&Device::PhysicalDevices>("physical_devices"),
             base::JsonField<&Device::LightingTemplates>("lighting_templates"),
             base::JsonField<&Device::Hidden>("hidden"),
             base::JsonField<&Device::PersistChanges>("persist_changes"),
             base::JsonField<&Device::SoftwareUpdateURL>("software_update_url"),
             base::JsonField<&Device::DeviceCardApp>("device_card_app"),
             base::JsonField<&Device::AboutPageDisabled>("about_page_disabled"),
             base::JsonField<&Device::HideDeviceCard>("hide_device_card"),
             base::JsonField<&Device::HasOnboardMacros>("has_onboard_macros"),
             base::JsonField<&Device::FirstPlugin>("first_plugin"),
             base::JsonField<&Device::IsApplicationDisablingAllowed>("is_application_disabling_allowed"),
             base::JsonField<&Device::IsApplicationDeployDisabled>("is_application_deploy_disabled"),
             base::JsonField<&Device::BackgroundSoftwareID>("background_software_id"),
             base::JsonField<&Device::BackgroundSoftwareVersion>("background_software_version"),
             base::JsonField<&Device::SupportsGlimSync>("supports_glim_sync"),
             base::JsonField<&Device::SequenceStepMs>("sequence_step_ms"),
             base::JsonField<&Device::IsCounterfeit>("is_counterfeit"),
             base::JsonField<&Device::GlimSyncV2Whitelisted>("glimsync_v2_whitelisted"),
             base::JsonField<&Device::SupportedSubAppFeatures>("supportedSubAppFeatures"),
             base::JsonField<&Device::GenericDevicePropertiesRead>("genericDevicePropertiesRead"),
             base::JsonField<&Device::GenericDevicePropertiesWrite>("genericDevicePropertiesWrite"),
             base::JsonField<&Device::GenericDevicePropertiesStatus>("genericDevicePropertiesStatus"),
             base::JsonField<&Device::ImageURL>("imageUrl"),
             base::JsonField<&Device::WirelessDeviceInfo>("wireless_device_information"),
             base::JsonField<&Device::FirstConnectionTime>("firstConnectionTime"),
             base::JsonField<&Device::CurrentDeviceHandles>("CurrentDeviceHandles"),
             base::JsonField<&Device::ModelTypeId>("ModelTypeId"),
             base::JsonField<&Device::HideInTaskbarContextMenu>("HideInTaskbarContextMenu")}};
  }
};

// The device type names, indexed by `devices.type`; type 6 marks an application device.
inline constexpr std::string_view kDeviceTypeNames[] = {
    "Keyboard", "Mouse", "Voice", "Headset", "Controller", "Other", "Application",
    "Mousepad", "Motherboard", "OtherRGB", "Monitor", "Speakers", "Microphone",
};
// The name of a device type; empty outside 0 to 12.
inline std::string_view DeviceTypeName(int64_t type) {
  if (type < 0 || type >= static_cast<int64_t>(std::size(kDeviceTypeNames))) return {};
  return kDeviceTypeNames[type];
}

}  // namespace core::domains
