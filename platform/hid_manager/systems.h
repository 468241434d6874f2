// The two HID manager systems, for callers that choose one themselves (tests); programs take
// SystemFromEnvironment.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/log.h"
#include "platform/hid_manager/hid_manager.h"

namespace platform::hid {
class SimBackend;
}
namespace platform::evdev {
class Host;
}

namespace platform::hid_manager {

// The devices of a simulated back end, which the system starts and stops (it must not be
// started by anyone else).
base::Result<std::shared_ptr<System>> NewSimSystem(std::shared_ptr<hid::SimBackend> backend);

// How the evdev system reaches its nodes and where it says what it cannot read.
struct EvdevOptions {
  // One host per manager (each watches the nodes itself); the udev and /dev/input one when empty.
  std::function<std::unique_ptr<evdev::Host>()> host;
  // The program's log when empty.
  std::function<void(base::LogLevel, const std::string&)> log;
  // Ends the INFO line logged once when no event node at all can be read; no line when empty.
  std::string deafNote;
  // Nodes of this vendor are refused for want of the udev rule; the build's maker id when 0.
  uint16_t makerVendorId = 0;
};

// The event nodes of /dev/input, or of the options' host.
std::shared_ptr<System> NewEvdevSystem(EvdevOptions options = {});

}  // namespace platform::hid_manager
