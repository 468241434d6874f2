#include "core/db/user_devices.h"

#include <SQLiteCpp/Statement.h>

#include "core/db/db.h"

namespace core::domains {

base::JsonFields UserDevice::JsonDecl() {
  using T = UserDevice;
  return {"UserDevice",
          {base::JsonField<&T::UserId>("user_id"), base::JsonField<&T::DeviceId>("device_id"),
           base::JsonField<&T::Hidden>("hidden"), base::JsonField<&T::OptimizedFor>("optimized_for"),
           base::JsonField<&T::CloudLastUpdatedAt>("cloud_last_updated_at")}};
}

}  // namespace core::domains

namespace core::db {

namespace {

base::Result<domains::UserDevice> transformToUserDeviceDomain(SQLite::Statement& row) {
  domains::UserDevice d;
  d.UserId = row.getColumn(0).getInt64();
  d.DeviceId = row.getColumn(1).getInt64();
  d.Hidden = row.getColumn(2).getInt64();
  d.OptimizedFor = row.getColumn(3).getInt64();
  d.CloudLastUpdatedAt = row.getColumn(4).getString();
  return d;
}

}  // namespace

base::Result<std::vector<domains::UserDevice>> AllUserDevices(int64_t userId) {
  return QueryRows<domains::UserDevice>(
      "select ud.user_id, ud.device_id, ud.hidden, ud.optimized_for, ud.cloud_last_updated_at from users_devices ud "
      "inner join devices d on ud.device_id = d.id where user_id = ?",
      Params(userId), transformToUserDeviceDomain);
}

base::Status InsertUserDevice(int64_t userId, int64_t deviceId, int64_t hidden, int64_t optimizedFor,
                              std::string_view cloudLastUpdatedAt) {
  auto id = Insert(
      "insert into users_devices(user_id, device_id, optimized_for, hidden, cloud_last_updated_at) values (?, ?, ?, ?, ?)",
      Params(userId, deviceId, optimizedFor, hidden, cloudLastUpdatedAt));
  if (!id) return base::Fail(id.error());
  return {};
}

base::Status UpdateUserDevice(int64_t userId, int64_t deviceId, int64_t hidden, int64_t optimizedFor,
                              std::string_view cloudLastUpdatedAt) {
  return UpdateQuery(
      "update users_devices set optimized_for = ?, hidden = ?,  cloud_last_updated_at = ? where user_id = ? and "
      "device_id = ?",
      Params(optimizedFor, hidden, cloudLastUpdatedAt, userId, deviceId));
}

base::Status UpdateUserDeviceCloudLastUpdatedAt(int64_t userId, int64_t deviceId, std::string_view cloudLastUpdatedAt) {
  return UpdateQuery("update users_devices set cloud_last_updated_at = ? where user_id = ? and device_id = ?",
                     Params(cloudLastUpdatedAt, userId, deviceId));
}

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
