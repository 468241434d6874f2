// The hidden flag of the user-device links (`users_devices`). The links themselves are made by
// AddDeviceToUserReturnHadIt (devices.h).
#pragma once

#include <cstdint>

#include "lib/base/error.h"

namespace core::db {

// Set or clear the flag of one link; a missing link changes nothing and is no error.
base::Status HideDeviceForUser(int64_t userId, int64_t deviceId);
base::Status UnhideDeviceForUser(int64_t userId, int64_t deviceId);
// True only when the link is read and its flag is not 0; no link or a failed read is false.
bool IsDeviceHiddenForUser(int64_t userId, int64_t deviceId);

}  // namespace core::db
