// `device_coordinate_adjustments` statements.
#include "glimSync/db/device_coordinate_adjustments/device_coordinate_adjustments.h"

namespace glimSync::db::device_coordinate_adjustments {

base::Result<std::optional<DeviceCoordinateAdjustment>> dbStorage::get(int64_t deviceId) {
  return db_->Run([&](SQLite::Database& c) -> std::optional<DeviceCoordinateAdjustment> {
    Database::Stmt q(*db_, c, "SELECT x_adjustment, y_adjustment FROM device_coordinate_adjustments WHERE device_id = ?");
    q->bind(1, deviceId);
    if (!q->executeStep()) return std::nullopt;
    return DeviceCoordinateAdjustment{q->getColumn(0).getInt(), q->getColumn(1).getInt()};
  });
}

base::Status dbStorage::set(int64_t deviceId, const DeviceCoordinateAdjustment& adj) {
  return db_->Run([&](SQLite::Database& c) {
    Database::Stmt q(*db_, c,
                     "INSERT OR REPLACE INTO device_coordinate_adjustments (device_id, x_adjustment, y_adjustment) "
                     "VALUES (?, ?, ?)");
    q->bind(1, deviceId);
    q->bind(2, adj.XAdjustment);
    q->bind(3, adj.YAdjustment);
    q->exec();
  });
}

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  return std::make_shared<service>(std::make_shared<dbStorage>(std::move(db)));
}

}  // namespace glimSync::db::device_coordinate_adjustments
