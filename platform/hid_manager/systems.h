// The two HID manager systems, for callers that choose one themselves (tests); programs take
// SystemFromEnvironment.
#pragma once

#include <memory>

#include "lib/base/error.h"
#include "platform/hid_manager/hid_manager.h"

namespace platform::hid {
class SimBackend;
}

namespace platform::hid_manager {

// The devices of a simulated back end, which the system starts and stops (it must not be
// started by anyone else).
base::Result<std::shared_ptr<System>> NewSimSystem(std::shared_ptr<hid::SimBackend> backend);

// Keyboards and mice of /dev/input through libevdev, hot plug through udev.
std::shared_ptr<System> NewEvdevSystem();

}  // namespace platform::hid_manager
