// The multimedia device info service: joins the system's audio endpoints to the HID devices the
// core drives. Each refresh of the driver's audio-endpoint cache maps endpoint ids to their
// derived combined product ids; device description code registers the audio-side features of a
// device; lookups answer in both directions. After every refresh the endpoints' devices and
// features are broadcast as "EVENT_MM_DEVICE_METADATA" (an empty list too), the audio-mixer
// callbacks run when an integrated device is present, and the registered refresh callbacks run.
//
// Lock: one writer-preferring RWMutex over the maps and the callback lists. Callbacks run on a
// copy of their list after the lock is released, so a callback may read the service (or take
// its write lock) without deadlocking behind a waiting writer. The endpoints are the sound
// server's, as the device library lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/support/service.h"
#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "shared/power_events/power_events.h"

namespace core::mm_device_info {

inline constexpr std::string_view kEventMMDeviceMetadata = "EVENT_MM_DEVICE_METADATA";
inline constexpr std::string_view kMurmelIntegratedDevice = "DEVICE_FEATURE_MURMEL_INTEGRATED_DEVICE";

using DeviceFeatures = std::string;

// One endpoint as the broadcast lists it.
struct MMDeviceInfo {
  std::string MMDeviceId;
  std::string DeviceName;
  std::vector<DeviceFeatures> SupportedFeatures;
  static base::JsonFields JsonDecl() {
    return {"MMDeviceInfo",
            {base::JsonField<&MMDeviceInfo::MMDeviceId>("device_id"), base::JsonField<&MMDeviceInfo::DeviceName>("deviceName"),
             base::JsonField<&MMDeviceInfo::SupportedFeatures>("supported_features")}};
  }
};

// One endpoint as the UI API lists it.
struct MMDeviceApiInfo {
  std::int64_t DeviceId = 0;
  std::string MMDeviceId;
  std::string DeviceName;
  std::vector<DeviceFeatures> SupportedFeatures;
  static base::JsonFields JsonDecl() {
    return {"MMDeviceApiInfo",
            {base::JsonField<&MMDeviceApiInfo::DeviceId>("deviceId"), base::JsonField<&MMDeviceApiInfo::MMDeviceId>("mmDeviceId"),
             base::JsonField<&MMDeviceApiInfo::DeviceName>("deviceName"),
             base::JsonField<&MMDeviceApiInfo::SupportedFeatures>("supportedFeatures")}};
  }
};

struct drevonMMDevice {
  std::uint32_t vidPid = 0;
  bool registered = false;
};

// endpoint id -> combined id
using EndpointMap = std::map<std::string, std::uint32_t>;
using MMDeviceRefreshCallback = std::function<void(const EndpointMap&)>;

// "device not found"
const base::Error& ErrDeviceNotFound();

// Where the metadata goes (the hub's event socket).
class EventBroadcasterI {
 public:
  virtual ~EventBroadcasterI() = default;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& value) = 0;
};

// The device records' look-up by product id.
class DeviceLookupI {
 public:
  virtual ~DeviceLookupI() = default;
  virtual base::Result<domains::Device> FindByProductId(std::int64_t productId) = 0;
};

// Between the driver and the service: registers one refresh callback with the driver and hands
// each refreshed endpoint map to the function it was given.
class driverHandler {
 public:
  explicit driverHandler(std::shared_ptr<device::driver::Driver> driver) : driver_(std::move(driver)) {}
  // Before the driver is initialised.
  void registerMultimediaDeviceRefreshCallback(MMDeviceRefreshCallback fn);
  // The driver's refresh callback: reads the cache, maps the endpoints, calls the function.
  void Refresh();

 private:
  std::shared_ptr<device::driver::Driver> driver_;
  MMDeviceRefreshCallback fn_;  // set once, before the driver can call Refresh
};

class mmDeviceInfoService final : public device::support::MMDeviceInfoService {
 public:
  // Every neighbour may be null: no driver registers nothing, no broadcaster broadcasts nothing,
  // no records find nothing, no power events registers nothing.
  mmDeviceInfoService(std::shared_ptr<device::driver::Driver> driver, std::shared_ptr<EventBroadcasterI> eventManager,
                      std::shared_ptr<power_events::IPowerEvents> powerEventsService,
                      std::shared_ptr<DeviceLookupI> deviceService);

  // Hands the refresh function to the driver handler (before the driver initialises) and
  // listens for power events.
  void Initialize();

  // `endpointKind` is the endpoint's combined id (its low 32 bits).
  void RegisterDeviceFeatures(std::uint32_t productId, std::int64_t endpointKind,
                              const std::vector<std::string>& features) override;
  void SendFeaturesToTova() override;
  void UpdateMMDeviceList(const EndpointMap& endpoints);
  std::map<std::string, std::vector<DeviceFeatures>> GetFeaturesForAllDevices();
  std::vector<MMDeviceApiInfo> GetDeviceFeaturesForAllDevices();
  base::Result<std::int64_t> GetDrevonDeviceFromMMDevice(const std::string& endpointId);
  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId);
  base::Result<std::vector<std::string>> GetMMDevicesFromDrevonPhysicalDevice(std::uint32_t combinedId);
  void RegisterMMDeviceRefreshCallback(MMDeviceRefreshCallback fn);
  void RegisterMurmelRefreshCallback(std::function<void()> fn);
  void MurmelStatusRefresh(const EndpointMap& endpoints);
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  // The function Initialize hands the driver handler.
  void Refresh(const EndpointMap& endpoints);

 private:
  base::RWMutex mu_;
  driverHandler driver_;
  std::shared_ptr<EventBroadcasterI> eventManager_;
  std::shared_ptr<power_events::IPowerEvents> powerEventsService_;
  std::shared_ptr<DeviceLookupI> deviceService_;
  // guarded by mu_:
  std::map<std::string, drevonMMDevice> existingDevices_;
  std::map<std::uint32_t, std::vector<DeviceFeatures>> featuresMap_;
  std::map<std::uint32_t, std::int64_t> drevonDeviceMap_;
  std::vector<MMDeviceRefreshCallback> mmDeviceRefreshCallbacks_;
  std::vector<std::function<void()>> murmelRefreshCallbacks_;
};

}  // namespace core::mm_device_info
