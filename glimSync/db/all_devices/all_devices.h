// The device and zone cache of the lighting store (`device_cache`, `zone_cache`): every lighting
// device the service was ever told about, with its zones. Rows are never deleted; a device's zone
// rows are replaced as a whole when its layout changes.
//
// `service` is what the rest of the service calls, through the narrow interfaces its users
// declared; `dbStorage` runs one statement per operation on the shared connection. Nothing is
// kept in memory and no lock is taken here (the connection is the lock, see database.h).
//
// Statements with a parameter per item are cut to the connection's parameter limit: zone
// lookups take at most `limit` ids, zone writes `limit / 11` zones (11 parameters each) and
// bitmap-area matches `limit / 2` areas per statement.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "glimSync/configuration_adapter/configuration_adapter.h"
#include "glimSync/configuration_mutator/internal.h"
#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "glimSync/db/database.h"
#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/devices/devices.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::db::all_devices {

using glim::types::configuration_types::BitmapArea;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus;
using glim::types::device_service_types::CacheGlimSyncZone;
using GlimSyncZoneUniqueIdentifier = std::string;
using ZoneIds = std::span<const GlimSyncZoneUniqueIdentifier>;

// Marks every stored preview out of date (the configuration store); previews are keyed by zone
// ids, so they go stale whenever a device's zones are rewritten.
class configPreviewDbService {
 public:
  virtual ~configPreviewDbService() = default;
  virtual base::Status InvalidateAllPreviews() = 0;
};

struct RegionAndZoneCount {
  std::string Region;
  int64_t ZoneCount = 0;
};

class dbStorage {
 public:
  explicit dbStorage(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  base::Result<RegionAndZoneCount> getRegionAndZoneCount(int64_t id);
  base::Result<std::vector<CacheGlimSyncDevice>> getDevices();  // without zones
  base::Result<int64_t> getDevicesCount();
  base::Result<std::vector<int64_t>> getDeviceIdsForDeviceType(int64_t type);
  base::Result<bool> getDeviceSupportsBitmapCoordinates(int64_t id);
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> getZoneIdsForDevice(int64_t id);
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> getAllZoneIds();
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> getZoneIdsMatchingBitmapAreas(std::span<const BitmapArea> areas);
  base::Result<std::vector<CacheGlimSyncZone>> getAllZones();
  base::Result<std::vector<CacheGlimSyncZone>> getZonesByIds(ZoneIds ids);
  base::Result<devices::EnabledAndFirstTime> isDeviceEnabledAndFirstTime(int64_t id);
  base::Status setDevice(const CacheGlimSyncDevice& device);
  base::Status setZones(std::span<const CacheGlimSyncZone> zones);
  base::Status removeZones(int64_t deviceId);
  base::Status setDevicesEnabled(std::span<const CacheGlimSyncDeviceEnabledStatus> devices, bool enabled);
  base::Status clearFirstTimeStatus(std::span<const int64_t> ids);

  Database& DB() { return *db_; }

 private:
  std::shared_ptr<Database> db_;
};

class service final : public devices::active_device_cache::allDevicesCacheService,
                      public devices::allDevicesCacheService,
                      public derador_rendering::deradorZoneCache,
                      public configuration_adapter::deviceZoneInfoFetcher,
                      public configuration_mutator::allDevicesCacheService,
                      public utils::taskbar_config_menu::allDevicesCacheService {
 public:
  service(std::shared_ptr<Database> db, std::shared_ptr<configPreviewDbService> previews);

  // Stores the device and, when its layout changed (zone count, region, actuation levels on
  // devices with actuations) or `force` is set, replaces its zones and marks every preview out
  // of date. Fills the record's bitmap and linear metadata. True when the zones were rewritten;
  // an invalidation failure comes back with true.
  std::pair<bool, base::Status> AddDevice(CacheGlimSyncDevice& device, bool force);
  base::Result<bool> AddDevice(const CacheGlimSyncDevice& device, bool force) override;
  // Every device with its zones, by id; a failed zone query returns the devices without zones
  // beside the error.
  std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices();
  base::Result<int64_t> GetDevicesCount() override;
  base::Result<std::vector<int64_t>> GetDeviceIdsForDeviceType(int64_t type) override;
  base::Result<bool> DoesDeviceSupportBitmapCoordinates(int64_t id) override;
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetZoneIdsForDevice(int64_t id) override;
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetAllZoneIds();
  base::Result<std::vector<CacheGlimSyncZone>> GetAllZones();
  base::Result<std::vector<CacheGlimSyncZone>> GetZonesSliceByIDs(ZoneIds ids) override;
  base::Result<std::unordered_map<std::string, CacheGlimSyncZone>> GetZonesMapByIDs(ZoneIds ids) override;
  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetZoneIdsMatchingBitmapAreas(std::span<const BitmapArea> areas) override;
  base::Result<devices::EnabledAndFirstTime> IsDeviceEnabledAndFirstTime(int64_t id) override;
  base::Status EnableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) override;
  base::Status DisableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) override;
  base::Status ClearFirstTimeStatusForDevices(std::span<const int64_t> ids) override;

 private:
  dbStorage storage_;
  std::shared_ptr<configPreviewDbService> previews_;
};

}  // namespace glimSync::db::all_devices
