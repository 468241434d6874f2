// What the device connector calls, each as the narrow interface it needs. NewService's
// collaborators come in the connector's slot order; the ones only device events reach are
// declared in device_event_services.h. The other services are reached as the start-up code
// hands them over.
//
// Required: the device model, the current user and the user link. Every other service may be
// absent: its step is then skipped (as for a missing connection handler).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "core/models/device_connector/device_event_services.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"
#include "shared/module_ipc/types.h"

namespace core::cloud::error_reports {
class IErrorReports;
}
namespace core::device::driver {
class Driver;
}
namespace core::device::support {
class LegacyServiceInterface;
}
namespace core::frontend::outgoing {
class IOutgoingModel;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::utils::core_module_ipc {
class DeviceConnectionHandler;
}

namespace base {
class Clock;
}

namespace core::models::device_connector {

class DeviceEventRecordsI;
class DeviceEventConfigurationsI;

using domains::Device;
using module_ipc::DeviceConnectionData;
using module_ipc::DeviceDisconnectionData;

// ---- NewService's collaborators ----

class globalDeviceSettingsService {
 public:
  virtual ~globalDeviceSettingsService() = default;
  virtual base::Status OnDeviceConnect(const Device& device) = 0;
  virtual base::Status UpdateSettings(const Device& device, const nlohmann::json& settings) = 0;
  virtual base::Status UpdateSettingsDBFromDeviceEvent(const Device& device, const nlohmann::json& settings) = 0;
};

class batteryTrackingService {
 public:
  virtual ~batteryTrackingService() = default;
  virtual void ClearBatteryPercentage(std::int64_t deviceId, std::int64_t productId) = 0;
  virtual void SetBatteryPercentage(std::int64_t deviceId, std::int64_t productId, std::int64_t percentage, bool low) = 0;
};

class loadoutGenericDeviceSettingsService {
 public:
  virtual ~loadoutGenericDeviceSettingsService() = default;
  virtual void HandleDeviceConnectionStatusUpdate(const DeviceConnectionData& data) = 0;
  virtual void HandleDeviceDisconnectionStatusUpdate(const DeviceDisconnectionData& data) = 0;
  virtual void HandleDeviceEventStatusUpdate(const std::string& deviceName, const nlohmann::json& event) = 0;
};

class devicePreConnectionService {
 public:
  virtual ~devicePreConnectionService() = default;
  virtual base::Status PreConnectDevice(const Device& device) = 0;
};

// The device-event processor, which NewService builds from the collaborators.
class deviceEventProcessor {
 public:
  virtual ~deviceEventProcessor() = default;
  virtual void DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) = 0;
};

// In the connector's slot order, then the two that only device events reach.
struct Collaborators {
  std::shared_ptr<utils::core_module_ipc::DeviceConnectionHandler> deviceConnectionHandler;
  std::shared_ptr<chatmixService> chatmix;
  std::shared_ptr<wirelessDevConnStatusService> wirelessDevConnStatus;
  std::shared_ptr<globalDeviceSettingsService> globalDeviceSettings;
  std::shared_ptr<subAppActionsV2Service> subAppActionsV2;
  std::shared_ptr<taskbarMenuService> taskbarMenu;
  std::shared_ptr<batteryTrackingService> batteryTracking;
  std::shared_ptr<deviceGameEqPresetService> deviceGameEqPreset;
  std::shared_ptr<tovaLoadoutsApiService> tovaLoadoutsApi;
  std::shared_ptr<loadoutGenericDeviceSettingsService> loadoutGenericDeviceSettings;
  std::shared_ptr<devicePreConnectionService> devicePreConnector;
  std::shared_ptr<onboardMacrosService> onboardMacros;
  std::shared_ptr<certifiedDeviceDataService> certifiedDeviceData;
};

// ---- Services the flows call ----

// The hub's current user, asked anew on every call: the user service itself.
using CurrentUserI = models::user::ServiceInterface;
using models::user::User;

// Links a device record to a user (adds or un-hides the link, prepares global settings, imports
// onboard profiles; then deploys unless `deployOnlyIfNewlyLinked` is set and the link was there).
class UserLinkI {
 public:
  virtual ~UserLinkI() = default;
  virtual base::Status AddDeviceToUserWithDeployFlag(bool deployOnlyIfNewlyLinked, const User& user, const Device& device) = 0;
  // Makes `settings` the link module's process-wide global-settings service (null: none).
  virtual void SetGlobalDeviceSettingsService(std::shared_ptr<globalDeviceSettingsService> settings) = 0;
};

// Lighting sync, version 1.
class GlimSyncI {
 public:
  virtual ~GlimSyncI() = default;
  virtual base::Status AddDeviceIfTypeEnabled(const Device& device) = 0;
  virtual base::Status DeployCurrentSettings() = 0;
};

// The newer lighting sync's description of a device for its connection notice.
class GlimSyncConfigI {
 public:
  virtual ~GlimSyncConfigI() = default;
  virtual void AddGlimSyncConfigToDeviceConnectionData(const Device& device, DeviceConnectionData& data) = 0;
};

// The running game-event sandboxes.
class GameEventsI {
 public:
  virtual ~GameEventsI() = default;
  virtual void InitializeDeviceForActiveGames(std::uint32_t connectedProductId) = 0;
  virtual void DisconnectDevice(std::uint32_t connectedProductId) = 0;
};

class AnalyticsI {
 public:
  virtual ~AnalyticsI() = default;
  virtual void Track(const std::string& event, const nlohmann::json& properties) = 0;
};

// The device poll jobs.
class DeviceJobExecutorI {
 public:
  virtual ~DeviceJobExecutorI() = default;
  virtual void DeviceConnected(std::uint32_t connectedProductId) = 0;
  virtual void DeviceDisconnected(std::uint32_t connectedProductId) = 0;
};

// The update-in-progress state of a connected physical device.
class FirmwareStateI {
 public:
  virtual ~FirmwareStateI() = default;
  virtual base::Status FirmwareUpgradeStarting(std::uint32_t connectedProductId) = 0;
  virtual base::Status FirmwareUpgradeFinished(std::uint32_t connectedProductId) = 0;
  virtual base::Status FirmwareUpgradeFailed(std::uint32_t connectedProductId) = 0;
};

// What the flows use of device support; NewLegacyDeviceSupport adapts the device-support service.
class DeviceSupportI {
 public:
  virtual ~DeviceSupportI() = default;
  virtual base::Status Open() = 0;
  // Ids of the application declarations installed since the last call.
  virtual std::vector<std::uint32_t> GetNewInstalledApps() = 0;
  virtual std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t connectedProductId) = 0;
  // True while one device the application requires is connected (or it requires none).
  virtual bool AppAvailable(std::uint32_t appId) = 0;
  virtual void RunPostInit(std::uint32_t connectedProductId) = 0;
  virtual bool DeviceIsConnected(std::uint32_t productId) = 0;
};
// Over `support`, or over the process-wide device-support service at each call when null.
std::shared_ptr<DeviceSupportI> NewLegacyDeviceSupport(std::shared_ptr<core::device::support::LegacyServiceInterface> support = nullptr);

struct Services {
  std::shared_ptr<models::device::DeviceModel> deviceModel;  // required
  std::shared_ptr<CurrentUserI> currentUser;                 // required
  std::shared_ptr<UserLinkI> userLink;                       // required
  // Default: the process-wide device-support service at the time of each call.
  std::shared_ptr<DeviceSupportI> deviceSupport;
  std::shared_ptr<core::device::driver::Driver> driver;
  std::shared_ptr<GlimSyncI> glimSync;
  std::shared_ptr<GlimSyncConfigI> glimSyncConfig;
  std::shared_ptr<GameEventsI> gameEvents;
  std::shared_ptr<AnalyticsI> analytics;
  std::shared_ptr<DeviceJobExecutorI> jobs;
  std::shared_ptr<FirmwareStateI> firmware;
  std::shared_ptr<cloud::error_reports::IErrorReports> errorReports;
  std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing;
  // What device events read and change; by default the device model with the core database, and
  // the process-wide configuration model. The debouncer's clock: the system clock when null.
  std::shared_ptr<DeviceEventRecordsI> eventRecords;
  std::shared_ptr<DeviceEventConfigurationsI> eventConfigurations;
  base::Clock* clock = nullptr;
};

}  // namespace core::models::device_connector
