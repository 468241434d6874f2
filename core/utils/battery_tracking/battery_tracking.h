// Battery tracking: the last battery level each product id reported, for the status-bar menu,
// and the low-battery overlay when a device enters its low state (the device's script decides
// what counts as low). State lives in memory only and starts empty at each start; a device
// disconnection clears its level and low flag, so a device that comes back low shows the overlay
// again.
//
// Lock: `batteryMutex_` guards the three maps. SetBatteryPercentage holds it while it looks the
// device record up, reads the sound setting, sends the overlay's analytics event to the hub
// (synchronously) and starts the overlay's show request; the request itself runs on its own task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/timer.h"

namespace core::config {
class ConfigI;
}
namespace core::models::drevon_overlays {
class drevonOverlaysService;
}

namespace core::utils::battery_tracking {

// The device records' look-up by record id.
class DeviceFinderI {
 public:
  virtual ~DeviceFinderI() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
};

class service {
 public:
  // Throws std::invalid_argument without a configuration; the other two may be null (nothing is
  // shown then).
  service(std::shared_ptr<const config::ConfigI> configService, std::shared_ptr<DeviceFinderI> deviceService,
          std::shared_ptr<models::drevon_overlays::drevonOverlaysService> overlayService, base::Clock& clock = base::SystemClock());

  void SetBatteryPercentage(std::int64_t deviceId, std::int64_t productId, std::int64_t percentage, bool low);
  // The next-overlay time stays.
  void ClearBatteryPercentage(std::int64_t deviceId, std::int64_t productId);
  // The level of the first id (when not 0 and known), else of the second; (0, false) otherwise.
  std::pair<std::int64_t, bool> GetBatteryPercentage(std::int64_t first, std::int64_t second);

 private:
  std::shared_ptr<const config::ConfigI> configService_;
  std::shared_ptr<DeviceFinderI> deviceService_;
  std::shared_ptr<models::drevon_overlays::drevonOverlaysService> overlayService_;
  base::Clock& clock_;
  base::RWMutex batteryMutex_;
  std::map<std::int64_t, std::int64_t> pidToBattery_;                     // guarded by batteryMutex_
  std::map<std::int64_t, bool> deviceIdToLow_;                            // guarded by batteryMutex_
  std::map<std::int64_t, base::Clock::TimePoint> deviceIdToNextTime_;     // guarded by batteryMutex_
};

}  // namespace core::utils::battery_tracking
