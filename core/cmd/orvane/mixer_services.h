// The audio mixer's side of the core: the sub-application actions (step 58), with the views the
// device-event processor (step 61) and device support (step 63) have of them, and EQ
// auto-flatten with the future-devices flag (step 90). Each adapter holds only what it is given
// and is safe from any task.
#pragma once

#include <memory>

namespace core::config {
class ConfigI;
}
namespace core::device::support {
class SubAppActionsV2Service;
}
namespace core::loadout_generic_device_settings {
class service;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::models::device_connector {
class deviceConnectorService;
class subAppActionsV2Service;
}
namespace core::models::device_game_eq_preset {
class DeviceGameEqpresetService;
}
namespace core::models::sub_app_actions_v2 {
class subAppActionsV2Service;
}
namespace core::tova_settings_core {
class service;
}
namespace core::tova_sub_apps {
class tovaSubAppsService;
}
namespace core::utils::auto_flatten_eq {
class autoFlattenEQService;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}
namespace eventing {
class eventManager;
}

namespace orvane {

// Over the core database, the hub event socket `hubEvents` (broadcasts; none: dropped with a
// debug line) and the process-wide registration, the client pushes, the sub-application view,
// the device records, the device handler, the profile bridge and the process's wake-up notices.
std::shared_ptr<core::models::sub_app_actions_v2::subAppActionsV2Service> BuildSubAppActions(
    std::shared_ptr<eventing::eventManager> hubEvents, std::shared_ptr<core::tova_sub_apps::tovaSubAppsService> subApps,
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge);

// What device events reach ("subAppActionV2Event").
std::shared_ptr<core::models::device_connector::subAppActionsV2Service> SubAppActionsForDeviceEvents(
    std::shared_ptr<core::models::sub_app_actions_v2::subAppActionsV2Service> actions);
// What device files read ("get-sub-app-action-v2-value", "get-murmel-status-via-saa").
std::shared_ptr<core::device::support::SubAppActionsV2Service> SubAppActionsForDeviceSupport(
    std::shared_ptr<core::models::sub_app_actions_v2::subAppActionsV2Service> actions);

// The future-devices flag with its empty list and the auto-flatten service over the hub's
// profiles client of step 54, the user service, the hub event socket, the device records, the connector's
// connect callbacks, the EQ presets, the profile bridge, the hub settings, the configuration
// and the sub-application view; initialised.
std::shared_ptr<core::utils::auto_flatten_eq::autoFlattenEQService> BuildAutoFlatten(
    std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts, std::shared_ptr<eventing::eventManager> hubEvents,
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::models::device_connector::deviceConnectorService> connector,
    std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> eqPresets,
    std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge,
    std::shared_ptr<core::tova_settings_core::service> settings, std::shared_ptr<const core::config::ConfigI> config,
    std::shared_ptr<core::tova_sub_apps::tovaSubAppsService> subApps);

}  // namespace orvane
