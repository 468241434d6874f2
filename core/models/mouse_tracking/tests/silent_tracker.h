// A movement source for tests of the service's callers: every operation succeeds and no
// movement ever arrives, so a measurement stays at progress 0 until it is stopped.
#pragma once

#include "core/models/mouse_tracking/mouse_tracker.h"

namespace core::models::mouse_tracking::testing {

class SilentTracker final : public mouseTracker {
 public:
  base::Status Initialize(movementSink*) override { return {}; }
  void ProcessData(const mouseMovementData&) override {}
  base::Status StartMouseTracking() override { return {}; }
  base::Status StopMouseTracking() override { return {}; }
  base::Status Uninitialize() override { return {}; }
};

}  // namespace core::models::mouse_tracking::testing
