#include "core/models/mouse_tracking/mouse_tracker.h"

namespace core::models::mouse_tracking {

base::Status mouseTrackerLib::Initialize(movementSink* service) {
  std::lock_guard lock(mu_);
  trackingService = service;
  mouseTrackerLibLoaded = true;
  return {};
}

void mouseTrackerLib::ProcessData(const mouseMovementData& movement) {
  // Held across the hand-over so Uninitialize cannot pull the service away mid-call.
  std::lock_guard lock(mu_);
  if (trackingService) trackingService->QueueMovement(movement);
}

base::Status mouseTrackerLib::Uninitialize() {
  std::lock_guard lock(mu_);
  trackingService = nullptr;
  mouseTrackerLibLoaded = false;
  return {};
}

}  // namespace core::models::mouse_tracking
