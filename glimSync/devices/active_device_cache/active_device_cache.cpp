/*
 * Keeps connected devices in memory by group and mirrors changes of their state to the store. A
 * device that changes group is first taken out of every map by cleanupEntriesForDevice and then
 * put into one, with addActive the only place that fills the zone index. Maps and zone references
 * share one device object, so a change made through one shows through the others. AddDevice
 * changes memory before the store, while enabling, disabling and onboarding go to the store first
 * and touch memory only once it succeeds. Readers copy what they return under the shared lock.
 */
#include "glimSync/devices/active_device_cache/active_device_cache.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace glimSync::devices::active_device_cache {

activeDeviceCache::activeDeviceCache(allDevicesCacheService& allDevicesCache,
                                     coordinate_adjustment::coordinateAdjustmentService& coordinates,
                                     frontendDistributorService& frontendDistributor)
    : allDevicesCache(allDevicesCache), coordinates(coordinates), frontendDistributor(frontendDistributor) {}

// Appends to dropped without clearing it, so one list can collect the zones of several devices.
// Only active devices have indexed zones; for a device of another group nothing is appended.
void activeDeviceCache::cleanupEntriesForDevice(int64_t id, std::vector<GlimSyncZoneUniqueIdentifier>& dropped) {
  deviceIdToDeviceMap.erase(id);
  deviceIdToDisabledDeviceMap.erase(id);
  deviceIdToFirstTimeDeviceMap.erase(id);
  // Walks the whole index, as zones are not listed by device id. The device can still be read here
  // after its map entry is gone, because each ZoneRef holds shared ownership of it.
  for (auto it = zoneIdToZoneMap.begin(); it != zoneIdToZoneMap.end();) {
    if (it->second.device->Id == id) {
      dropped.push_back(it->first);
      it = zoneIdToZoneMap.erase(it);
    } else {
      ++it;
    }
  }
}

void activeDeviceCache::addActive(const DevicePtr& d) {
  deviceIdToDeviceMap[d->Id] = d;
  // Zones are referenced by position, so the Zones of an indexed device must not be reordered or
  // shortened without indexing them again.
  for (size_t i = 0; i < d->Zones.size(); ++i) zoneIdToZoneMap[d->Zones[i].UniqueID] = ZoneRef{d, i};
}

std::pair<AddResult, base::Status> activeDeviceCache::AddDevice(const CacheGlimSyncDevice& device, bool force) {
  std::unique_lock lock(mutex);
  AddResult out;
  // Runs before the insert so that a device added again leaves its old group, and zones it no
  // longer has leave the index. Zones it still has are reported as dropped too.
  cleanupEntriesForDevice(device.Id, out.DroppedZoneIds);
  auto d = std::make_shared<CacheGlimSyncDevice>(device);
  if (!d->Enabled) {
    deviceIdToDisabledDeviceMap[d->Id] = d;
  } else if (d->IsFirstTimeConnection) {
    deviceIdToFirstTimeDeviceMap[d->Id] = d;
  } else {
    addActive(d);
  }
  // The device is already in its map, but readers can't see it half prepared because the write
  // lock is held. Translations and metadata must be filled in before the store call below, which
  // receives this adjusted device.
  coordinates.ApplyCalculatedCanvasTranslations(d.get());
  d->PopulateBitmapAndLinearMetadata();
  auto stored = allDevicesCache.AddDevice(*d, force);
  if (!stored) return {std::move(out), base::Fail(stored.error())};
  out.NewZonesExist = *stored;
  return {std::move(out), {}};
}

std::vector<GlimSyncZoneUniqueIdentifier> activeDeviceCache::RemoveDevice(int64_t id) {
  std::unique_lock lock(mutex);
  std::vector<GlimSyncZoneUniqueIdentifier> dropped;
  cleanupEntriesForDevice(id, dropped);
  return dropped;
}

base::Result<ChangeResult> activeDeviceCache::UpdateEnabledAndDisabledDevices(
    std::span<const CacheGlimSyncDeviceEnabledStatus> statuses) {
  std::vector<CacheGlimSyncDeviceEnabledStatus> toEnable, toDisable;
  // Disabling is handled before enabling whatever the order of the input, so an id listed both
  // ways ends up enabled if it is connected.
  for (const auto& s : statuses) (s.Enabled ? toEnable : toDisable).push_back(s);
  std::unique_lock lock(mutex);
  ChangeResult out;
  // The store gets the whole list, including ids that are not connected; the loop below skips
  // those.
  if (auto st = allDevicesCache.DisableDevices(toDisable); !st) return base::Fail(st.error());
  for (const auto& s : toDisable) {
    DevicePtr d;
    if (auto it = deviceIdToDeviceMap.find(s.Id); it != deviceIdToDeviceMap.end()) {
      // This copy of the pointer keeps the device alive while cleanupEntriesForDevice erases its
      // entries.
      d = it->second;
    } else if (auto ft = deviceIdToFirstTimeDeviceMap.find(s.Id); ft != deviceIdToFirstTimeDeviceMap.end()) {
      d = ft->second;
    } else {
      continue;
    }
    d->Enabled = false;
    cleanupEntriesForDevice(s.Id, out.DroppedZoneIds);
    // Must follow the cleanup, which also erases from the disabled map.
    deviceIdToDisabledDeviceMap[s.Id] = d;
  }
  if (auto st = allDevicesCache.EnableDevices(toEnable); !st) return base::Fail(st.error());
  for (const auto& s : toEnable) {
    auto it = deviceIdToDisabledDeviceMap.find(s.Id);
    if (it == deviceIdToDisabledDeviceMap.end()) continue;
    DevicePtr d = it->second;
    d->Enabled = true;
    cleanupEntriesForDevice(s.Id, out.DroppedZoneIds);
    // Enabling does not onboard: a device still marked as first-time goes to that group, gets no
    // indexed zones and is not reported in BecameActive.
    if (d->IsFirstTimeConnection) {
      deviceIdToFirstTimeDeviceMap[s.Id] = d;
    } else {
      addActive(d);
      out.BecameActive.push_back(*d);
    }
  }
  if (!out.DroppedZoneIds.empty() || !out.BecameActive.empty())
    frontendDistributor.BroadcastToFrontend(kEventEnabledDevicesChanged, nullptr);
  return out;
}

base::Result<ChangeResult> activeDeviceCache::ClearFirstTimeStatusOnAllConnected() {
  std::unique_lock lock(mutex);
  std::vector<DevicePtr> fromFirstTime, flagged;
  std::vector<int64_t> ids;
  for (const auto& [id, d] : deviceIdToFirstTimeDeviceMap) {
    // Collected first because the later move erases from this map, which would invalidate the
    // iterator of a loop over it.
    fromFirstTime.push_back(d);
    ids.push_back(id);
  }
  for (auto* m : {&deviceIdToDeviceMap, &deviceIdToDisabledDeviceMap})
    for (const auto& [id, d] : *m)
      if (d->IsFirstTimeConnection) {
        flagged.push_back(d);
        ids.push_back(id);
      }
  if (auto st = allDevicesCache.ClearFirstTimeStatusForDevices(ids); !st) return base::Fail(st.error());
  ChangeResult out;
  // These devices keep their group: a disabled one loses only its mark, so enabling it later makes
  // it active directly.
  for (auto& d : flagged) d->IsFirstTimeConnection = false;
  for (auto& d : fromFirstTime) {
    d->IsFirstTimeConnection = false;
    cleanupEntriesForDevice(d->Id, out.DroppedZoneIds);
    addActive(d);
    out.BecameActive.push_back(*d);
  }
  if (!ids.empty()) frontendDistributor.BroadcastToFrontend(kEventOnboardedDevicesChanged, nullptr);
  return out;
}

std::optional<CacheGlimSyncDevice> activeDeviceCache::GetDevice(int64_t id) {
  std::shared_lock lock(mutex);
  auto it = deviceIdToDeviceMap.find(id);
  if (it == deviceIdToDeviceMap.end()) return std::nullopt;
  return *it->second;
}

std::unordered_map<int64_t, CacheGlimSyncDevice> activeDeviceCache::GetDevices() {
  std::shared_lock lock(mutex);
  std::unordered_map<int64_t, CacheGlimSyncDevice> out;
  for (const auto& [id, d] : deviceIdToDeviceMap) out.emplace(id, *d);
  return out;
}

size_t activeDeviceCache::GetDevicesCount(bool includeOthers) {
  std::shared_lock lock(mutex);
  size_t n = deviceIdToDeviceMap.size();
  if (includeOthers) n += deviceIdToDisabledDeviceMap.size() + deviceIdToFirstTimeDeviceMap.size();
  return n;
}

size_t activeDeviceCache::GetFirstTimeDevicesCount() {
  std::shared_lock lock(mutex);
  size_t n = deviceIdToFirstTimeDeviceMap.size();
  // Adds 1 for each disabled device not yet onboarded: with two first-time devices and three
  // disabled ones, one of them marked, the result is 3.
  for (const auto& [id, d] : deviceIdToDisabledDeviceMap) n += d->IsFirstTimeConnection;
  return n;
}

std::vector<CacheGlimSyncDeviceEnabledStatus> activeDeviceCache::GetEnabledAndDisabledDevices() {
  std::shared_lock lock(mutex);
  std::vector<CacheGlimSyncDeviceEnabledStatus> out;
  auto add = [&](const auto& m, bool enabled) {
    // The enabled value comes from the group, not from the device's own field.
    for (const auto& [id, d] : m) out.push_back({d->Id, d->FullName, enabled, d->IsFirstTimeConnection});
  };
  add(deviceIdToDeviceMap, true);
  add(deviceIdToFirstTimeDeviceMap, true);
  add(deviceIdToDisabledDeviceMap, false);
  return out;
}

std::vector<CacheGlimSyncZone> activeDeviceCache::GetZonesSliceByIDs(std::span<const GlimSyncZoneUniqueIdentifier> ids) {
  std::shared_lock lock(mutex);
  std::vector<CacheGlimSyncZone> out;
  std::unordered_set<GlimSyncZoneUniqueIdentifier> seen;
  for (const auto& id : ids) {
    auto it = zoneIdToZoneMap.find(id);
    // Skips ids without an active zone as well as repeats: asking for a, x, a with only a active
    // gives one zone.
    if (it == zoneIdToZoneMap.end() || !seen.insert(id).second) continue;
    out.push_back(it->second.device->Zones[it->second.index]);
  }
  return out;
}

std::unordered_map<GlimSyncZoneUniqueIdentifier, CacheGlimSyncZone> activeDeviceCache::GetZonesByIDs(
    std::span<const GlimSyncZoneUniqueIdentifier> ids) {
  std::shared_lock lock(mutex);
  std::unordered_map<GlimSyncZoneUniqueIdentifier, CacheGlimSyncZone> out;
  for (const auto& id : ids)
    if (auto it = zoneIdToZoneMap.find(id); it != zoneIdToZoneMap.end())
      out.emplace(id, it->second.device->Zones[it->second.index]);
  return out;
}

std::vector<GlimSyncZoneUniqueIdentifier> activeDeviceCache::GetAllConnectedZoneIds() {
  std::shared_lock lock(mutex);
  std::vector<GlimSyncZoneUniqueIdentifier> out;
  out.reserve(zoneIdToZoneMap.size());
  for (const auto& [id, ref] : zoneIdToZoneMap) out.push_back(id);
  return out;
}

}  // namespace glimSync::devices::active_device_cache
