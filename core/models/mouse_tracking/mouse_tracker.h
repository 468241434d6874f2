// The platform's source of raw relative mouse movements per device, for sensitivity matching.
// This platform delivers none: every operation succeeds and does nothing, and `ProcessData` (the
// way a source hands a movement over) passes a movement to the service it was initialised with,
// for sources that have movements to give.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lib/base/error.h"

namespace core::models::mouse_tracking {

// One relative movement of one mouse.
struct mouseMovementData {
  std::uint32_t vid = 0;
  std::uint32_t pid = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Where a source puts its movements.
class movementSink {
 public:
  virtual ~movementSink() = default;
  virtual void QueueMovement(const mouseMovementData& movement) = 0;
};

class mouseTracker {
 public:
  virtual ~mouseTracker() = default;
  // `service` stays in use until Uninitialize.
  virtual base::Status Initialize(movementSink* service) = 0;
  virtual void ProcessData(const mouseMovementData& movement) = 0;
  virtual base::Status StartMouseTracking() = 0;
  virtual base::Status StopMouseTracking() = 0;
  virtual base::Status Uninitialize() = 0;
};

// This platform's source. Safe from any task.
class mouseTrackerLib final : public mouseTracker {
 public:
  base::Status Initialize(movementSink* service) override;
  void ProcessData(const mouseMovementData& movement) override;
  base::Status StartMouseTracking() override { return {}; }
  base::Status StopMouseTracking() override { return {}; }
  base::Status Uninitialize() override;

 private:
  std::atomic<bool> mouseTrackerLibLoaded{false};
  std::mutex mu_;
  movementSink* trackingService = nullptr;  // guarded by mu_
};

}  // namespace core::models::mouse_tracking
