// The connected lighting devices, in three groups: active (enabled and onboarded), first-time
// (enabled, not yet onboarded) and disabled, with two indexes from zone id to zone and to
// device over the zones of the active devices.
//
// Invariants: a device id is in at most one group; disabled devices have Enabled false;
// first-time devices Enabled and IsFirstTimeConnection true; active devices Enabled true and
// IsFirstTimeConnection false; the zone indexes hold exactly the active devices' zones.
//
// Lock: one read/write lock over everything. The store calls and the client broadcasts of the
// writing operations run under the write lock, as the store must see changes in the order the
// cache makes them. Everything returned is a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::devices::active_device_cache {

using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus;
using glim::types::device_service_types::CacheGlimSyncZone;
using GlimSyncZoneUniqueIdentifier = std::string;

inline constexpr std::string_view kEventEnabledDevicesChanged = "EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED";
inline constexpr std::string_view kEventOnboardedDevicesChanged = "EVENT_GLIMSYNC_ONBOARDED_DEVICES_CHANGED";

// Client events.
class frontendDistributorService {
 public:
  virtual ~frontendDistributorService() = default;
  virtual void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) = 0;
};

// The stored devices, as far as the cache mirrors its changes into them.
class allDevicesCacheService {
 public:
  virtual ~allDevicesCacheService() = default;
  // Whether the stored zones of the device were rewritten.
  virtual base::Result<bool> AddDevice(const CacheGlimSyncDevice& device, bool force) = 0;
  virtual base::Status ClearFirstTimeStatusForDevices(std::span<const int64_t> ids) = 0;
  virtual base::Status DisableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) = 0;
  virtual base::Status EnableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) = 0;
};

struct AddResult {
  std::vector<GlimSyncZoneUniqueIdentifier> DroppedZoneIds;
  bool NewZonesExist = false;
};

struct ChangeResult {
  std::vector<GlimSyncZoneUniqueIdentifier> DroppedZoneIds;
  std::vector<CacheGlimSyncDevice> BecameActive;
};

// What the device service uses; the renderer uses GetZonesSliceByIDs through its own interface.
class activeDeviceCacheService {
 public:
  virtual ~activeDeviceCacheService() = default;
  // The dropped ids are returned with the store's failure too (the memory change stays).
  virtual std::pair<AddResult, base::Status> AddDevice(const CacheGlimSyncDevice& device, bool force) = 0;
  virtual std::vector<GlimSyncZoneUniqueIdentifier> RemoveDevice(int64_t id) = 0;
  virtual base::Result<ChangeResult> UpdateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s) = 0;
  virtual base::Result<ChangeResult> ClearFirstTimeStatusOnAllConnected() = 0;
  virtual std::optional<CacheGlimSyncDevice> GetDevice(int64_t id) = 0;
};

class activeDeviceCache final : public activeDeviceCacheService {
 public:
  activeDeviceCache(allDevicesCacheService& allDevicesCache, coordinate_adjustment::coordinateAdjustmentService& coordinates,
                    frontendDistributorService& frontendDistributor);

  std::pair<AddResult, base::Status> AddDevice(const CacheGlimSyncDevice& device, bool force) override;
  std::vector<GlimSyncZoneUniqueIdentifier> RemoveDevice(int64_t id) override;
  // On an enabling failure of the store the disabling part stays and the error is returned.
  base::Result<ChangeResult> UpdateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s) override;
  base::Result<ChangeResult> ClearFirstTimeStatusOnAllConnected() override;

  std::optional<CacheGlimSyncDevice> GetDevice(int64_t id) override;
  std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices();
  size_t GetDevicesCount(bool includeOthers);
  size_t GetFirstTimeDevicesCount();
  std::vector<CacheGlimSyncDeviceEnabledStatus> GetEnabledAndDisabledDevices();
  // Copies of the listed zones that are active, each once, in no defined order.
  std::vector<CacheGlimSyncZone> GetZonesSliceByIDs(std::span<const GlimSyncZoneUniqueIdentifier> ids);
  std::unordered_map<GlimSyncZoneUniqueIdentifier, CacheGlimSyncZone> GetZonesByIDs(
      std::span<const GlimSyncZoneUniqueIdentifier> ids);
  std::vector<GlimSyncZoneUniqueIdentifier> GetAllConnectedZoneIds();

 private:
  using DevicePtr = std::shared_ptr<CacheGlimSyncDevice>;
  struct ZoneRef {
    DevicePtr device;
    size_t index;  // into device->Zones
  };
  void cleanupEntriesForDevice(int64_t id, std::vector<GlimSyncZoneUniqueIdentifier>& dropped);
  void addActive(const DevicePtr& d);

  allDevicesCacheService& allDevicesCache;
  coordinate_adjustment::coordinateAdjustmentService& coordinates;
  frontendDistributorService& frontendDistributor;

  base::RWMutex mutex;
  std::unordered_map<int64_t, DevicePtr> deviceIdToDeviceMap;           // guarded by mutex
  std::unordered_map<int64_t, DevicePtr> deviceIdToDisabledDeviceMap;   // guarded by mutex
  std::unordered_map<int64_t, DevicePtr> deviceIdToFirstTimeDeviceMap;  // guarded by mutex
  std::unordered_map<GlimSyncZoneUniqueIdentifier, ZoneRef> zoneIdToZoneMap;  // guarded by mutex; also the zone-to-device index
};

}  // namespace glimSync::devices::active_device_cache
