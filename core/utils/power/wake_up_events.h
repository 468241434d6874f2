// The core's wake-up as the services' power events: code 1 ("the system did resume") to every
// registered callback after the power listener's system-did-resume event. Services that are
// built before the listener exists register here at once; Bind, at the listener's start-up step,
// connects them all.
//
// The callbacks run on a task of this object's own, never on the device library's power thread:
// they call device functions and broadcast, which must not hold up the system's sleep handling
// or the library's power lock. Wake-ups that come while the task is busy are run once more after
// it, not once each. Idle polling is not offered here ("Cannot monitor the User Idle Events").
//
// Threads: every operation may be called from any thread; after Destroy has returned no callback
// runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/utils/power/power.h"
#include "lib/base/task.h"
#include "shared/power_events/power_events.h"

namespace core::utils::power {

class wakeUpEvents final : public power_events::IPowerEvents {
 public:
  wakeUpEvents() = default;
  ~wakeUpEvents() override;
  // Registers with `l` for its system-did-resume event and starts the task. Once only.
  void Bind(const std::shared_ptr<listener>& l);

  void Destroy() override;
  void DisableUserIdleDetectionPolling() override {}
  base::Status EnableUserIdleDetectionPolling(std::chrono::nanoseconds, std::chrono::nanoseconds) override;
  base::Status RegisterPowerEventCallback(std::function<void(int)> callback) override;

 private:
  void Run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::function<void(int)>> callbacks_;  // mu_
  bool pending_ = false;                             // mu_: a wake-up not yet run
  bool bound_ = false;                               // mu_
  bool destroyed_ = false;                           // mu_
  base::Task task_;
};

}  // namespace core::utils::power
