// The Linux HID back end: hidraw nodes found and watched through libudev, report descriptors
// read from sysfs, reports through read/write and the hidraw ioctls.
//
// Threading: one udev monitor thread calls the listener; one reader thread per open handle calls
// its input function.
#pragma once

#include <memory>

#include "platform/hid/backend.h"

namespace platform::hid {

std::unique_ptr<Backend> NewHidrawBackend();

}  // namespace platform::hid
