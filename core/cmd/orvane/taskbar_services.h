// The hub's status item as start-up wires it: the proxy (step 8), its click callbacks (41), the
// out-of-sync notifier (42), the configuration menu (57) with its triggers (64), and the icon's
// first state (71).
#pragma once

#include <memory>

namespace core::models::device {
class DeviceModel;
}
namespace core::models::device_connector {
class deviceConnectorService;
class taskbarMenuService;
}
namespace core::utils::battery_tracking {
class service;
}
namespace core::utils::core_module_ipc {
class tovaClientManagmementService;
class tovaLoadoutsService;
namespace tova_api {
class ApiInstanceI;
}
}  // namespace core::utils::core_module_ipc
namespace core::utils::taskbar {
class TovaVersion;
}
namespace core::utils::taskbar_config_menu {
class service;
}

namespace orvane {

// The proxy over `hub` with the four status-item events, registered through the package-level
// registration when their callbacks are set.
std::shared_ptr<core::utils::taskbar::TovaVersion> BuildTaskbar(
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub);

// A double click opens the desktop client, a notification click does what its mode says, and a
// change of the system's mouse settings is pushed to the client.
void SetTaskbarCallbacks(core::utils::taskbar::TovaVersion& taskbar,
                         std::shared_ptr<core::utils::core_module_ipc::tovaClientManagmementService> clients);

// The out-of-sync notification, as configuration hook 2 of the process-wide configuration model.
void RegisterOutOfSyncNotifier(std::shared_ptr<core::utils::taskbar::TovaVersion> taskbar,
                               std::shared_ptr<core::utils::core_module_ipc::tovaClientManagmementService> clients,
                               std::shared_ptr<core::models::device::DeviceModel> records);

// The configuration menu of the current user's devices (`records`), their battery levels and
// configurations; a pick is pushed to the client and added to the hub's active profile.
std::shared_ptr<core::utils::taskbar_config_menu::service> BuildTaskbarMenu(
    std::shared_ptr<core::utils::taskbar::TovaVersion> taskbar,
    std::shared_ptr<core::utils::battery_tracking::service> battery, std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts);

// The menu as the device-event processor rebuilds it after a battery report.
std::shared_ptr<core::models::device_connector::taskbarMenuService> TaskbarMenuForDeviceEvents(
    std::shared_ptr<core::utils::taskbar_config_menu::service> menu);

// After the connector's initialisation: device connections and disconnections, active
// configuration changes and deletions rebuild the menu, and menu clicks reach it. One rebuild is
// asked for at once, for the devices that connected during the initialisation.
void ConnectTaskbarMenu(std::shared_ptr<core::utils::taskbar_config_menu::service> menu,
                        core::models::device_connector::deviceConnectorService& connector,
                        core::utils::taskbar::TovaVersion& taskbar);

// The icon, not recording, with the window title as its hover text.
void ShowTaskbarIdle(core::utils::taskbar::TovaVersion& taskbar);

}  // namespace orvane
