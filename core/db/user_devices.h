// The user-device links (`users_devices`): listing, writing and the hidden flag. Links are also
// made by AddDeviceToUserReturnHadIt (devices.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::domains {

// One link between a user and a device.
struct UserDevice {
  int64_t UserId = 0;
  int64_t DeviceId = 0;
  int64_t Hidden = 0;
  int64_t OptimizedFor = 0;
  std::string CloudLastUpdatedAt;
  bool operator==(const UserDevice&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace core::domains

namespace core::db {

// The user's links whose device row exists, in database order.
base::Result<std::vector<domains::UserDevice>> AllUserDevices(int64_t userId);
base::Status InsertUserDevice(int64_t userId, int64_t deviceId, int64_t hidden, int64_t optimizedFor,
                              std::string_view cloudLastUpdatedAt);
// A missing link changes nothing and is no error (also for the setters below).
base::Status UpdateUserDevice(int64_t userId, int64_t deviceId, int64_t hidden, int64_t optimizedFor,
                              std::string_view cloudLastUpdatedAt);
base::Status UpdateUserDeviceCloudLastUpdatedAt(int64_t userId, int64_t deviceId, std::string_view cloudLastUpdatedAt);

// Set or clear the flag of one link.
base::Status HideDeviceForUser(int64_t userId, int64_t deviceId);
base::Status UnhideDeviceForUser(int64_t userId, int64_t deviceId);
// True only when the link is read and its flag is not 0; no link or a failed read is false.
bool IsDeviceHiddenForUser(int64_t userId, int64_t deviceId);

}  // namespace core::db
