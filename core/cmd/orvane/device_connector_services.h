// The device connector's links to the core's own services: the user-device links as the
// connector's user link, the game sandboxes, the newer lighting sync's connection data, the
// global device settings, and the hub analytics as the connector's and the configuration model's
// tracker. Each adapter holds only what it is given and is safe from any task.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/configuration/configuration.h"
#include "core/models/device_connector/device_connector.h"
#include "core/utils/analytics/analytics.h"

namespace core::device::support {
class DeviceSupportService;
}
namespace core::models::device {
class DeviceModel;
class FirmwareUpdates;
class IJobExecutor;
}
namespace core::models::global_device_settings {
class globalDeviceSettingsService;
}
namespace core::models::device_game_eq_preset {
class DeviceGameEqpresetService;
}

namespace core::chatmix {
class chatmixService;
}
namespace core::config {
class ConfigI;
}
namespace core::models::drevon_overlays {
class drevonOverlaysService;
}
namespace core::utils::battery_tracking {
class service;
}
namespace core::utils::discord_devices {
class CertifiedDeviceData;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}
namespace core::wireless_device_connection {
class wirelessDevConnStatusService;
}

namespace orvane {

// The user-device links' own operation and global-settings slot (process-wide).
class UserDeviceLink final : public core::models::device_connector::UserLinkI {
 public:
  base::Status AddDeviceToUserWithDeployFlag(bool deployOnlyIfNewlyLinked, const core::models::user::User& user,
                                             const core::domains::Device& device) override;
  // Null empties the slot: devices are then linked without the global settings' preparation.
  void SetGlobalDeviceSettingsService(
      std::shared_ptr<core::models::device_connector::globalDeviceSettingsService> settings) override;
};

// The running games' sandboxes hear of each device that connects or goes away.
class ActiveGames final : public core::models::device_connector::GameEventsI {
 public:
  void InitializeDeviceForActiveGames(std::uint32_t connectedProductId) override;
  void DisconnectDevice(std::uint32_t connectedProductId) override;
};

// The newer lighting sync's description of a device for its connection notice; a device it
// cannot describe is announced without one.
class GlimSyncConnectionData final : public core::models::device_connector::GlimSyncConfigI {
 public:
  void AddGlimSyncConfigToDeviceConnectionData(const core::domains::Device& device,
                                               module_ipc::DeviceConnectionData& data) override;
};

// Events through the hub's "analytics/track", with their JSON properties as given; the core
// sends no user id. A failed send is logged at debug level by the connector's form and returned
// by the configuration model's.
class HubAnalytics final : public core::models::device_connector::AnalyticsI,
                           public core::models::configuration::analyticsService {
 public:
  explicit HubAnalytics(std::shared_ptr<core::utils::analytics::Tracker> tracker) : tracker_(std::move(tracker)) {}
  void Track(const std::string& event, const nlohmann::json& properties) override;
  base::Status Track(const std::string& event, const std::string& userId,
                     const std::map<std::string, nlohmann::json>& properties) override;

 private:
  std::shared_ptr<core::utils::analytics::Tracker> tracker_;
};

// The low-battery overlay on the hub's overlay host (through `hub`), its sound in the
// installation folder, its title in the user's language and its analytics through `tracker`;
// registered with the hub (a refusal is not looked at).
std::shared_ptr<core::models::drevon_overlays::drevonOverlaysService> BuildLowBatteryOverlay(
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub, std::shared_ptr<const core::config::ConfigI> config,
    std::shared_ptr<core::utils::analytics::Tracker> tracker);
// Battery tracking over the configuration's sound setting, the device records and the overlay.
std::shared_ptr<core::utils::battery_tracking::service> BuildBatteryTracking(
    std::shared_ptr<const core::config::ConfigI> config, std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::models::drevon_overlays::drevonOverlaysService> overlay);

// What device events reach among the services start-up has built; one left empty is skipped.
struct DeviceEventLinks {
  std::shared_ptr<core::chatmix::chatmixService> chatmix;
  std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> wireless;
  std::shared_ptr<core::utils::battery_tracking::service> battery;
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts;
  std::shared_ptr<core::utils::discord_devices::CertifiedDeviceData> discord;
  std::shared_ptr<core::models::device_connector::taskbarMenuService> taskbarMenu;
  std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> eqPresets;
  std::shared_ptr<core::models::device_connector::onboardMacrosService> onboardMacros;
  // "subAppActionV2Event": a value a device changed.
  std::shared_ptr<core::models::device_connector::subAppActionsV2Service> subAppActions;
};

// "parseNewOnboardMacros": the macros and mappings a device reports, taken into a configuration
// by the process-wide configuration model.
std::shared_ptr<core::models::device_connector::onboardMacrosService> ConfigurationOnboardMacros();

// The connector as start-up builds it (step 61), with what steps 63 and 64 use of it.
struct DeviceConnection {
  std::shared_ptr<core::models::device_connector::deviceConnectorService> connector;
  std::shared_ptr<HubAnalytics> analytics;
};
// The device records' model of step 15; the current user and the hub notices over `hub`, the
// notices also for the user-device links; the global device settings (step 53), which the links
// use to prepare a connecting device; the profile bridge's status updates (step 55); the
// configuration model (through its process-wide value), which gives a linked device its
// configurations; the lighting-sync part of each connection notice; the older lighting sync.
// Device events reach the services of `events`. Collaborators not built yet are passed as none,
// and their steps skipped. The connector starts
// and stops the poll jobs of `jobs` and marks updates through `firmware`. Fails only as
// NewService does.
base::Result<DeviceConnection> BuildDeviceConnector(
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub,
    std::shared_ptr<core::utils::analytics::Tracker> tracker,
    std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> globalSettings,
    std::shared_ptr<core::models::device_connector::devicePreConnectionService> preConnection,
    std::shared_ptr<core::models::device_connector::loadoutGenericDeviceSettingsService> statusUpdates,
    std::shared_ptr<core::models::device::IJobExecutor> jobs = nullptr,
    std::shared_ptr<core::models::device::FirmwareUpdates> firmware = nullptr,
    std::shared_ptr<core::models::device_connector::GlimSyncI> glimSync = nullptr, DeviceEventLinks events = {});

// Gives the process-wide configuration model its device support, analytics and (when given)
// device records.
void LinkConfigurationModel(std::shared_ptr<core::device::support::DeviceSupportService> deviceSupport,
                            std::shared_ptr<HubAnalytics> analytics,
                            std::shared_ptr<core::models::configuration::deviceModel> devices);

}  // namespace orvane
