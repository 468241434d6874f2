// Choosing the process's HID manager system from the environment.
#include "platform/hid/sim_backend.h"
#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {

base::Result<std::shared_ptr<System>> SystemFromEnvironment(std::string deafNote) {
  hid::SimOptions options;
  options.trace = false;  // an input reader sends nothing to a device
  auto sim = hid::SimBackendFromEnvironment(options);
  if (!sim) return base::Fail(sim.error());
  if (*sim) return NewSimSystem(*sim);
  EvdevOptions evdev;
  evdev.deafNote = std::move(deafNote);
  return NewEvdevSystem(std::move(evdev));
}

}  // namespace platform::hid_manager
