// `device_coordinate_plane_assignments` statements and the plane check.
#include "glimSync/db/device_coordinate_plane_assignments/device_coordinate_plane_assignments.h"

#include "lib/base/format.h"

namespace glimSync::db::device_coordinate_plane_assignments {

base::Result<std::optional<int64_t>> dbStorage::get(int64_t deviceId) {
  return db_->Run([&](SQLite::Database& c) -> std::optional<int64_t> {
    Database::Stmt q(*db_, c, "SELECT coordinate_plane_id FROM device_coordinate_plane_assignments WHERE device_id = ?");
    q->bind(1, deviceId);
    if (!q->executeStep()) return std::nullopt;
    return q->getColumn(0).getInt64();
  });
}

base::Status dbStorage::set(int64_t deviceId, CoordinatePlaneType plane) {
  return db_->Run([&](SQLite::Database& c) {
    Database::Stmt q(*db_, c,
                     "INSERT OR REPLACE INTO device_coordinate_plane_assignments (device_id, coordinate_plane_id) "
                     "VALUES (?, ?)");
    q->bind(1, deviceId);
    q->bind(2, plane);
    q->exec();
  });
}

base::Result<std::optional<CoordinatePlaneType>> service::GetDeviceCoordinatePlaneAssignment(int64_t deviceId) {
  auto stored = storage_->get(deviceId);
  if (!stored) return base::Fail(stored.error());
  if (!*stored) return std::optional<CoordinatePlaneType>();
  // Compared unsigned, so negative ids fail too.
  if (static_cast<uint64_t>(**stored) > static_cast<uint64_t>(kMaxPlane)) {
    return base::Fail(base::Sprintf("Invalid coordinate plane ID retrieved for device %d: %d", deviceId, **stored));
  }
  return std::optional<CoordinatePlaneType>(**stored);
}

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  return std::make_shared<service>(std::make_shared<dbStorage>(std::move(db)));
}

}  // namespace glimSync::db::device_coordinate_plane_assignments
