// The profile bridge's links to the core's own services: the hub's profile reads, the hub event
// socket, the device records and the connector's view of the bridge. Each adapter holds only what
// it is given and is safe from any task.
#pragma once

#include <memory>

namespace core::loadout_generic_device_settings {
class service;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::models::device_connector {
class loadoutGenericDeviceSettingsService;
}
namespace core::models::global_device_settings {
class globalDeviceSettingsService;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}
namespace eventing {
class eventManager;
}

namespace orvane {

struct ProfileBridge {
  std::shared_ptr<core::loadout_generic_device_settings::service> bridge;
  // What the device connector calls after connections, on disconnections and for status events.
  std::shared_ptr<core::models::device_connector::loadoutGenericDeviceSettingsService> statusUpdates;
};

// The hub's profiles read through the profiles client of step 54; broadcasts on the hub event socket `hubEvents` (none: they
// are logged at debug level and dropped) and handlers through the process-wide registration; the
// device records of step 15; the process-wide configuration model, user service and model
// registry; and the global device settings of step 53. Fills the profile cache from the hub.
ProfileBridge BuildProfileBridge(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts,
                                 std::shared_ptr<eventing::eventManager> hubEvents,
                                 std::shared_ptr<core::models::device::DeviceModel> records,
                                 std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> globalSettings);

}  // namespace orvane
