/*
 * Keeps the last known wireless status of each device in a cache keyed by product id and announces
 * it through the event manager. A report looks up the device record, adds its audio endpoints,
 * stores the entry and then broadcasts it. Initialize connects three more triggers: a wake-up asks
 * the devices again and re-sends, an endpoint refresh rewrites the lists silently, and a
 * disconnection sends a closing false and drops the entry. cachedStatusesMutex_ guards the cache
 * and is released before each broadcast, record lookup and device evaluation, since those may lead
 * back into this service.
 */
#include "core/wireless_device_connection/wireless_device_connection.h"

#include <mutex>
#include <shared_mutex>

#include "core/device/handler.h"
#include "core/mm_device_info/mm_device_info.h"
#include "lib/base/format.h"
#include "core/device/support/functions.h"
#include "lib/base/log.h"
#include "shared/module_ipc/types.h"
#include "shared/power_events/power_events.h"

namespace core::wireless_device_connection {

// The device service must not be null, as it is used unchecked. The other four may be: their steps
// are skipped, or the shared device handler is used instead.
wirelessDevConnStatusService::wirelessDevConnStatusService(std::shared_ptr<EventManagerI> eventManager,
                                                           std::shared_ptr<mm_device_info::mmDeviceInfoService> mmDeviceInfoService,
                                                           std::shared_ptr<DeviceServiceI> deviceService,
                                                           std::shared_ptr<power_events::IPowerEvents> powerEventsService,
                                                           std::shared_ptr<device::IDeviceHandler> handler)
    : eventManager_(std::move(eventManager)),
      mmDeviceInfoService_(std::move(mmDeviceInfoService)),
      deviceService_(std::move(deviceService)),
      powerEventsService_(std::move(powerEventsService)),
      handler_(std::move(handler)) {}

// The fallback is resolved at each call and not stored at construction.
std::shared_ptr<device::IDeviceHandler> wirelessDevConnStatusService::Handler() const {
  return handler_ ? handler_ : device::DeviceHandlerInstance();
}

// The callbacks capture this as a plain pointer, so the service has to outlive the registrations.
void wirelessDevConnStatusService::Initialize() {
  // 1. A wake-up (code 1) asks the devices again and re-sends the statuses.
  if (powerEventsService_) {
    (void)powerEventsService_->RegisterPowerEventCallback([this](int code) {
      if (code == 1) WirelessDeviceRefreshAndBroadcast();
    });
  }
  // 2.
  if (mmDeviceInfoService_) {
    mmDeviceInfoService_->RegisterMMDeviceRefreshCallback(
        [this](const mm_device_info::EndpointMap& endpoints) { RefreshMMDevicesCacheStatus(endpoints); });
  }
  // 3.
  if (eventManager_) eventManager_->Register("deviceDisconnected", [this](const nlohmann::json& data) { DisconnectDevice(data); });
}

void wirelessDevConnStatusService::BroadcastWirelessDevConnStatus(std::uint32_t productId, bool connected) {
  // 1.
  auto device = deviceService_->FindByConnectedProductId(productId);
  if (!device) {
    base::LogError("Error finding device for PID %v: %v", productId, device.error());
    return;
  }
  // 2.
  if (device->SecondaryConnectedProductId == static_cast<std::int64_t>(productId)) {
    base::LogDebug("Device for PID %v is secondary connected device, do not send wireless connection events for it", productId);
    return;
  }
  // 3. A device without endpoints has an empty list.
  std::vector<std::string> endpoints;
  if (mmDeviceInfoService_) {
    auto found = mmDeviceInfoService_->GetMMDevicesFromDrevonPhysicalDevice(productId);
    if (found) {
      endpoints = std::move(*found);
    } else if (!base::Is(found.error(), mm_device_info::ErrDeviceNotFound())) {
      base::LogError("Error getting MM devices from %v: %v", productId, found.error());
      return;
    }
  }
  // 4.
  WirelessDevConnStatusData entry;
  entry.DeviceId = device->Id;
  entry.ProductId = productId;
  entry.DeviceName = device->Name;
  entry.MMDevices = std::move(endpoints);
  entry.IsConnected = connected;
  {
    // Stored before the broadcast, so a listener that reads the cache on receiving the event finds
    // the new state. The block frees the lock first.
    std::unique_lock g(cachedStatusesMutex_);
    cachedStatuses_[productId] = entry;
  }
  // 5.
  base::LogDebug("EVENT_WIRELESS_DEVICE_CONNECTION_STATUS %+v", entry);
  if (eventManager_) (void)eventManager_->BroadcastEvent(kEventWirelessDeviceConnectionStatus, entry);
}

void wirelessDevConnStatusService::DisconnectDevice(const nlohmann::json& data) {
  // 1.
  module_ipc::DeviceDisconnectionData disconnection;
  if (auto st = base::JsonFromValue(data, disconnection); !st) {
    base::LogError(
        "Cannot handle device disconnection websocket callback because data could not be converted into the correct format. "
        "data: %#v\nerr:%s",
        data, st.error());
    return;
  }
  // 2.
  const std::int64_t id = disconnection.DisconnectedProductId;
  {
    // Ids without an entry, secondary ones among them, need no closing message. The shared lock
    // must end with this block, because the broadcast below takes the same mutex exclusively and
    // it is not recursive.
    std::shared_lock g(cachedStatusesMutex_);
    if (!cachedStatuses_.contains(id)) return;
  }
  // 3. Stored and broadcast only while a record is still connected through the id.
  BroadcastWirelessDevConnStatus(static_cast<std::uint32_t>(id), false);
  // 4.
  std::unique_lock g(cachedStatusesMutex_);
  // Has to follow the broadcast, which stores the entry again; erasing first would leave a
  // disconnected device in the cache.
  cachedStatuses_.erase(id);
}

// For endpoints {ep-1: A, ep-2: 77} the entry of product A gets ["ep-1"]. Each list is rebuilt
// from scratch, in the map's order of endpoint names, and nothing is broadcast.
void wirelessDevConnStatusService::RefreshMMDevicesCacheStatus(const std::map<std::string, std::uint32_t>& endpoints) {
  std::unique_lock g(cachedStatusesMutex_);
  for (auto& [productId, entry] : cachedStatuses_) {
    // No matching endpoint leaves no list at all (null), unlike a broadcast's empty one.
    std::optional<std::vector<std::string>> matching;
    for (const auto& [endpoint, combined] : endpoints) {
      if (static_cast<std::int64_t>(combined) != entry.ProductId) continue;
      if (!matching) matching.emplace();
      matching->push_back(endpoint);
    }
    entry.MMDevices = std::move(matching);
  }
}

// Returns copies, so the caller can use them without the lock while the cache changes.
std::vector<WirelessDevConnStatusData> wirelessDevConnStatusService::GetCachedStatuses() {
  std::shared_lock g(cachedStatusesMutex_);
  std::vector<WirelessDevConnStatusData> out;
  for (const auto& [_, entry] : cachedStatuses_) out.push_back(entry);
  return out;
}

std::vector<WirelessDevConnStatus> wirelessDevConnStatusService::GetWirelessConnectionStatuses() {
  std::shared_lock g(cachedStatusesMutex_);
  std::vector<WirelessDevConnStatus> out;
  // The braces fill the fields by position, so this order must follow the declaration of
  // WirelessDevConnStatus.
  for (const auto& [_, e] : cachedStatuses_) out.push_back({e.DeviceId, e.ProductId, e.DeviceName, e.MMDevices, e.IsConnected});
  return out;
}

void wirelessDevConnStatusService::WirelessDeviceRefreshAndBroadcast() {
  // Walks a snapshot of the ids: an evaluation may report a status itself, which locks and changes
  // the map.
  std::vector<std::int64_t> ids;
  {
    std::shared_lock g(cachedStatusesMutex_);
    for (const auto& [id, _] : cachedStatuses_) ids.push_back(id);
  }
  for (std::int64_t id : ids) {
    // 1.
    auto device = deviceService_->FindByConnectedProductId(id);
    if (!device) {
      base::LogError("Error finding device for PID %v: %v", id, device.error());
      // Ends the whole refresh, so the ids after this one are neither asked nor re-sent.
      return;
    }
    // 2.
    if (device->Connected != 1) continue;
    // 3. A value that is no boolean keeps the entry as it was.
    auto [value, err] = Handler()->EvalDeviceFunction(static_cast<std::uint32_t>(device->ConnectedProductId),
                                                      std::string(kWirelessStatusFunction));
    // Stays empty when there is no usable answer; the cached flag is then kept and still
    // broadcast.
    std::optional<bool> connected;
    // Tested before the general error branch, which would otherwise log a device that merely lacks
    // the function as an error.
    if (err && err->Is(core::device::support::ErrNoDeviceFunction())) {
      // A device whose file has no wireless status keeps the one the hub announced.
      base::LogDebug("Device PID %v has no %s", id, std::string(kWirelessStatusFunction));
    } else if (err || !value || value->is_null()) {
      base::LogError("Error get-wireless-device-connection-status for PID %v: %v", id,
                     err ? err->Text() : std::string("no value"));
    } else if (!value->is_boolean()) {
      base::LogError("Error get-wireless-device-connection-status for PID %v: %v is not a boolean", id, *value);
    } else {
      connected = value->get<bool>();
    }
    // 4. The entry as it now stands (gone when the hub announced the disconnection meanwhile).
    WirelessDevConnStatusData entry;
    {
      std::unique_lock g(cachedStatusesMutex_);
      // Looked up afresh because the evaluation ran without the lock. Using find and not
      // operator[] keeps an entry erased meanwhile from being created again.
      auto it = cachedStatuses_.find(id);
      if (it == cachedStatuses_.end()) continue;
      if (connected) it->second.IsConnected = *connected;
      // Copied under the lock, so the broadcast below can run without it.
      entry = it->second;
    }
    if (eventManager_) (void)eventManager_->BroadcastEvent(kEventWirelessDeviceConnectionStatus, entry);
  }
}

}  // namespace core::wireless_device_connection
