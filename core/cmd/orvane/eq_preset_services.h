// The game and custom EQ preset service as start-up builds it: over the core database's preset
// store, the client pushes, the process-wide configuration model and the current user.
#pragma once

#include <memory>

namespace core::models::device_game_eq_preset {
class DeviceGameEqpresetService;
}

namespace orvane {

// Built and initialised (device copies of shipped presets removed); null only without a store.
std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> BuildDeviceGameEqPresets();

}  // namespace orvane
