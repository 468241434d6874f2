// The edits a lighting configuration is changed with, out of which the public operations of
// configuration_mutator.h are built: writing one update into one entry, removing entries or
// parts of entries that a newer, overlapping entry replaces, tidying a configuration after a
// change, and giving every graphic of a new configuration a fresh id. Works on records in
// memory only; never saves. No state besides the cache it asks, no locks: each operation works
// on the record its caller owns for the call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::configuration_mutator {

namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncZone;
using GlimSyncZoneUniqueIdentifier = std::string;
using ZoneIds = std::span<const GlimSyncZoneUniqueIdentifier>;

// Old graphic id to the new id that replaced it, within one scope (one entry's update, a
// cross-device change, or a whole configuration being renumbered).
using GraphicIdMap = std::unordered_map<std::string, std::string>;

// The device and zone cache of the lighting store, as the mutator asks it.
class allDevicesCacheService {
 public:
  virtual ~allDevicesCacheService() = default;
  virtual base::Result<bool> DoesDeviceSupportBitmapCoordinates(int64_t deviceId) = 0;
  // Ascending by id text.
  virtual base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetZoneIdsForDevice(int64_t deviceId) = 0;
  // Zones of every device with bitmap coordinates whose cell is one of `areas`.
  virtual base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetZoneIdsMatchingBitmapAreas(
      std::span<const cfg::BitmapArea> areas) = 0;
  // Ids the cache does not know are left out.
  virtual base::Result<std::vector<CacheGlimSyncZone>> GetZonesSliceByIDs(ZoneIds ids) = 0;
  virtual base::Result<std::vector<int64_t>> GetDeviceIdsForDeviceType(int64_t deviceType) = 0;
};

class internalServiceInterface {
 public:
  virtual ~internalServiceInterface() = default;
  // Metadata, default colour and dimming change only when the update carries them; foundation,
  // graphics, trigger and full-device effect are always replaced. `idMap` null: a map of its own.
  virtual base::Status applyConfigurationUpdateToSingleConfigurationFields(const cfg::ConfigurationUpdateData& update,
                                                                           cfg::SingleConfiguration& single,
                                                                           GraphicIdMap* idMap) = 0;
  virtual void cleanupUnusedLightingInformation(cfg::GlimSyncConfiguration& config) = 0;
  virtual base::Status regenerateAllGraphicIdsInConfig(cfg::GlimSyncConfiguration& config) = 0;
  virtual void removeAllDeviceTypeConfigs(cfg::ConfigurationGroup& group) = 0;
  virtual void removeAllPerKeyConfigs(cfg::ConfigurationGroup& group) = 0;
  virtual void removeAllSpecificDeviceConfigs(cfg::ConfigurationGroup& group) = 0;
  virtual void removeBitmapAreasFromPerKeyConfigs(cfg::ConfigurationGroup& group, std::span<const cfg::BitmapArea> areas) = 0;
  virtual base::Status removeSpecificDeviceConfigsByDeviceType(cfg::ConfigurationGroup& group, int64_t deviceType) = 0;
  virtual void removeSpecificDeviceConfigsByZoneIds(cfg::ConfigurationGroup& group, ZoneIds zoneIds, bool restrictToDevice,
                                                    int64_t deviceId) = 0;
  virtual base::Status removeSpecificDeviceConfigsMatchingBitmapAreas(cfg::ConfigurationGroup& group,
                                                                      std::span<const cfg::BitmapArea> areas) = 0;
};

class internalService final : public internalServiceInterface {
 public:
  explicit internalService(std::shared_ptr<allDevicesCacheService> allDevicesCache);

  base::Status applyConfigurationUpdateToSingleConfigurationFields(const cfg::ConfigurationUpdateData& update,
                                                                   cfg::SingleConfiguration& single,
                                                                   GraphicIdMap* idMap) override;
  // Base and idle keep only the graphic their foundation names; reactive keeps all; entries
  // without cells or zones are dropped; a foundation naming no graphic of its entry loses it.
  void cleanupUnusedLightingInformation(cfg::GlimSyncConfiguration& config) override;
  // One map for the whole document (base, idle, reactive; global, type, per-key, device). A
  // foundation or trigger naming a graphic met only later loses its reference.
  base::Status regenerateAllGraphicIdsInConfig(cfg::GlimSyncConfiguration& config) override;
  void removeAllDeviceTypeConfigs(cfg::ConfigurationGroup& group) override;
  void removeAllPerKeyConfigs(cfg::ConfigurationGroup& group) override;
  void removeAllSpecificDeviceConfigs(cfg::ConfigurationGroup& group) override;
  // Each cell leaves the last entry holding it: that entry's last cell takes its place.
  void removeBitmapAreasFromPerKeyConfigs(cfg::ConfigurationGroup& group, std::span<const cfg::BitmapArea> areas) override;
  base::Status removeSpecificDeviceConfigsByDeviceType(cfg::ConfigurationGroup& group, int64_t deviceType) override;
  // Each zone leaves the last entry holding it (restricted: only when that entry is of
  // `deviceId`): that entry's last zone takes its place.
  void removeSpecificDeviceConfigsByZoneIds(cfg::ConfigurationGroup& group, ZoneIds zoneIds, bool restrictToDevice,
                                            int64_t deviceId) override;
  base::Status removeSpecificDeviceConfigsMatchingBitmapAreas(cfg::ConfigurationGroup& group,
                                                              std::span<const cfg::BitmapArea> areas) override;

 private:
  std::shared_ptr<allDevicesCacheService> allDevicesCache;
};

}  // namespace glimSync::configuration_mutator
