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
#include "lib/base/time.h"

namespace core::domains {

struct Firmware {
  std::string Version;
  bool Incompatible = false;
  bool UpdateRequired = false;  // JSON "should_update"
  bool UpdateInProgress = false;
  bool RePairRequired = false;
  bool ExcludedFromUpdate = false;
};

struct PhysicalDevice {
  int64_t ProductId = 0;
  std::string HexProductId;  // "0x" and lower-case hex; only filled for a device's list
  std::string Name;
  std::string FullName;
  domains::Firmware Firmware;
  int64_t BootloaderProductId = 0;
  bool BootloaderMode = false;
  int64_t CachedMainDevicePId = 0;
  bool IsExclusive = false;
  uint8_t CachedTypeId = 0;
  bool DisplayedCounterfeitMsg = false;
  uint8_t Priority = 0;
};

struct ChildDevice {
  int64_t Id = 0;
  std::string Name;
  std::string FullName;
  int64_t IsDefault = 0;
  std::string Offsets;
  int64_t IsCmf = 0;
};

struct WirelessDeviceInfo {
  int64_t TransmitterPid = 0;
  std::string TransmitterName;
  int64_t ReceiverPid = 0;
  int64_t ReceiverId = 0;
  std::string ReceiverName;
};

struct LightingTemplate {
  std::string Id;
  std::string EnglishLabel;
  std::string LocaleSubkey;
  std::string Settings;
};

struct DeviceMetadata {
  int64_t Id = 0;
  std::string Name;
  std::string DisplayName;
  std::string FWVersion;  // "N/A" without physical devices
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
  base::Time FirstConnectionTime;  // UTC
  std::vector<uint32_t> CurrentDeviceHandles;
  int64_t ModelTypeId = 0;
  bool HideInTaskbarContextMenu = false;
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
