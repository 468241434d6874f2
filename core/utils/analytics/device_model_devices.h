// The heartbeat's view of the device records' model.
#pragma once

#include <memory>

#include "core/utils/analytics/heartbeat.h"

namespace core::models::device {
class DeviceModel;
}

namespace core::utils::analytics {

std::shared_ptr<HeartbeatDevices> HeartbeatDevicesOf(std::shared_ptr<core::models::device::DeviceModel> model);

}  // namespace core::utils::analytics
