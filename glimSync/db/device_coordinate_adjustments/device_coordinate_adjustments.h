// `device_coordinate_adjustments`: each device's offset on the lighting canvas, one row per
// device. Written from the built-in default on first use and whenever the device is moved.
#pragma once

#include <memory>
#include <optional>

#include "glimSync/db/keyed_rows.h"
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

namespace glimSync::db::device_coordinate_adjustments {

using glim::types::coordinates::DeviceCoordinateAdjustment;

using storage = keyedRows<int64_t, DeviceCoordinateAdjustment>;

class service final : public devices::coordinate_adjustment::dbDeviceCoordinateAdjustment {
 public:
  explicit service(std::shared_ptr<storage> s) : storage_(std::move(s)) {}
  base::Result<std::optional<DeviceCoordinateAdjustment>> GetDeviceCoordinateAdjustment(int64_t deviceId) override {
    return storage_->get(deviceId);
  }
  base::Status SetDeviceCoordinateAdjustment(int64_t deviceId, const DeviceCoordinateAdjustment& adj) override {
    return storage_->set(deviceId, adj);
  }

 private:
  std::shared_ptr<storage> storage_;
};

std::shared_ptr<service> NewService(std::shared_ptr<Database> db);

}  // namespace glimSync::db::device_coordinate_adjustments
