// `device_coordinate_plane_assignments`: the coordinate plane each device is placed on, one row
// per device. A stored plane outside the nine known planes (0 to 8) is refused on reading.
#pragma once

#include <memory>
#include <optional>

#include "glimSync/db/keyed_rows.h"
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

namespace glimSync::db::device_coordinate_plane_assignments {

using glim::types::coordinates::CoordinatePlaneType;

inline constexpr CoordinatePlaneType kMaxPlane = 8;

// The stored plane id as it is.
using storage = keyedRows<int64_t, int64_t>;

class service final : public devices::coordinate_adjustment::dbDeviceCoordinatePlaneAssignment {
 public:
  explicit service(std::shared_ptr<storage> s) : storage_(std::move(s)) {}
  // "Invalid coordinate plane ID retrieved for device %d: %d" for a stored plane outside 0-8.
  base::Result<std::optional<CoordinatePlaneType>> GetDeviceCoordinatePlaneAssignment(int64_t deviceId) override;
  base::Status SetDeviceCoordinatePlaneAssignment(int64_t deviceId, CoordinatePlaneType plane) override {
    return storage_->set(deviceId, plane);
  }

 private:
  std::shared_ptr<storage> storage_;
};

std::shared_ptr<service> NewService(std::shared_ptr<Database> db);

}  // namespace glimSync::db::device_coordinate_plane_assignments
