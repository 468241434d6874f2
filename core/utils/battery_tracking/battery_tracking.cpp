#include "core/utils/battery_tracking/battery_tracking.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "core/config/config.h"
#include "core/models/drevon_overlays/drevon_overlays.h"

namespace core::utils::battery_tracking {

service::service(std::shared_ptr<const config::ConfigI> configService, std::shared_ptr<DeviceFinderI> deviceService,
                 std::shared_ptr<models::drevon_overlays::drevonOverlaysService> overlayService, base::Clock& clock)
    : configService_(std::move(configService)),
      deviceService_(std::move(deviceService)),
      overlayService_(std::move(overlayService)),
      clock_(clock) {
  if (!configService_) throw std::invalid_argument("configService can't be nil when creating batteryCache");
}

void service::SetBatteryPercentage(std::int64_t deviceId, std::int64_t productId, std::int64_t percentage, bool low) {
  std::unique_lock g(batteryMutex_);
  pidToBattery_[productId] = percentage;
  auto wasLow = deviceIdToLow_.find(deviceId);
  if (low && (wasLow == deviceIdToLow_.end() || !wasLow->second)) {
    const auto now = clock_.Now();
    auto next = deviceIdToNextTime_.find(deviceId);
    if (next == deviceIdToNextTime_.end() || next->second < now) {
      // A record that cannot be found shows nothing; the level is kept all the same.
      if (deviceService_ && overlayService_) {
        if (auto device = deviceService_->Find(deviceId)) {
          overlayService_->ShowLowBatteryOverlay(*device, percentage, configService_->IsPlayLowBatterySoundEnabled());
        }
      }
    }
    // Only nanoseconds: in effect only the change into the low state limits the overlay.
    deviceIdToNextTime_[deviceId] = now + std::chrono::nanoseconds(5);
  }
  deviceIdToLow_[deviceId] = low;
}

void service::ClearBatteryPercentage(std::int64_t deviceId, std::int64_t productId) {
  std::unique_lock g(batteryMutex_);
  pidToBattery_.erase(productId);
  deviceIdToLow_.erase(deviceId);
}

std::pair<std::int64_t, bool> service::GetBatteryPercentage(std::int64_t first, std::int64_t second) {
  std::shared_lock g(batteryMutex_);
  for (std::int64_t id : {first, second}) {
    if (id == 0) continue;
    if (auto it = pidToBattery_.find(id); it != pidToBattery_.end()) return {it->second, true};
  }
  return {0, false};
}

}  // namespace core::utils::battery_tracking
