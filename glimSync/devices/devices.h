// The lighting device service: the lighting service's entrance for everything that happens to
// devices. Connections and disconnections (from the hub's and the core's event sockets), link
// changes, and the user's choices (enabled devices, onboarding finished, a device moved on the
// canvas) keep the device cache, the renderer and the preview renderer, the colour layers and
// the frame output in step, and are told to the client.
//
// A device is active (its zones rendered, an entry in the frame output) only when enabled and
// onboarded. Zone ids are stable: the same device always gets the same ids, so a repeated
// connection replaces the earlier one everywhere.
//
// Lock: every operation of the internal service runs under `mutex_`, taken before any
// collaborator's lock. The same connection arrives from both sockets, often at once; without
// one lock around the whole sequence the renderer could end with two records per zone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "glimSync/buffer/buffer.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"
#include "glimSync/layers/layers.h"
#include "lib/base/error.h"
#include "shared/eventing/payloads.h"
#include "shared/glim/types/device_service_types/device_service_types.h"
#include "shared/module_ipc/types.h"

namespace glimSync::devices {

using glim::types::device_service_types::ActiveGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus;
using glim::types::device_service_types::CacheGlimSyncZone;
using GlimSyncZoneUniqueIdentifier = std::string;
using ZoneIds = std::span<const GlimSyncZoneUniqueIdentifier>;

inline constexpr std::string_view kEventDeviceConnected = "EVENT_GLIMSYNC_DEVICE_CONNECTED";
inline constexpr std::string_view kEventDeviceDisconnected = "EVENT_GLIMSYNC_DEVICE_DISCONNECTED";

// A wireless link change, as the sockets deliver it.
using WirelessDevConnStatusData = eventing::WirelessDevConnStatusData;

class deradorZoneService {
 public:
  virtual ~deradorZoneService() = default;
  virtual base::Status UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones) = 0;
};

class deradorZonePreviewService : public deradorZoneService {
 public:
  virtual void StartGenerationOfAllPreviews() = 0;
};

class configurationService {
 public:
  virtual ~configurationService() = default;
  virtual bool OnlyAllowWhitelistedDevices() = 0;
};

class taskbarMenuService {
 public:
  virtual ~taskbarMenuService() = default;
  virtual void Update() = 0;
};

struct EnabledAndFirstTime {
  bool Enabled = false;
  bool FirstTime = false;
  bool Found = false;
};

// The stored devices.
class allDevicesCacheService {
 public:
  virtual ~allDevicesCacheService() = default;
  virtual base::Result<EnabledAndFirstTime> IsDeviceEnabledAndFirstTime(int64_t deviceId) = 0;
};

struct Collaborators {
  std::shared_ptr<deradorZoneService> deradorService;
  std::shared_ptr<deradorZonePreviewService> deradorPreviewService;
  std::shared_ptr<buffer::deviceBufferService> bufferService;
  std::shared_ptr<active_device_cache::activeDeviceCacheService> activeDeviceService;
  std::shared_ptr<coordinate_adjustment::coordinateAdjustmentService> coordinateService;
  std::shared_ptr<layers::ColorsLayers> layersService;
  std::shared_ptr<configurationService> configService;
  std::shared_ptr<active_device_cache::frontendDistributorService> frontendDistributor;
  std::shared_ptr<::glimSync::devices::taskbarMenuService> taskbarMenuService;
  std::shared_ptr<allDevicesCacheService> allDevicesCache;
};

class internalDeviceService {
 public:
  virtual ~internalDeviceService() = default;
  virtual base::Status addDevice(const module_ipc::DeviceConnectionData& data) = 0;
  virtual base::Status clearFirstTimeDevicesStatus() = 0;
  virtual base::Status removeDevice(const module_ipc::DeviceDisconnectionData& data) = 0;
  virtual base::Status updateDevicePosition(int64_t id, double offsetX, double offsetY) = 0;
  virtual void updateDeviceWirelessConnectionStatus(int64_t id, bool connected) = 0;
  virtual base::Status updateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s) = 0;
};

class internalRealDeviceService final : public internalDeviceService {
 public:
  explicit internalRealDeviceService(Collaborators c);
  base::Status addDevice(const module_ipc::DeviceConnectionData& data) override;
  base::Status clearFirstTimeDevicesStatus() override;
  base::Status removeDevice(const module_ipc::DeviceDisconnectionData& data) override;
  base::Status updateDevicePosition(int64_t id, double offsetX, double offsetY) override;
  void updateDeviceWirelessConnectionStatus(int64_t id, bool connected) override;
  base::Status updateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s) override;

 private:
  base::Status addDeviceToSubServices(const CacheGlimSyncDevice& device, bool active);
  base::Status updateDeviceInSubServices(const CacheGlimSyncDevice& device, ZoneIds dropped, bool newZones, bool active);
  base::Status removeZones(ZoneIds ids);
  base::Status processRemovedZonesAndEnabledDevices(ZoneIds dropped, std::span<const CacheGlimSyncDevice> devices);

  Collaborators c_;
  std::mutex mutex_;  // before every collaborator's lock
};

class externalDeviceNotificationService {
 public:
  explicit externalDeviceNotificationService(std::shared_ptr<internalDeviceService> internal);
  base::Status OnDeviceConnected(const module_ipc::DeviceConnectionData& data);
  base::Status OnDeviceDisconnected(const module_ipc::DeviceDisconnectionData& data);
  void OnDeviceWirelessConnectionStatusChanged(const WirelessDevConnStatusData& data);
  base::Status UpdateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s);
  base::Status ClearFirstTimeDevicesStatus();
  // A relative move in canvas units.
  base::Status UpdateDevicePosition(int64_t id, double offsetX, double offsetY);

 private:
  std::shared_ptr<internalDeviceService> internalService;
};

// The zone ids of a device description, in order. Errors: "generateZoneUniqueID: Device ID out
// of uint16 range: %d" (ids below 1 or above 65535), "generateZoneUniqueID: Offset incremented
// out of uint16 range for device with ID: %d".
base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> generateZoneUniqueIDs(int64_t deviceId,
                                                                              std::span<const module_ipc::GlimSyncZone> zones);

CacheGlimSyncDevice CacheDeviceFromActiveDevice(const ActiveGlimSyncDevice& active,
                                                const glim::types::coordinates::CoordinatePlaneConfig& planeConfig);

}  // namespace glimSync::devices
