// The wireless connection status of each connected interface whose device reports one (a
// headset's base and its headset, through the device event `wirelessDevConnStatusEvent`),
// together with the audio endpoints of that interface. Every change is broadcast as
// EVENT_WIRELESS_DEVICE_CONNECTION_STATUS on the hub's event socket; the client reads all of
// them and asks for a refresh from the devices; a status is forgotten when the hub announces the
// interface's disconnection.
//
// Lock: `cachedStatusesMutex_` guards the cache. It is held only to read or store entries: device
// records, audio endpoints, device functions and broadcasts are reached outside it, so a device
// function that reports a status through a synchronous device event cannot wait on itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::mm_device_info {
class mmDeviceInfoService;
}
namespace power_events {
class IPowerEvents;
}

namespace core::wireless_device_connection {

inline constexpr std::string_view kEventWirelessDeviceConnectionStatus = "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS";
inline constexpr std::string_view kWirelessStatusFunction = "get-wireless-device-connection-status";

using eventing::WirelessDevConnStatusData;

// The record the client gets.
struct WirelessDevConnStatus {
  std::int64_t DeviceId = 0;
  std::int64_t ProductId = 0;
  std::string DeviceName;
  std::optional<std::vector<std::string>> MMDevices;
  bool IsConnected = false;
  static base::JsonFields JsonDecl() {
    using T = WirelessDevConnStatus;
    return {"WirelessDevConnStatus",
            {base::JsonField<&T::DeviceId>("deviceId"), base::JsonField<&T::ProductId>("productId"),
             base::JsonField<&T::DeviceName>("deviceName"), base::JsonField<&T::MMDevices>("mmDevices"),
             base::JsonField<&T::IsConnected>("isConnected")}};
  }
};

// The hub's event socket, as far as the service uses it.
class EventManagerI {
 public:
  virtual ~EventManagerI() = default;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
  virtual std::string Register(std::string event, eventing::HandlerFunc handler) = 0;
};

// The device records' look-up by connected product id.
class DeviceServiceI {
 public:
  virtual ~DeviceServiceI() = default;
  virtual base::Result<domains::Device> FindByConnectedProductId(std::int64_t productId) = 0;
};

class wirelessDevConnStatusService {
 public:
  // `handler` evaluates device functions under the device's lock (the process-wide facade when
  // null); `powerEventsService` may be null.
  wirelessDevConnStatusService(std::shared_ptr<EventManagerI> eventManager,
                               std::shared_ptr<mm_device_info::mmDeviceInfoService> mmDeviceInfoService,
                               std::shared_ptr<DeviceServiceI> deviceService,
                               std::shared_ptr<power_events::IPowerEvents> powerEventsService,
                               std::shared_ptr<device::IDeviceHandler> handler = nullptr);

  // The power callback (a wake-up refreshes the statuses), the endpoint refresh callback and the hub's
  // "deviceDisconnected". Once, at start-up.
  void Initialize();
  void BroadcastWirelessDevConnStatus(std::uint32_t productId, bool connected);
  void DisconnectDevice(const nlohmann::json& data);
  // endpoint id -> combined product id; changes the cached lists silently.
  void RefreshMMDevicesCacheStatus(const std::map<std::string, std::uint32_t>& endpoints);
  std::vector<WirelessDevConnStatusData> GetCachedStatuses();
  std::vector<WirelessDevConnStatus> GetWirelessConnectionStatuses();
  // Re-reads every cached status from its device and broadcasts each; ends at the first cached id
  // through which no device record is connected any more.
  void WirelessDeviceRefreshAndBroadcast();

 private:
  std::shared_ptr<device::IDeviceHandler> Handler() const;

  const std::shared_ptr<EventManagerI> eventManager_;
  const std::shared_ptr<mm_device_info::mmDeviceInfoService> mmDeviceInfoService_;
  const std::shared_ptr<DeviceServiceI> deviceService_;
  const std::shared_ptr<power_events::IPowerEvents> powerEventsService_;
  const std::shared_ptr<device::IDeviceHandler> handler_;
  base::RWMutex cachedStatusesMutex_;
  std::map<std::int64_t, WirelessDevConnStatusData> cachedStatuses_;  // guarded by cachedStatusesMutex_
};

}  // namespace core::wireless_device_connection
