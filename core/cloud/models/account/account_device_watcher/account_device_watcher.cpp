#include "core/cloud/models/account/account_device_watcher/account_device_watcher.h"

#include "core/models/user_device/user_device.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::cloud::models::account::account_device_watcher {

void watcher(base::Channel<core::models::user::User>& queue, const Unhide& unhide, std::stop_token stop) {
  for (;;) {
    auto user = queue.Receive(stop);
    if (!user) return;
    (void)unhide(*user);
  }
}

base::Task Start(std::shared_ptr<base::Channel<core::models::user::User>> queue, Unhide unhide) {
  if (!unhide) unhide = [](const core::models::user::User& user) { return core::models::user_device::UnhideAllConnectedDevices(user); };
  return panicprotection::CallWithPanicProtectionInNewTask(
      [queue = std::move(queue), unhide = std::move(unhide)](std::stop_token stop) { watcher(*queue, unhide, stop); },
      "account device watcher", false);
}

}  // namespace core::cloud::models::account::account_device_watcher
