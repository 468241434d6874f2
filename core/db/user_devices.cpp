#include "core/db/user_devices.h"

#include "core/db/db.h"

namespace core::db {

base::Status HideDeviceForUser(int64_t userId, int64_t deviceId) {
  return UpdateQuery("update users_devices set hidden = 1 where user_id = ? and device_id = ?", Params(userId, deviceId));
}

base::Status UnhideDeviceForUser(int64_t userId, int64_t deviceId) {
  return UpdateQuery("update users_devices set hidden = 0 where user_id = ? and device_id = ?", Params(userId, deviceId));
}

bool IsDeviceHiddenForUser(int64_t userId, int64_t deviceId) {
  int64_t hidden = 0;
  auto st = QueryRow("select hidden from users_devices where user_id = ? and device_id = ?", Params(userId, deviceId),
                     {&hidden});
  return st && hidden != 0;
}

}  // namespace core::db
