// The wake-up's power events on a task of their own.
#include "core/utils/power/wake_up_events.h"

namespace core::utils::power {

wakeUpEvents::~wakeUpEvents() { Destroy(); }

void wakeUpEvents::Bind(const std::shared_ptr<listener>& l) {
  {
    std::lock_guard g(mu_);
    if (bound_ || destroyed_) return;
    bound_ = true;
  }
  task_ = base::StartTask("Wake-up Refresh", [this](std::stop_token stop) { Run(stop); });
  // On the library's power thread: only a note for the task, which returns at once.
  l->RegisterCallback(kSystemDidResume, [this] {
    {
      std::lock_guard g(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  });
}

void wakeUpEvents::Run(std::stop_token stop) {
  for (;;) {
    std::vector<std::function<void(int)>> callbacks;
    {
      std::unique_lock g(mu_);
      if (!cv_.wait(g, stop, [this] { return pending_; })) return;
      pending_ = false;
      callbacks = callbacks_;
    }
    for (auto& fn : callbacks) {
      if (fn) fn(1);
    }
  }
}

void wakeUpEvents::Destroy() {
  {
    std::lock_guard g(mu_);
    destroyed_ = true;
    callbacks_.clear();
  }
  task_.RequestStop();
  task_.Join();
}

base::Status wakeUpEvents::EnableUserIdleDetectionPolling(std::chrono::nanoseconds, std::chrono::nanoseconds) {
  return base::Fail("Cannot monitor the User Idle Events");
}

base::Status wakeUpEvents::RegisterPowerEventCallback(std::function<void(int)> callback) {
  std::lock_guard g(mu_);
  if (destroyed_) return base::Fail("Cannot monitor the Power Events");
  callbacks_.push_back(std::move(callback));
  return {};
}

}  // namespace core::utils::power
