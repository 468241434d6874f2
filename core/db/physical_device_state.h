// Writes of one physical device's row, column group by column group.
#pragma once

#include <cstdint>

#include "core/domains/device.h"
#include "lib/base/error.h"

namespace core::db {

// The columns of one physical device that each writer owns. A connection and a firmware update's
// progress marks each read the row, change it and write it back, and may overlap (the update
// reports its end from the flashing task while the device, back from its bootloader, connects
// and waits for that task to read its version): written whole, the later write would bring
// back what the earlier one had changed.
//   - a connection: the firmware version and its validity, whether an update is required, the
//     bootloader mode and the cached main id and device type (never whether an update runs);
base::Status UpdatePhysicalDeviceConnectionState(const domains::PhysicalDevice& device);
//   - a firmware update's marks: whether it runs, whether an update is required, the cached type;
base::Status UpdatePhysicalDeviceFirmwareState(const domains::PhysicalDevice& device);
//   - the counterfeit notice: that it was shown.
base::Status SetPhysicalDeviceDisplayedCounterfeitMsg(int64_t productId);

}  // namespace core::db
