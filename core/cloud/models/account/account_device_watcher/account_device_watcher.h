// The account device watcher: after each account sync that ran, every connected device is linked
// to the synced user and shown again (the user device package's UnhideAllConnectedDevices).
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "core/models/user/user.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace core::cloud::models::account::account_device_watcher {

using Unhide = std::function<base::Status(const core::models::user::User&)>;

// Takes users off `queue` until `stop` is requested or the queue is closed; the result of each
// re-showing is not examined.
void watcher(base::Channel<core::models::user::User>& queue, const Unhide& unhide, std::stop_token stop);

// Runs the watcher on the panic-protected task "account device watcher"; an empty `unhide` is
// the user device package's. The handle stops and joins it.
[[nodiscard]] base::Task Start(std::shared_ptr<base::Channel<core::models::user::User>> queue, Unhide unhide = {});

}  // namespace core::cloud::models::account::account_device_watcher
