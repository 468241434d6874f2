/*
 * Takes connect, disconnect, enable, onboarding and move requests and carries them through to the
 * device cache, zone registrations, layers, buffers and previews. The external service filters out
 * notices that do not concern it and forwards the rest to the internal one, which does the work.
 * There the cache is changed first, because its answer says which zones were dropped and which
 * devices became active, and the other services are updated from that. Operations that change the
 * cache hold one mutex from start to end, so their steps do not interleave.
 */
#include "glimSync/devices/devices.h"

#include <unordered_map>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::devices {

using coordinate_adjustment::AdjustCoordinate;

// Packs device id, X, Y and a repeat counter into 16 bits each. Device 1 with a zone at (2, 3)
// gives 281483566841856, and a second zone at the same spot ends in 857. The same zones in the
// same order get the same ids on each connection, and since raw coordinates are used, moving the
// device does not change them.
base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> generateZoneUniqueIDs(int64_t deviceId,
                                                                              std::span<const module_ipc::GlimSyncZone> zones) {
  // A larger or negative id would not fit into the top 16 bits and could collide with the ids of
  // another device.
  if (deviceId < 1 || deviceId > 65535)
    return base::Fail(base::Errorf("generateZoneUniqueID: Device ID out of uint16 range: %d", deviceId));
  std::unordered_map<uint64_t, uint64_t> counts;  // keyed by the upper 48 bits
  std::vector<GlimSyncZoneUniqueIdentifier> out;
  out.reserve(zones.size());
  for (const auto& z : zones) {
    uint64_t key = (uint64_t(deviceId) << 48) | (uint64_t(z.X) << 32) | (uint64_t(z.Y) << 16);
    uint64_t& n = counts[key];
    // The counter must stay within its 16 bits, or it would spill into Y.
    if (n >= 65535)
      return base::Fail(base::Errorf("generateZoneUniqueID: Offset incremented out of uint16 range for device with ID: %d", deviceId));
    // The low 16 bits of the key are zero, so OR puts the counter there without touching the rest.
    out.push_back(std::to_string(key | n));
    ++n;
  }
  return out;
}

// Flattens the connection data and the placed zones into the record that the cache holds and the
// frontend receives.
CacheGlimSyncDevice CacheDeviceFromActiveDevice(const ActiveGlimSyncDevice& active,
                                                const glim::types::coordinates::CoordinatePlaneConfig& planeConfig) {
  const auto& conn = active.ConnectionData;
  const auto& g = conn.GlimSyncData;
  CacheGlimSyncDevice d;
  d.Id = conn.DeviceId;
  d.Name = conn.DeviceName;
  d.FullName = conn.DeviceFullName;
  d.Type = conn.DeviceType;
  d.HasBitmapCoordinates = g.HasBitmapCoordinates;
  d.HasLinearIndexing = g.HasLinearIndexing;
  d.HasActuations = !g.Actuations.empty();
  d.Region = g.Region;
  d.CoordinateInfo = active.CoordinateInfo;
  d.CoordinateInfo.CoordinatePlaneConfig = planeConfig;
  d.Enabled = active.Enabled;
  d.IsFirstTimeConnection = active.IsFirstTimeConnection;
  // The record gets its own copy of the active device, shared by later copies of the record. Code
  // that changes it must build a new one, as updateDevicePosition does.
  d.ActiveDevice = std::make_shared<ActiveGlimSyncDevice>(active);
  d.Zones.reserve(active.ActiveZones.size());
  for (const auto& az : active.ActiveZones) {
    CacheGlimSyncZone z;
    z.UniqueID = az.UniqueID;
    z.X = az.BaseZone.X;
    z.Y = az.BaseZone.Y;
    z.BitmapX = az.BaseZone.BitmapX;
    z.BitmapY = az.BaseZone.BitmapY;
    z.HidCode = az.BaseZone.HidCode;
    z.LinearIndex = az.BaseZone.LinearIndex;
    // The first actuation with the zone's HidCode wins; without a match the level keeps its
    // default.
    for (const auto& a : g.Actuations)
      if (a.HidCode == z.HidCode) {
        z.ActuationLevel = a.Level;
        break;
      }
    z.DeviceId = az.DeviceId;
    z.DeviceHasBitmapCoordinates = az.DeviceHasBitmapCoordinates;
    z.DeviceHasLinearIndexing = az.DeviceHasLinearIndexing;
    z.DeviceType = az.DeviceType;
    z.AdjustedX = az.AdjustedX;
    z.AdjustedY = az.AdjustedY;
    d.Zones.push_back(z);
  }
  d.PopulateBitmapAndLinearMetadata();
  return d;
}

// The preview and taskbar services may be null and are tested before use. The other collaborators
// are used without a test and must be set.
internalRealDeviceService::internalRealDeviceService(Collaborators c) : c_(std::move(c)) {}

// Gathers everything that can fail early (state, placement, zone ids) before the cache is touched.
// Up to that point the one lasting effect is that placement defaults may have been stored.
base::Status internalRealDeviceService::addDevice(const module_ipc::DeviceConnectionData& conn) {
  std::lock_guard lock(mutex_);
  const auto& g = conn.GlimSyncData;
  if (!g.HasGlimSyncData || g.Zones.empty())
    // The record is shown as its JSON text, which names every field.
    return base::Fail(base::Errorf("Device not valid for addition to GlimSync: %s", base::JsonMarshal(conn).value_or("")));
  // A device that is not whitelisted is skipped with success, since ignoring it is normal and not
  // an error.
  if (c_.configService->OnlyAllowWhitelistedDevices() && !g.Whitelisted) {
    base::LogDebug("Device %d not whitelisted for GlimSync V2, ignoring...", conn.DeviceId);
    return {};
  }
  auto state = c_.allDevicesCache->IsDeviceEnabledAndFirstTime(conn.DeviceId);
  if (!state) return base::Fail(base::Errorf("Error retrieving whether device %d is enabled: %w", conn.DeviceId, state.error()));
  // A device the store has never seen is enabled and waits for onboarding.
  const bool enabled = state->Found ? state->Enabled : true;
  const bool firstTime = state->Found ? state->FirstTime : true;

  ActiveGlimSyncDevice active;
  active.ConnectionData = conn;
  active.ActiveZones.reserve(g.Zones.size());
  active.Enabled = enabled;
  active.IsFirstTimeConnection = firstTime;
  auto place = c_.coordinateService->GetOrCreateCoordinateAdjustments(conn.DeviceId, conn.DeviceType, g.DefaultCoordinatePlane,
                                                                      false);
  if (!place) return base::Fail(base::Errorf("Error retrieving coordinate service information: %w", place.error()));
  active.CoordinateInfo.CoordinatePlane = place->Plane;
  active.CoordinateInfo.CoordinatePlaneConfig = place->PlaneConfig;
  active.CoordinateInfo.DeviceCoordinateAdjustment = place->Adjustment;
  auto total = c_.coordinateService->CalculateDeviceTotalAdjustmentFromConnection(place->PlaneConfig, place->Adjustment, g.Zones);
  auto ids = generateZoneUniqueIDs(conn.DeviceId, g.Zones);
  if (!ids) return base::Fail(base::Errorf("Error in generateZoneUniqueID: %w", ids.error()));
  // Ids and zones run in parallel: entry i of one belongs to entry i of the other.
  for (size_t i = 0; i < g.Zones.size(); ++i) {
    glim::types::device_service_types::ActiveGlimSyncZone z;
    z.BaseZone = g.Zones[i];
    z.UniqueID = (*ids)[i];
    z.DeviceId = conn.DeviceId;
    z.DeviceHasBitmapCoordinates = g.HasBitmapCoordinates;
    z.DeviceHasLinearIndexing = g.HasLinearIndexing;
    z.DeviceType = conn.DeviceType;
    z.AdjustedX = AdjustCoordinate(g.Zones[i].X, total.X);
    z.AdjustedY = AdjustCoordinate(g.Zones[i].Y, total.Y);
    active.ActiveZones.push_back(std::move(z));
  }
  CacheGlimSyncDevice cached = CacheDeviceFromActiveDevice(active, place->PlaneConfig);
  // A disabled or not yet onboarded device goes into the cache but gets no buffer and no zone
  // registrations until it becomes active.
  if (auto st = addDeviceToSubServices(cached, enabled && !firstTime); !st)
    return base::Fail(base::Errorf("Error in activeDeviceService.AddDevice: %w", st.error()));
  base::LogDebug("GlimSync connected device %d\n", conn.DeviceId);
  // Sent after the services have accepted the device, and for inactive devices too, so the
  // frontend can list them.
  c_.frontendDistributor->BroadcastToFrontend(kEventDeviceConnected, cached);
  return {};
}

// Runs with mutex_ held by the caller, like the other private helpers here, which take no lock
// themselves. The cache comes first because its answer supplies the dropped zones for the steps
// after it.
base::Status internalRealDeviceService::addDeviceToSubServices(const CacheGlimSyncDevice& device, bool active) {
  auto [added, st] = c_.activeDeviceService->AddDevice(device, false);
  if (!st) return st;
  if (active) {
    // An active device must carry its ActiveDevice, which is dereferenced here without a test.
    if (auto b = c_.bufferService->AddDevice(*device.ActiveDevice); !b)
      return base::Fail(base::Errorf("Error in bufferService.AddDevice: %w", b.error()));
  }
  // When a device is added again with the same zones, the dropped ids equal the new ones, because
  // ids depend on device id and raw position.
  if (auto u = updateDeviceInSubServices(device, added.DroppedZoneIds, added.NewZonesExist, active); !u) return u;
  if (added.NewZonesExist && c_.taskbarMenuService) c_.taskbarMenuService->Update();
  base::LogDebug("The following zone IDs were removed: %#v\nThe following new zones were added: %#v\nnewZonesExist: %t",
                 added.DroppedZoneIds, device.Zones.size(), added.NewZonesExist);
  return {};
}

base::Status internalRealDeviceService::updateDeviceInSubServices(const CacheGlimSyncDevice& device, ZoneIds dropped,
                                                                  bool newZones, bool active) {
  if (active) {
    // Old and new zones go over in one call. It comes before the layers are cleared, so if it
    // fails they are left as they were.
    if (auto st = c_.deradorService->UpdateZonesAndRegistrations(dropped, device.Zones); !st)
      return base::Fail(base::Errorf("Error in deradorService.UpdateZonesAndRegistrations: %w", st.error()));
  }
  for (const auto& id : dropped) c_.layersService->ClearZone(id);
  // Previews are rebuilt just for active devices with new zones, and not at all without a preview
  // service.
  if (newZones && active && c_.deradorPreviewService) {
    if (auto st = c_.deradorPreviewService->UpdateZonesAndRegistrations(dropped, device.Zones); !st)
      return base::Fail(base::Errorf("Error in deradorPreviewService.UpdateZonesAndRegistrations: %w", st.error()));
    c_.deradorPreviewService->StartGenerationOfAllPreviews();
  }
  return {};
}

base::Status internalRealDeviceService::removeDevice(const module_ipc::DeviceDisconnectionData& data) {
  std::lock_guard lock(mutex_);
  // The cache goes first, as it alone can tell which zones the device had.
  auto dropped = c_.activeDeviceService->RemoveDevice(data.DeviceId);
  base::LogInfo("GlimSync disconnected device %d\n", data.DeviceId);
  base::LogDebug("The following zone IDs were removed: %#v\n", dropped);
  // Sent before the zones are removed, so the frontend learns of the disconnect even if that
  // removal fails.
  c_.frontendDistributor->BroadcastToFrontend(kEventDeviceDisconnected, data.DeviceId);
  if (auto st = removeZones(dropped); !st) return st;
  c_.bufferService->RemoveDevice(data.DeviceId);
  return {};
}

base::Status internalRealDeviceService::removeZones(ZoneIds ids) {
  // Inactive devices have no active zones to drop, so the registrations need not be recalculated
  // for them.
  if (ids.empty()) return {};
  if (auto st = c_.deradorService->UpdateZonesAndRegistrations(ids, {}); !st) return st;
  for (const auto& id : ids) c_.layersService->ClearZone(id);
  return {};
}

base::Status internalRealDeviceService::updateEnabledAndDisabledDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> s) {
  std::lock_guard lock(mutex_);
  // If the cache reports a failure, the method returns before buffers or registrations are
  // touched.
  auto r = c_.activeDeviceService->UpdateEnabledAndDisabledDevices(s);
  if (!r) return base::Fail(base::Errorf("Error in UpdateEnabledAndDisabledDevices: %w", r.error()));
  // Goes by the request, not by the cache's answer, so the buffer service is also asked to remove
  // devices that had no active zones.
  for (const auto& e : s)
    if (!e.Enabled) c_.bufferService->RemoveDevice(e.Id);
  return processRemovedZonesAndEnabledDevices(r->DroppedZoneIds, r->BecameActive);
}

// Onboarding ends for all connected devices at once. Those that are enabled become active and take
// the same path as newly enabled ones.
base::Status internalRealDeviceService::clearFirstTimeDevicesStatus() {
  std::lock_guard lock(mutex_);
  auto r = c_.activeDeviceService->ClearFirstTimeStatusOnAllConnected();
  if (!r) return base::Fail(r.error());
  return processRemovedZonesAndEnabledDevices(r->DroppedZoneIds, r->BecameActive);
}

// Removes dropped zones before registering those of newly active devices. It stops at the first
// failure, so devices later in the list are then not registered.
base::Status internalRealDeviceService::processRemovedZonesAndEnabledDevices(ZoneIds dropped,
                                                                             std::span<const CacheGlimSyncDevice> devices) {
  if (auto st = removeZones(dropped); !st) return st;
  for (const auto& d : devices) {
    if (auto st = c_.deradorService->UpdateZonesAndRegistrations({}, d.Zones); !st)
      return base::Fail(base::Errorf("Error during real service UpdateZonesAndRegistrations: %w", st.error()));
    if (auto st = c_.bufferService->AddDevice(*d.ActiveDevice); !st)
      return base::Fail(base::Errorf("Error during AddDevice: %w", st.error()));
    if (c_.deradorPreviewService) {
      if (auto st = c_.deradorPreviewService->UpdateZonesAndRegistrations({}, d.Zones); !st)
        return base::Fail(base::Errorf("Error during preview service UpdateZonesAndRegistrations: %w", st.error()));
    }
  }
  // Preview generation and the menu update run once after the loop, not once per device, and are
  // skipped when no device became active.
  if (!devices.empty()) {
    if (c_.deradorPreviewService) c_.deradorPreviewService->StartGenerationOfAllPreviews();
    if (c_.taskbarMenuService) c_.taskbarMenuService->Update();
  }
  return {};
}

// Turns a canvas move into a new stored offset and places the zones again from their raw
// coordinates. A move of (10, 5) on an offset of {1095, 50} adds 22 and -11, giving {1117, 39}. An
// id of 0, a zero move or a device that is not active is no error and changes nothing.
base::Status internalRealDeviceService::updateDevicePosition(int64_t id, double offsetX, double offsetY) {
  std::lock_guard lock(mutex_);
  if (id == 0 || (offsetX == 0 && offsetY == 0)) return {};
  auto found = c_.activeDeviceService->GetDevice(id);
  if (!found) return {};
  auto move = c_.coordinateService->CanvasTranslationsToBackendAdjustmentAmount(offsetX, offsetY);
  // Worked on a copy, device and zones alike; the cache replaces its record below.
  CacheGlimSyncDevice device = *found;
  auto& adj = device.CoordinateInfo.DeviceCoordinateAdjustment;
  // Added as unsigned numbers, because signed overflow is undefined in C++ while unsigned sums
  // wrap.
  adj.XAdjustment = int32_t(uint32_t(adj.XAdjustment) + uint32_t(move.X));
  adj.YAdjustment = int32_t(uint32_t(adj.YAdjustment) + uint32_t(move.Y));
  // Stored before the cache changes; if the store fails, the device stays where it was in memory.
  if (auto st = c_.coordinateService->UpdateDeviceCoordinateAdjustment(id, adj); !st) return st;
  auto total =
      c_.coordinateService->CalculateDeviceTotalAdjustmentFromCache(device.CoordinateInfo.CoordinatePlaneConfig, adj, device.Zones);
  for (auto& z : device.Zones) {
    z.AdjustedX = AdjustCoordinate(z.X, total.X);
    z.AdjustedY = AdjustCoordinate(z.Y, total.Y);
  }
  if (device.ActiveDevice) {
    // Copying the record copied just the shared pointer, so the active device is cloned before it
    // is changed. Writing through the pointer would alter the record still held elsewhere.
    auto active = std::make_shared<ActiveGlimSyncDevice>(*device.ActiveDevice);
    active->CoordinateInfo.DeviceCoordinateAdjustment = adj;
    for (auto& z : active->ActiveZones) {
      z.AdjustedX = AdjustCoordinate(z.BaseZone.X, total.X);
      z.AdjustedY = AdjustCoordinate(z.BaseZone.Y, total.Y);
    }
    device.ActiveDevice = std::move(active);
  }
  auto [added, st] = c_.activeDeviceService->AddDevice(device, true);
  if (!st) return st;
  // A move leaves the zone ids as they were, so newZones is passed as true to have previews redone
  // for the new positions. Passing active as true fits because GetDevice answers for active
  // devices alone.
  return updateDeviceInSubServices(device, added.DroppedZoneIds, true, true);
}

// Takes no lock and touches just the buffer service, so it can run while another operation holds
// the mutex.
void internalRealDeviceService::updateDeviceWirelessConnectionStatus(int64_t id, bool connected) {
  c_.bufferService->UpdateDeviceWirelessConnectionStatus(id, connected);
}

// Shares ownership of the internal service, which therefore lives at least as long as this object.
externalDeviceNotificationService::externalDeviceNotificationService(std::shared_ptr<internalDeviceService> internal)
    : internalService(std::move(internal)) {}

base::Status externalDeviceNotificationService::OnDeviceConnected(const module_ipc::DeviceConnectionData& data) {
  if (data.DeviceId == 0) return {};
  // Devices without GlimSync data are expected here and end in success. The validity error in
  // addDevice is thus left for records that claim to have the data but list no zones.
  if (!data.GlimSyncData.HasGlimSyncData) {
    base::LogInfo("No GlimSync data found in connected device %d, returning", data.DeviceId);
    return {};
  }
  return internalService->addDevice(data);
}

base::Status externalDeviceNotificationService::OnDeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) {
  // A device that is not fully disconnected keeps its zones, buffer and cache entry.
  if (data.DeviceId == 0 || !data.FullyDisconnected) return {};
  return internalService->removeDevice(data);
}

void externalDeviceNotificationService::OnDeviceWirelessConnectionStatusChanged(const WirelessDevConnStatusData& data) {
  internalService->updateDeviceWirelessConnectionStatus(data.DeviceId, data.IsConnected);
}

// Forwarded as it is; locking and checks are up to the internal service.
base::Status externalDeviceNotificationService::UpdateEnabledAndDisabledDevices(
    std::span<const CacheGlimSyncDeviceEnabledStatus> s) {
  return internalService->updateEnabledAndDisabledDevices(s);
}

base::Status externalDeviceNotificationService::ClearFirstTimeDevicesStatus() {
  return internalService->clearFirstTimeDevicesStatus();
}

// Zero ids and zero offsets are not filtered here, since the internal method handles them.
base::Status externalDeviceNotificationService::UpdateDevicePosition(int64_t id, double offsetX, double offsetY) {
  return internalService->updateDevicePosition(id, offsetX, offsetY);
}

}  // namespace glimSync::devices
