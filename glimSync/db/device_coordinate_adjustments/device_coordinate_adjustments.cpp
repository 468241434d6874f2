// `device_coordinate_adjustments` statements.
#include "glimSync/db/device_coordinate_adjustments/device_coordinate_adjustments.h"

namespace glimSync::db::device_coordinate_adjustments {

// Wires the table's SQL and its two row converters into a dbKeyedRows store and hands that to the
// service, which only forwards to it.
std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  // The converters capture nothing, so they convert to the plain function pointers keyedTable
  // holds; a lambda with captures would not compile here.
  keyedTable<DeviceCoordinateAdjustment> table{
      "SELECT x_adjustment, y_adjustment FROM device_coordinate_adjustments WHERE device_id = ?",
      "INSERT OR REPLACE INTO device_coordinate_adjustments (device_id, x_adjustment, y_adjustment) VALUES (?, ?, ?)",
      [](SQLite::Statement& q) { return DeviceCoordinateAdjustment{q.getColumn(0).getInt(), q.getColumn(1).getInt()}; },
      [](SQLite::Statement& q, const DeviceCoordinateAdjustment& adj) {
        // Parameter 1 is the device id, which dbKeyedRows::set binds before it calls this.
        q.bind(2, adj.XAdjustment);
        q.bind(3, adj.YAdjustment);
      }};
  return std::make_shared<service>(
      std::make_shared<dbKeyedRows<int64_t, DeviceCoordinateAdjustment>>(std::move(db), std::move(table)));
}

}  // namespace glimSync::db::device_coordinate_adjustments
