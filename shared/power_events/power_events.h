// Power and user-idle notifications. This platform offers the services none: NullPowerEvents
// stands in, and callers learn from its errors that no events will come.
#pragma once

#include <chrono>
#include <functional>

#include "lib/base/error.h"

namespace power_events {

class IPowerEvents {
 public:
  virtual ~IPowerEvents() = default;
  virtual void Destroy() = 0;
  virtual void DisableUserIdleDetectionPolling() = 0;
  virtual base::Status EnableUserIdleDetectionPolling(std::chrono::nanoseconds pollInterval,
                                                      std::chrono::nanoseconds idleThreshold) = 0;
  // `callback` receives the event code of each power event.
  virtual base::Status RegisterPowerEventCallback(std::function<void(int)> callback) = 0;
};

class NullPowerEvents : public IPowerEvents {
 public:
  void Destroy() override {}
  void DisableUserIdleDetectionPolling() override {}
  base::Status EnableUserIdleDetectionPolling(std::chrono::nanoseconds, std::chrono::nanoseconds) override {
    return base::Fail("Cannot monitor the User Idle Events");
  }
  // Keeps nothing: the callback is never called.
  base::Status RegisterPowerEventCallback(std::function<void(int)>) override {
    return base::Fail("Cannot monitor the Power Events");
  }
};

}  // namespace power_events
