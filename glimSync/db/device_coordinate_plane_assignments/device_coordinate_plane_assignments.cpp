// `device_coordinate_plane_assignments` statements and the plane check.
#include "glimSync/db/device_coordinate_plane_assignments/device_coordinate_plane_assignments.h"

#include "lib/base/format.h"

namespace glimSync::db::device_coordinate_plane_assignments {

base::Result<std::optional<CoordinatePlaneType>> service::GetDeviceCoordinatePlaneAssignment(int64_t deviceId) {
  auto stored = storage_->get(deviceId);
  if (!stored) return base::Fail(stored.error());
  // No row is a success holding an empty optional, so a caller can tell a device that was never
  // assigned from a failed read.
  if (!*stored) return std::optional<CoordinatePlaneType>();
  // Compared unsigned, so negative ids fail too.
  if (static_cast<uint64_t>(**stored) > static_cast<uint64_t>(kMaxPlane)) {
    // As numbers: 9 is above 8, and -1 cast to unsigned is 2^64 - 1, so the one comparison refuses
    // both, while 0 and 8 pass.
    return base::Fail(base::Sprintf("Invalid coordinate plane ID retrieved for device %d: %d", deviceId, **stored));
  }
  return std::optional<CoordinatePlaneType>(**stored);
}

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  // The plane is read as a full 64-bit integer, so an out-of-range value reaches the check in
  // GetDeviceCoordinatePlaneAssignment unchanged and its error can name it.
  keyedTable<int64_t> table{
      "SELECT coordinate_plane_id FROM device_coordinate_plane_assignments WHERE device_id = ?",
      "INSERT OR REPLACE INTO device_coordinate_plane_assignments (device_id, coordinate_plane_id) VALUES (?, ?)",
      [](SQLite::Statement& q) { return q.getColumn(0).getInt64(); },
      [](SQLite::Statement& q, const int64_t& plane) { q.bind(2, plane); }};
  return std::make_shared<service>(std::make_shared<dbKeyedRows<int64_t, int64_t>>(std::move(db), std::move(table)));
}

}  // namespace glimSync::db::device_coordinate_plane_assignments
