// The short forms of a device record that the profile service and the client list
// (`LoadoutDevice`, `LoadoutDeviceNoStatus`) with their JSON keys, and the device image service as the device records
// reach it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/loadouts/loadouts.h"
#include "shared/maputils/maputils.h"

namespace core::models::device {

struct LoadoutConfigurationMetadata {
  std::string Id;
  std::string Name;
  std::int64_t DeviceId = 0;
  std::int64_t LastDeployed = 0;
  std::int64_t Active = 0;
  bool IsPivraAutoCreated = false;
  static base::JsonFields JsonDecl() {
    using T = LoadoutConfigurationMetadata;
    return {"LoadoutsDeviceConfigMetadata",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::Name>("name"), base::JsonField<&T::DeviceId>("deviceId"),
             base::JsonField<&T::LastDeployed>("lastDeployed"), base::JsonField<&T::Active>("active"),
             base::JsonField<&T::IsPivraAutoCreated>("isPivraAutoCreated")}};
  }
};

struct LoadoutDevice {
  std::int64_t Id = 0;
  std::int64_t ProductId = 0;
  std::string Name;
  std::string FullName;
  std::string DisplayName;
  std::int64_t DeviceType = 0;
  std::string DeviceTypeName;
  std::int64_t Connected = 0;
  std::vector<LoadoutConfigurationMetadata> ConfigurationMetadata;
  std::string ImageUrl;
  bool HideDeviceCard = false;
  bool HideDeviceConfigLink = false;
  bool NeedsFirmwareUpdate = false;
  std::string ChildDeviceName;
  maputils::Time FirstConnectionTime;
  bool GlimSyncV2Whitelisted = false;
  static base::JsonFields JsonDecl() {
    using T = LoadoutDevice;
    return {"LoadoutDevice",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::ProductId>("productId"), base::JsonField<&T::Name>("name"),
             base::JsonField<&T::FullName>("fullName"), base::JsonField<&T::DisplayName>("displayName"),
             base::JsonField<&T::DeviceType>("type"), base::JsonField<&T::DeviceTypeName>("deviceTypeName"),
             base::JsonField<&T::Connected>("connected"),
             base::JsonField<&T::ConfigurationMetadata>("configurationMetadata"),
             base::JsonField<&T::ImageUrl>("imageUrl"), base::JsonField<&T::HideDeviceCard>("hideDeviceCard"),
             base::JsonField<&T::HideDeviceConfigLink>("hideDeviceConfigLink"),
             base::JsonField<&T::NeedsFirmwareUpdate>("needsFirmwareUpdate"),
             base::JsonField<&T::ChildDeviceName>("childDeviceName"),
             base::JsonField<&T::FirstConnectionTime>("firstConnectionTime"),
             base::JsonField<&T::GlimSyncV2Whitelisted>("glimSyncV2Whitelisted")}};
  }
};

// The hub's record: the device list the core caches on the hub is made of these.
using LoadoutDeviceNoStatus = ::loadouts::LoadoutDeviceNoStatus;

// The device image service: the address of a device's picture. Never fails; safe from any task.
class DeviceImageServiceI {
 public:
  virtual ~DeviceImageServiceI() = default;
  virtual std::string GetLoadoutDeviceImage(const LoadoutDevice& device) const = 0;
};

}  // namespace core::models::device
