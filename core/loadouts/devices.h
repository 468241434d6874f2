// The device records as the profile services read them, and their view over the device
// records' model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::device {
class DeviceModel;
}

namespace core::loadout_detection {

class DeviceService {
 public:
  virtual ~DeviceService() = default;
  // The user's devices, by full name.
  virtual base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) = 0;
  // The user's record of one device, with its configuration metadata.
  virtual base::Result<domains::Device> UserDevice(std::int64_t userId, std::int64_t deviceId) = 0;
  virtual base::Result<std::vector<::loadouts::LoadoutDeviceNoStatus>> AllDevicesAsLoadoutDeviceNoStatus() = 0;
};

std::shared_ptr<DeviceService> DeviceServiceOf(std::shared_ptr<core::models::device::DeviceModel> model);

}  // namespace core::loadout_detection
