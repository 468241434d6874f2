// Power and user-idle notifications for the programs: event codes 2 the display went off, 3 it
// came back, 4 the user has been idle past the threshold (once per idle period).
//
// LinuxPowerEvents is the programs' source: the display from the session's screensaver, the
// idleness from the user's login session (platform/power). Without the session bus,
// RegisterPowerEventCallback answers "Cannot monitor the Power Events" (the callback is still
// kept for the idle notices); without logind or the session, EnableUserIdleDetectionPolling
// answers "Cannot monitor the User Idle Events"; each logs one INFO line saying why.
// NullPowerEvents refuses both and keeps nothing (tests and services built without a source).
//
// Threads: callbacks run one at a time on the sources' threads, and must return quickly; after
// Destroy has returned none runs. Every operation may be called from any thread, but not from a
// callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

namespace detail {
struct LinuxSources;
}

class LinuxPowerEvents final : public IPowerEvents {
 public:
  LinuxPowerEvents();
  ~LinuxPowerEvents() override;
  void Destroy() override;
  void DisableUserIdleDetectionPolling() override;
  base::Status EnableUserIdleDetectionPolling(std::chrono::nanoseconds pollInterval,
                                              std::chrono::nanoseconds idleThreshold) override;
  base::Status RegisterPowerEventCallback(std::function<void(int)> callback) override;

 private:
  void Dispatch(int code);

  // Lock order: sourcesMu_ before mu_; neither is held while a source stops, since a notice in
  // flight takes mu_.
  std::mutex sourcesMu_;
  std::unique_ptr<detail::LinuxSources> sources_;  // sourcesMu_
  std::mutex mu_;
  std::vector<std::function<void(int)>> callbacks_;  // mu_
  bool destroyed_ = false;                           // mu_
};

}  // namespace power_events
