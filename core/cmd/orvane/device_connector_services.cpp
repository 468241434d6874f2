/*
 * Connects the device connector to the core's own services through thin adapters. Each adapter
 * implements an interface of the connector, the user-device links or the battery tracker, and
 * forwards to one shared service or to the process-wide configuration model. BuildDeviceConnector
 * first fills process-wide slots of the user-device links, then sorts its inputs into
 * Collaborators and Services and hands both to NewService. Battery tracking and its overlay are
 * built by separate functions, and the result can reach the connector through DeviceEventLinks.
 * LinkConfigurationModel completes the configuration model and accepts the same analytics object
 * that the build returns.
 */
#include "core/cmd/orvane/device_connector_services.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "core/chatmix/chatmix.h"
#include "core/cloud/error_reports/error_reports.h"
#include "core/config/config.h"
#include "core/models/drevon_overlays/drevon_overlays.h"
#include "core/models/game_overlay_service/game_overlay_service.h"
#include "core/utils/battery_tracking/battery_tracking.h"
#include "core/utils/discord_devices/discord_devices.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "core/utils/localization/localization.h"
#include "core/wireless_device_connection/wireless_device_connection.h"
#include "core/device/support/service.h"
#include "core/game_events/device_hooks.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/glimsync_builtins/glimsync_builtins.h"
#include "core/models/device/device.h"
#include "core/models/device/firmware.h"
#include "core/models/device/jobs.h"
#include "core/models/user_device/user_device.h"
#include "core/device/driver/real_driver.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/utils/core_module_ipc/device_notices/device_notices.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace orvane {

namespace user_device = core::models::user_device;
namespace device_connector = core::models::device_connector;
namespace configuration = core::models::configuration;

namespace {
// The link module asks only for the preparation of a connecting device.
class LinkGlobalSettings final : public user_device::GlobalDeviceSettingsService {
 public:
  // The pointer must not be null, because OnDeviceConnect dereferences it without a check.
  // SetGlobalDeviceSettingsService keeps this rule by building the adapter only for a non-null
  // service.
  explicit LinkGlobalSettings(std::shared_ptr<device_connector::globalDeviceSettingsService> s) : s_(std::move(s)) {}
  base::Status OnDeviceConnect(const core::domains::Device& device) override { return s_->OnDeviceConnect(device); }

 private:
  // Shared ownership: the settings service stays alive for as long as the link slot holds this
  // adapter.
  std::shared_ptr<device_connector::globalDeviceSettingsService> s_;
};

// The global device settings service as the connector holds it.
class ConnectorGlobalSettings final : public device_connector::globalDeviceSettingsService {
 public:
  // Two service types share the name globalDeviceSettingsService in different namespaces: this
  // class is the connector's one and wraps the model's. When it is passed to
  // SetGlobalDeviceSettingsService, a connecting device goes through LinkGlobalSettings, then this
  // adapter, then the model's service, and the status comes back unchanged.
  explicit ConnectorGlobalSettings(std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> s)
      : s_(std::move(s)) {}
  base::Status OnDeviceConnect(const core::domains::Device& device) override { return s_->OnDeviceConnect(device); }
  base::Status UpdateSettings(const core::domains::Device& device, const nlohmann::json& settings) override {
    return s_->UpdateSettings(device, settings);
  }
  base::Status UpdateSettingsDBFromDeviceEvent(const core::domains::Device& device, const nlohmann::json& settings) override {
    return s_->UpdateSettingsDBFromDeviceEvent(device, settings);
  }

 private:
  std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> s_;
};

// The configuration model as the user-device links call it, through the process-wide value.
class LinkConfigurations final : public user_device::ConfigurationOperations {
 public:
  // Instance() is asked on each call instead of being stored, so the adapter has no state and
  // follows whatever model is current at that moment. The other methods here do the same.
  base::Result<std::vector<core::domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                                 std::int64_t deviceId) override {
    return configuration::Instance()->ConfigurationsForDevice(userId, deviceId);
  }
  base::Result<core::domains::Configuration> CreateWithoutDeploy(const user_device::NewConfiguration& c) override {
    // The links and the model each have their own new-configuration struct, so the fields are
    // copied one by one. A field added to both structs must be added here too, or it keeps its
    // default without a compile error. Designated initialisers must also stay in the order in
    // which the model's struct declares its fields.
    return configuration::Instance()->CreateWithoutDeploy({.UserId = c.UserId,
                                                           .DeviceId = c.DeviceId,
                                                           .Name = c.Name,
                                                           .Settings = c.Settings,
                                                           .UndeployedSettings = c.UndeployedSettings,
                                                           .Bindings = c.Bindings,
                                                           .Source = c.Source});
  }
  base::Status UpdateNoOnboardWrite(const std::string& source, const core::domains::Configuration& config) override {
    return configuration::Instance()->UpdateNoOnboardWrite(source, config);
  }
  base::Status DeleteConfiguration(const std::string& id, const std::string& source) override {
    return configuration::Instance()->DeleteConfiguration(id, source);
  }
  base::Status DeployConfiguration(const std::string& id, std::int64_t userId, std::int64_t markLastDeployed,
                                   const std::string& source) override {
    // The link interface has no counterpart to the model's last argument, so nullopt marks it as
    // not given. DeployLastDeployedConfiguration below does the same.
    return configuration::Instance()->DeployConfiguration(id, userId, markLastDeployed, source, std::nullopt);
  }
  base::Result<bool> InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId, bool withoutDeploy) override {
    return configuration::Instance()->InitConfigsforDevice(userId, deviceId, withoutDeploy);
  }
  base::Status UpdateConfigSettingsFromSync(std::int64_t pid, std::int64_t deviceId, std::int64_t userId) override {
    // The links carry product ids as signed 64-bit values while the model takes 32 unsigned bits.
    // Without this check the cast would wrap silently: -1 would become 4294967295, and 4294967296
    // would become 0, so the sync would run for another product. Both 0 and 4294967295 pass. The
    // comparison itself is done in 64 signed bits, so a negative pid is not misread.
    if (pid < 0 || pid > std::numeric_limits<std::uint32_t>::max()) {
      return base::Fail(base::Sprintf("product id %d is out of range", pid));
    }
    return configuration::Instance()->UpdateConfigSettingsFromSync(static_cast<std::uint32_t>(pid), deviceId, userId);
  }
  base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                               const std::string& source) override {
    return configuration::Instance()->DeployLastDeployedConfiguration(deviceId, userId, source, std::nullopt);
  }
};

}  // namespace

base::Status UserDeviceLink::AddDeviceToUserWithDeployFlag(bool deployOnlyIfNewlyLinked, const core::models::user::User& user,
                                                           const core::domains::Device& device) {
  // The flag comes first in the connector's interface but last in the link function, so the
  // arguments are reordered here.
  return user_device::AddDeviceToUserWithDeployFlag(user, device, deployOnlyIfNewlyLinked);
}

void UserDeviceLink::SetGlobalDeviceSettingsService(std::shared_ptr<device_connector::globalDeviceSettingsService> settings) {
  // A null service must put null in the slot, not an adapter around null: such an adapter would
  // look present to the links and dereference null at the first connecting device. The condition
  // is evaluated before the move, so it tests the pointer while it still holds the service.
  user_device::Installed().globalDeviceSettingsService.Set(settings ? std::make_shared<LinkGlobalSettings>(std::move(settings))
                                                                    : nullptr);
}

void ActiveGames::InitializeDeviceForActiveGames(std::uint32_t connectedProductId) {
  core::game_events::InitializeDeviceForActiveGames(connectedProductId);
}
void ActiveGames::DisconnectDevice(std::uint32_t connectedProductId) { core::game_events::DisconnectDevice(connectedProductId); }

void GlimSyncConnectionData::AddGlimSyncConfigToDeviceConnectionData(const core::domains::Device& device,
                                                                      module_ipc::DeviceConnectionData& data) {
  // The interface returns nothing, so a failure ends here as a debug line and the caller carries
  // on with its connection data. The two arguments are in the opposite order in the called
  // function.
  if (auto st = core::models::glimsync_builtins::AddGlimSyncConfigToDeviceConnectionData(data, device); !st) {
    base::LogDebug("no lighting-sync description for device %d: %v", device.Id, st.error());
  }
}

// The connector's form: it turns the JSON object into the map that the status-returning overload
// takes, and delegates to it. Anything but an object, such as null or an array, yields an empty
// map, and the event is still sent, without properties. For example, {"a": 1, "b": "x"} becomes
// two entries whose values keep their JSON types.
void HubAnalytics::Track(const std::string& event, const nlohmann::json& properties) {
  std::map<std::string, nlohmann::json> props;
  if (properties.is_object()) {
    for (const auto& [key, value] : properties.items()) props.emplace(key, value);
  }
  // The three arguments select the overload that returns a status. Its error is only logged, so
  // analytics trouble never reaches the connector as a result.
  if (auto st = Track(event, "", props); !st) base::LogDebug("analytics event %s not sent: %v", event, st.error());
}

base::Status HubAnalytics::Track(const std::string& event, const std::string& userId,
                                 const std::map<std::string, nlohmann::json>& properties) {
  // BuildDeviceConnector accepts a null tracker and still builds this object, so the check belongs
  // here. The configuration model then gets an error status, and the connector's form writes a
  // debug line for each event.
  if (!tracker_) return base::Fail("drevon analytics not initialized");
  return tracker_->Track(core::utils::analytics::Event{event, userId, properties});
}

namespace {

// The connector's view of the process's poll jobs and of the firmware bookkeeping.
class ConnectorJobs final : public device_connector::DeviceJobExecutorI {
 public:
  // Must be given a non-null executor, since both calls dereference it unchecked.
  // BuildDeviceConnector leaves the connector's jobs slot empty when there is none.
  explicit ConnectorJobs(std::shared_ptr<core::models::device::IJobExecutor> jobs) : jobs_(std::move(jobs)) {}
  void DeviceConnected(std::uint32_t pid) override { jobs_->DeviceConnected(pid); }
  void DeviceDisconnected(std::uint32_t pid) override { jobs_->DeviceDisconnected(pid); }

 private:
  std::shared_ptr<core::models::device::IJobExecutor> jobs_;
};

// Forwards the three stages of an update by product id and returns the bookkeeping's status
// unchanged, so the connector is the one to decide what a failed mark means.
class ConnectorFirmwareState final : public device_connector::FirmwareStateI {
 public:
  explicit ConnectorFirmwareState(std::shared_ptr<core::models::device::FirmwareUpdates> updates)
      : updates_(std::move(updates)) {}
  base::Status FirmwareUpgradeStarting(std::uint32_t pid) override { return updates_->FirmwareUpgradeStarting(pid); }
  base::Status FirmwareUpgradeFinished(std::uint32_t pid) override { return updates_->FirmwareUpgradeFinished(pid); }
  base::Status FirmwareUpgradeFailed(std::uint32_t pid) override { return updates_->FirmwareUpgradeFailed(pid); }

 private:
  std::shared_ptr<core::models::device::FirmwareUpdates> updates_;
};

// The services device events reach, as the connector holds them.
class EventChatmix final : public device_connector::chatmixService {
 public:
  // Like the other Event adapters that wrap a service, this one dereferences its pointer
  // unchecked. BuildDeviceConnector tests each service before wrapping it, and that test is what
  // keeps the rule.
  explicit EventChatmix(std::shared_ptr<core::chatmix::chatmixService> s) : s_(std::move(s)) {}
  void BroadcastChatmix(std::uint32_t pid, std::int64_t game, std::int64_t chat) override { s_->BroadcastChatmix(pid, game, chat); }

 private:
  std::shared_ptr<core::chatmix::chatmixService> s_;
};

class EventWireless final : public device_connector::wirelessDevConnStatusService {
 public:
  explicit EventWireless(std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> s) : s_(std::move(s)) {}
  void BroadcastWirelessDevConnStatus(std::uint32_t pid, bool connected) override {
    s_->BroadcastWirelessDevConnStatus(pid, connected);
  }

 private:
  std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> s_;
};

class EventBattery final : public device_connector::batteryTrackingService {
 public:
  explicit EventBattery(std::shared_ptr<core::utils::battery_tracking::service> s) : s_(std::move(s)) {}
  // Takes the device's record id first and the product id second. Both are 64-bit integers, so
  // swapping them would compile and address the wrong entry.
  void ClearBatteryPercentage(std::int64_t deviceId, std::int64_t pid) override { s_->ClearBatteryPercentage(deviceId, pid); }
  void SetBatteryPercentage(std::int64_t deviceId, std::int64_t pid, std::int64_t percentage, bool low) override {
    s_->SetBatteryPercentage(deviceId, pid, percentage, low);
  }

 private:
  std::shared_ptr<core::utils::battery_tracking::service> s_;
};

class EventLoadouts final : public device_connector::tovaLoadoutsApiService {
 public:
  explicit EventLoadouts(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> s) : s_(std::move(s)) {}
  base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId) override {
    return s_->AddOrUpdateDrevonConfigToActiveLoadout(deviceId, configId);
  }

 private:
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> s_;
};

class EventDiscord final : public device_connector::certifiedDeviceDataService {
 public:
  explicit EventDiscord(std::shared_ptr<core::utils::discord_devices::CertifiedDeviceData> s) : s_(std::move(s)) {}
  void SendCertifiedDeviceData() override { s_->SendCertifiedDeviceData(); }

 private:
  std::shared_ptr<core::utils::discord_devices::CertifiedDeviceData> s_;
};

class EventEqPresets final : public device_connector::deviceGameEqPresetService {
 public:
  explicit EventEqPresets(std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> s)
      : s_(std::move(s)) {}
  // Neither preset call returns a status, so the connector cannot learn from this adapter whether
  // a sync or an update succeeded.
  void SyncEqPresetFromDevice(std::int64_t deviceId, const nlohmann::json& params) override {
    s_->SyncEqPresetFromDevice(deviceId, params);
  }
  void UpdateEqPresetIdToUndeployedSettings(std::int64_t deviceId) override {
    s_->UpdateEqPresetIdToUndeployedSettings(deviceId);
  }

 private:
  std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> s_;
};

// Unlike its neighbours it wraps no service: the configuration model is looked up when a device
// reports macros, and the model's status goes back to the connector.
class EventOnboardMacros final : public device_connector::onboardMacrosService {
 public:
  base::Status UpdateConfigMacrosAndBindings(std::int64_t deviceId, std::int64_t userId, const std::string& configId,
                                             const nlohmann::json& macroData, const nlohmann::json& mappings) override {
    return core::models::configuration::Instance()->UpdateConfigMacrosAndBindings(deviceId, userId, configId, macroData,
                                                                                 mappings);
  }
};

// Narrows the device model to the one lookup by record id that battery tracking asks for. The
// records pointer must be set by the time Find is called.
class BatteryDeviceRecords final : public core::utils::battery_tracking::DeviceFinderI {
 public:
  explicit BatteryDeviceRecords(std::shared_ptr<core::models::device::DeviceModel> records) : records_(std::move(records)) {}
  base::Result<core::domains::Device> Find(std::int64_t deviceId) override { return records_->Find(deviceId); }

 private:
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

}  // namespace

// BuildDeviceConnector does not create this adapter by itself. Whoever fills DeviceEventLinks has
// to put the result in onboardMacros, or the connector gets none.
std::shared_ptr<device_connector::onboardMacrosService> ConfigurationOnboardMacros() {
  return std::make_shared<EventOnboardMacros>();
}

std::shared_ptr<core::models::drevon_overlays::drevonOverlaysService> BuildLowBatteryOverlay(
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub, std::shared_ptr<const core::config::ConfigI> config,
    std::shared_ptr<core::utils::analytics::Tracker> tracker) {
  auto overlay = std::make_shared<core::models::drevon_overlays::drevonOverlaysService>(
      std::move(config), std::make_shared<core::models::game_overlay_service::gameOverlayService>(std::move(hub)),
      core::utils::localization::LocaleUtils(), std::move(tracker));
  (void)overlay->RegisterOverlays();
  // The pointer is non-null whether or not registration succeeded, so a caller cannot tell from it
  // if the overlay was registered.
  return overlay;
}

std::shared_ptr<core::utils::battery_tracking::service> BuildBatteryTracking(
    std::shared_ptr<const core::config::ConfigI> config, std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::models::drevon_overlays::drevonOverlaysService> overlay) {
  // The overlay has to be built before this service, which takes it at construction. The service
  // returned here is the type DeviceEventLinks::battery expects, which is how battery events from
  // devices get to it.
  return std::make_shared<core::utils::battery_tracking::service>(
      std::move(config), std::make_shared<BatteryDeviceRecords>(std::move(records)), std::move(overlay));
}

// Takes its inputs by value and moves them on, so a caller that still needs a service must pass a
// copy of its pointer. The link slots are filled before NewService runs and are not reset here if
// it fails.
base::Result<DeviceConnection> BuildDeviceConnector(
    std::shared_ptr<core::models::device::DeviceModel> records,
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub,
    std::shared_ptr<core::utils::analytics::Tracker> tracker,
    std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> globalSettings,
    std::shared_ptr<device_connector::devicePreConnectionService> preConnection,
    std::shared_ptr<device_connector::loadoutGenericDeviceSettingsService> statusUpdates,
    std::shared_ptr<core::models::device::IJobExecutor> jobs,
    std::shared_ptr<core::models::device::FirmwareUpdates> firmware,
    std::shared_ptr<device_connector::GlimSyncI> glimSync, DeviceEventLinks events) {
  DeviceConnection built;
  auto notices = std::make_shared<core::utils::core_module_ipc::DeviceNotices>(std::move(hub),
                                                                              core::cloud::error_reports::Reporter());
  // One notices object serves both the user-device links and the connector. It is copied here
  // because it is needed again for the collaborators below.
  user_device::Installed().deviceConnectionHandler.Set(notices);
  // A linked device gets its configurations: imported from its onboard profiles, else its first
  // set, then one deployed.
  user_device::Installed().configurations.Set(std::make_shared<LinkConfigurations>());
  // Kept in the result as well as in the services, so the connector and LinkConfigurationModel can
  // report through the same object.
  built.analytics = std::make_shared<HubAnalytics>(std::move(tracker));

  device_connector::Collaborators collaborators;
  collaborators.deviceConnectionHandler = notices;
  // Each service is tested before it is wrapped. An adapter around null would be a non-null
  // collaborator, so the connector could not see that the service is absent, and the first event
  // would dereference null.
  if (events.chatmix) collaborators.chatmix = std::make_shared<EventChatmix>(std::move(events.chatmix));
  if (events.wireless) collaborators.wirelessDevConnStatus = std::make_shared<EventWireless>(std::move(events.wireless));
  if (events.battery) collaborators.batteryTracking = std::make_shared<EventBattery>(std::move(events.battery));
  if (events.loadouts) collaborators.tovaLoadoutsApi = std::make_shared<EventLoadouts>(std::move(events.loadouts));
  if (events.discord) collaborators.certifiedDeviceData = std::make_shared<EventDiscord>(std::move(events.discord));
  // The taskbar menu already has the connector's own interface type, as do the onboard macros and
  // sub-application actions below. They need no adapter, and a null one simply stays null.
  collaborators.taskbarMenu = std::move(events.taskbarMenu);
  if (events.eqPresets) collaborators.deviceGameEqPreset = std::make_shared<EventEqPresets>(std::move(events.eqPresets));
  collaborators.onboardMacros = std::move(events.onboardMacros);
  collaborators.subAppActionsV2 = std::move(events.subAppActions);
  // The sub-application actions join with their service.
  if (globalSettings) collaborators.globalDeviceSettings = std::make_shared<ConnectorGlobalSettings>(std::move(globalSettings));
  // These two also arrive as the connector's own interfaces and are moved in as they are, null
  // included.
  collaborators.loadoutGenericDeviceSettings = std::move(statusUpdates);
  collaborators.devicePreConnector = std::move(preConnection);
  device_connector::Services services;
  services.deviceModel = std::move(records);
  // Read once, at build time: the connector keeps the pointer returned now, so the user service
  // has to be in place before this function is called. The driver and the error reporter below are
  // taken in the same way.
  services.currentUser = core::models::user::Service();
  services.userLink = std::make_shared<UserDeviceLink>();
  services.driver = core::device::driver::TheRealDriver();
  services.glimSync = std::move(glimSync);
  services.glimSyncConfig = std::make_shared<GlimSyncConnectionData>();
  services.gameEvents = std::make_shared<ActiveGames>();
  services.analytics = built.analytics;
  services.outgoing = std::make_shared<core::frontend::outgoing::OutgoingModel>();
  services.errorReports = core::cloud::error_reports::Reporter();
  // Jobs and firmware default to null in the declaration. They are wrapped only when given, for
  // the same reason as the event services above.
  if (jobs) services.jobs = std::make_shared<ConnectorJobs>(std::move(jobs));
  if (firmware) services.firmware = std::make_shared<ConnectorFirmwareState>(std::move(firmware));
  // Both structs are moved from here and must not be read afterwards.
  auto connector = device_connector::NewService(std::move(collaborators), std::move(services));
  // On failure only the error is returned; the partly filled result, with its analytics object, is
  // dropped.
  if (!connector) return std::unexpected(connector.error());
  built.connector = std::move(*connector);
  return built;
}

void LinkConfigurationModel(std::shared_ptr<core::device::support::DeviceSupportService> deviceSupport,
                            std::shared_ptr<HubAnalytics> analytics,
                            std::shared_ptr<core::models::configuration::deviceModel> devices) {
  auto model = core::models::configuration::Model();
  // Device support and analytics are set unconditionally, so passing null hands null to the model.
  // HubAnalytics converts to the model's own analytics interface, whose Track returns a status
  // instead of logging.
  model->SetDeviceSupport(std::move(deviceSupport));
  model->SetAnalytics(std::move(analytics));
  // Here null means "leave as is": the setter is not called and the model keeps the device records
  // it already has, if any.
  if (devices) model->SetDeviceModel(std::move(devices));
}

}  // namespace orvane
