// Start-up's profile services (loadout detection and the profiles updater), image sync and the
// analytics heartbeat, each built and wired at its own step.
#pragma once

#include <memory>

namespace shutdown {
class shutdownStack;
}
namespace core::loadout_generic_device_settings {
class service;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::models::device_connector {
class deviceConnectorService;
}
namespace core::models::loadout_presets {
class loadoutPresetsService;
}
namespace core::tova_settings_core {
class service;
}
namespace core::utils::analytics {
class Tracker;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}
namespace core::utils::version {
class IVersionUtils;
}
namespace scheduler {
class IScheduler;
}

namespace orvane {

// Step 66: the profiles updater. Each connected device becomes its default profile entry, then
// the profile bridge reads the profiles again; a disconnected one loses its entry;
// "loadouts_updater" removes all the core's entries; the presets and devices go to the hub now.
void WireLoadoutsUpdater(const std::shared_ptr<shutdown::shutdownStack>& stack,
                         core::models::device_connector::deviceConnectorService& connector,
                         std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadoutsClient,
                         std::shared_ptr<core::models::device::DeviceModel> devices,
                         std::shared_ptr<core::models::loadout_presets::loadoutPresetsService> presets,
                         std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge);

// Step 75: loadout detection on the process-wide event manager and configuration model, with the
// hub settings copy for "loadoutsEligible". Lives as long as the process.
void StartLoadoutDetection(std::shared_ptr<core::models::device::DeviceModel> devices,
                           std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadoutsClient,
                           std::shared_ptr<core::tova_settings_core::service> hubSettings);

// Step 79: image sync over the core database and the game-event dispatcher, installed for the
// routes and the command-binding executor's switches, started; "image_sync" stops it.
void StartImageSync(const std::shared_ptr<shutdown::shutdownStack>& stack);

// Step 88: the daily heartbeat on the core's scheduler; a failure is logged and the core goes on.
void StartAnalyticsHeartbeat(std::shared_ptr<scheduler::IScheduler> scheduler,
                             std::shared_ptr<core::utils::analytics::Tracker> tracker,
                             std::shared_ptr<core::models::device::DeviceModel> devices,
                             std::shared_ptr<core::utils::version::IVersionUtils> versions);

}  // namespace orvane
