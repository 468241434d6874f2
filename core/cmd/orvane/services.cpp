// The services phase, step by step. A step whose service is not built yet says so in one line;
// nothing stands in for it.
#include "core/cmd/orvane/services.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/cmd/orvane/application_services.h"
#include "core/cmd/orvane/audio_services.h"
#include "core/cmd/orvane/command_binding_services.h"
#include "core/cmd/orvane/device_connector_services.h"
#include "core/cmd/orvane/device_support_views.h"
#include "core/cmd/orvane/eq_preset_services.h"
#include "core/cmd/orvane/game_event_services.h"
#include "core/cmd/orvane/glim_sync_v1_services.h"
#include "core/cmd/orvane/glimsync_services.h"
#include "core/cmd/orvane/loadout_services.h"
#include "core/cmd/orvane/mixer_services.h"
#include "core/cmd/orvane/profile_bridge_services.h"
#include "core/cmd/orvane/clip_services.h"
#include "core/cmd/orvane/reelmark_services.h"
#include "core/cmd/orvane/taskbar_services.h"
#include "core/cloud/models/account/account.h"
#include "core/cloud/models/account/account_device_watcher/account_device_watcher.h"
#include "core/cloud_environment/cloud_environment.h"
#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/device_image/device_image.h"
#include "core/generic_device_settings/service.h"
#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/handler.h"
#include "core/device/listener/device_listener.h"
#include "core/device/power_manager.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/generic_device_settings/devices/headsets/headsets.h"
#include "core/generic_device_settings/devices/keyboards/keyboards.h"
#include "core/generic_device_settings/devices/mice/mice.h"
#include "core/generic_device_settings/devices/microphone/microphone.h"
#include "core/generic_device_settings/devices/registry.h"
#include "core/frontend/admin_routes/admin_routes.h"
#include "core/frontend/application_routes/application_routes.h"
#include "core/frontend/bound_service_routes/bound_service_routes.h"
#include "core/frontend/command_sync_routes/command_sync_routes.h"
#include "core/frontend/companion_app_routes/companion_app_routes.h"
#include "core/frontend/configuration_handlers/configuration_handlers.h"
#include "core/frontend/device_command_routes/device_command_routes.h"
#include "core/frontend/device_routes/device_routes.h"
#include "core/frontend/eq_mouse_routes/eq_mouse_routes.h"
#include "core/frontend/device_settings_routes/device_settings_routes.h"
#include "core/frontend/virtual_device_routes/virtual_device_routes.h"
#include "core/frontend/glim_sync_routes/glim_sync_routes.h"
#include "core/frontend/library_routes/library_routes.h"
#include "core/frontend/macro_handlers/macro_handlers.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/reelmark_routes/reelmark_routes.h"
#include "core/models/reelmark/reelmark.h"
#include "core/frontend/settings_routes/settings_routes.h"
#include "core/frontend/sub_apps_routes/sub_apps_routes.h"
#include "core/frontend/vyrel_internal/vyrel_internal.h"
#include "core/game_events/connected_device_mapping/connected_device_mapping.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/held_broadcaster.h"
#include "core/game_events/services.h"
#include "core/glim/glim.h"
#include "core/models/application/application.h"
#include "core/models/cv_vyrel/cv_vyrel.h"
#include "core/models/cloud_setting/cloud_setting.h"
#include "core/models/library_scanning/library_scanning.h"
#include "core/models/loadout_presets/loadout_presets.h"
#include "core/models/mouse_tracking/mouse_tracking.h"
#include "core/models/system_device_settings/system_device_settings.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/migrations/migrations.h"
#include "core/models/macro/convert/onboard.h"
#include "core/models/device_connector/device_connector.h"
#include "core/models/device/device.h"
#include "core/models/device/firmware.h"
#include "core/models/device/jobs.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/utils/version/version.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/glim_sync/glim_sync.h"
#include "core/models/glim_sync/glim_sync_start_stop/glim_sync_start_stop.h"
#include "core/models/glimsync_builtins/glimsync_builtins.h"
#include "core/murmel/status/status.h"
#include "core/tova_events/tova_events.h"
#include "core/tova_settings_core/tova_settings_core.h"
#include "core/tova_sub_apps/tova_sub_apps.h"
#include "core/models/user/user.h"
#include "core/models/user_device/user_device.h"
#include "core/sub_apps/sub_apps_service/sub_apps_service.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/background_software_install/background_software_install.h"
#include "core/utils/clipboard.h"
#include "core/utils/commandbindings/binding_execution/executor.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "core/utils/commandbindings/commandbindings.h"
#include "core/utils/keyboardregion/keyboardregion.h"
#include "core/utils/league_of_legends/league_of_legends.h"
#include "core/utils/localization/localization.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/reelmark/promos/promos.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "shared/executils/executils.h"
#include "core/utils/oem_detection/oem_detection.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "core/utils/core_module_ipc/client_management.h"
#include "core/utils/core_module_ipc/core_module_ipc.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "core/utils/core_module_ipc/health_check/health_check.h"
#include "core/utils/core_module_ipc/local_websocket_events/local_websocket_events.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/core_module_ipc/tova_websocket_events/tova_websocket_events.h"
#include "core/utils/device_pre_connection/device_pre_connection.h"
#include "core/utils/event_distribution/event_distribution.h"
#include "core/utils/glimsync_executor/executor.h"
#include "core/utils/glimsync_executor/routes.h"
#include "core/utils/game_integration_endpoints/game_integration_endpoints.h"
#include "core/utils/glimsync_unified_actions/unified_actions.h"
#include "core/utils/power/power.h"
#include "core/utils/shortcut_execution/shortcut_execution.h"
#include "core/utils/taskbar/taskbar.h"
#include "core/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"
#include "parenth/parenth.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/event_manager.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/scheduler/scheduler.h"
#include "shared/singleinstance/singleinstance.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_app_process/parent_watch.h"

namespace orvane {

namespace core_module_ipc = core::utils::core_module_ipc;
namespace tova_api = core::utils::core_module_ipc::tova_api;
namespace health_check = core::utils::core_module_ipc::health_check;
namespace device_driver = core::device::driver;
namespace listener = core::device::listener;
namespace support = core::device::support;
namespace event_distribution = core::utils::event_distribution;
namespace sub_apps_service = core::sub_apps::sub_apps_service;

namespace {

// The hub's relayed bindings go on the process-wide command-binding queue; a full queue makes the
// handler wait, a closed one (after the executor's shutdown) drops the id with a line.
class HubBindingQueue final : public core::utils::core_module_ipc::tova_websocket_events::CommandBindingQueue {
 public:
  void Put(std::int64_t commandId) override {
    (void)core::utils::commandbindings::PutCommandBinding({commandId, std::nullopt});
  }
};

// Registrations made before the hub event socket exists whose events only the hub sends: taken
// out of the package-level pending list before the in-process manager starts (which would take
// them over) and handed to the hub socket once it is built.
class HubBoundRegistrations final : public eventing::IEventManager {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::string id = base::NewUUIDString();
    registerWithHandler(std::move(event), {id, std::move(handler)});
    return id;
  }
  void Shutdown() override {}
  void Unregister(const std::string& event, const std::string& id) override {
    std::erase_if(pending_, [&](const auto& p) { return p.first == event && p.second.ID == id; });
  }
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    pending_.emplace_back(std::move(event), std::move(handler));
  }
  void HandTo(eventing::IEventManager& manager) {
    for (auto& [event, handler] : pending_) manager.registerWithHandler(std::move(event), std::move(handler));
    pending_.clear();
  }

 private:
  std::vector<std::pair<std::string, eventing::eventHandler>> pending_;
};

// The sub-application states the desktop client is told of.
struct SubAppPushes final : sub_apps_service::FrontendBroadcaster {
  core::frontend::outgoing::OutgoingModel model;
  base::Status SubAppStarting(const std::string& name) override { return model.SubAppStarting(name); }
  base::Status SubAppShutdown(const std::string& name) override { return model.SubAppShutdown(name); }
  base::Status SubAppReady(const std::string& name, const base::JsonAny& metadata) override {
    return model.SubAppReady(name, metadata);
  }
};

// The configuration model's client pushes, lighting rewrites and running games.
struct ConfigurationPushes final : core::models::configuration::clientPushes {
  core::frontend::outgoing::OutgoingModel model;
  base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) override {
    return model.SwitchConfigEvent(deviceId, configId);
  }
  base::Status ConfigSettingsChanged(const core::models::configuration::configSettingsUpdate& change) override {
    return model.ConfigSettingsChanged(change);
  }
  base::Status ConfigSettingsOutOfSync(std::int64_t deviceId) override { return model.ConfigSettingsOutOfSync(deviceId); }
  base::Status ReloadConfigs(std::int64_t deviceId) override { return model.ReloadDeviceConfigs(deviceId); }
};
struct ConfigurationRewrites final : core::models::configuration::deviceRewriter {
  base::Status MakeDeviceRewrite(std::uint32_t handle) override {
    return device_driver::TheRealGlimSyncer()->MakeDeviceRewrite(handle);
  }
};
struct ConfigurationGames final : core::models::configuration::activeGamesService {
  void ReinitializeActiveGames() override { core::game_events::ReinitializeActiveGames(); }
};

// A log-in gives the user the default cloud settings they lack.
struct LoginCloudSettings final : core::tova_events::CloudSettingsDefaults {
  void PopulateDefaultCloudSettings(std::int64_t userId) override {
    core::models::cloud_setting::PopulateDefaultCloudSettings(userId);
  }
};

// The hub's scanned applications reach the library scanner.
struct ScannedApplications final : core::tova_events::LibraryScanner {
  explicit ScannedApplications(std::shared_ptr<core::models::library_scanning::service> scanner)
      : scanner_(std::move(scanner)) {}
  void HandleData(const std::vector<loadouts::CondensedLibraryGame>& games) override { scanner_->HandleData(games); }

 private:
  std::shared_ptr<core::models::library_scanning::service> scanner_;
};

// The account sync as its callers built before it reach it: each call goes to the process-wide
// synchroniser once start-up has installed it (step 69); before that the request is dropped.
struct AccountSyncAtLogin final : core::tova_events::AccountSyncQueue {
  void EnqueueAccountSync(const core::models::user::User& user, bool force) override {
    if (auto sync = core::cloud::models::account::Synchronizer()) (void)sync->EnqueueAccountSync(user, force);
  }
};
struct AccountSyncOfLinkedDevices final : core::models::user_device::ConfigSyncQueue {
  base::Status EnqueueConfigSyncForDevice(const core::models::user::User& user, std::int64_t deviceId) override {
    if (auto sync = core::cloud::models::account::Synchronizer()) return sync->EnqueueConfigSyncForDevice(user, deviceId);
    return {};
  }
};

// The core configuration as the account address reads it.
class AccountEnvironmentConfig final : public core::cloud_environment::BaseEnvironmentConfigI {
 public:
  explicit AccountEnvironmentConfig(std::shared_ptr<core::config::ConfigI> config) : config_(std::move(config)) {}
  bool AdminApisEnabled() const override { return config_->AdminApisEnabled(); }
  bool IsPreReleaseBuild() const override { return config_->IsPreReleaseBuild(); }
  bool IsProductionEnv() const override { return config_->IsProductionEnv(); }
  std::string SharedDataPath() const override { return config_->SharedDataPath(); }

 private:
  std::shared_ptr<core::config::ConfigI> config_;
};

}  // namespace

namespace {

// The FFmpeg driver's process-wide state and its service record: ffmpeg is the clip
// installation folder's when there is an executable one, else the one on PATH; the watermark
// pictures are in the core data folder's assets in the development environment.
std::shared_ptr<core::reelmark_ffmpeg::FfmpegService> BuildFfmpegService(const core::config::ConfigI& config) {
  namespace ff = core::reelmark_ffmpeg;
  const char* install = std::getenv("REELMARK_INSTALL_PATH");
  ff::SetFfmpegPath(ff::FindFfmpeg(install ? install : ""));
  ff::BrandEnvironment brand;
  brand.developmentEnv = config.IsDevelopmentEnv();
  brand.coreDataPath = config.DataPath();
  ff::SetBrandEnvironment(std::move(brand));
  return std::make_shared<ff::ffmpegService>(std::shared_ptr<executils::IExec>(&executils::Default(), [](executils::IExec*) {}),
                                             core::reelmark_ffmpeg::filters::OSFileSystem());
}

// The generic property lists of a device record, by its model name.
struct GenericPropertyLists final : core::models::device::GenericDeviceSettingsI {
  core::generic_device_settings::service models;
  std::vector<std::string> GetSupportedReadableGenericDeviceProperties(const std::string& name) override {
    return models.GetSupportedReadableGenericDeviceProperties(name);
  }
  std::vector<std::string> GetSupportedWritableGenericDeviceProperties(const std::string& name) override {
    return models.GetSupportedWritableGenericDeviceProperties(name);
  }
  std::vector<std::string> GetSupportedStatusGenericDeviceProperties(const std::string& name) override {
    return models.GetSupportedStatusGenericDeviceProperties(name);
  }
};

// The device-support runtime's views of the keyboard region and the OEM lists.
struct KeyboardRegionForDeviceFiles final : core::device::support::KeyboardRegionI {
  base::Result<std::string> GetRegion() override {
    auto [region, st] = core::utils::keyboardregion::KeyboardRegionService()->GetRegion();
    if (!st) return std::unexpected(st.error());
    return region;
  }
};
struct OemListsForDeviceFiles final : core::device::support::OemDetectorI {
  std::vector<std::string> GetCHIDListForIdentiferString(const std::string& listId) override {
    return core::utils::oem_detection::OEMDetector()->GetCHIDListForIdentiferString(listId);
  }
};

}  // namespace

namespace {

// The device library's bridge: the interpreter and the device built-ins, the configuration the
// runtime and the driver read, and the driver listener's factory (a relayed command binding
// waits in `commandBindings`; none: it is dropped with a line) beside the process's sequencer,
// lighting syncer and driver.
void InstallDriverBridge(const std::shared_ptr<core::config::ConfigI>& config,
                         std::shared_ptr<listener::CommandBindingChannelType> commandBindings) {
  parenth::InitLisp();
  support::InitDevicePackage();
  support::SetConfig(config);
  device_driver::SetDriverConfig(config);
  support::SetDriverBridge({std::make_shared<listener::ListenerFactory>(std::move(commandBindings)),
                            device_driver::TheRealSequencer(), device_driver::TheRealGlimSyncer(),
                            device_driver::TheRealDriver()});
}

}  // namespace

void RunUninstallDeviceActions(const std::shared_ptr<core::config::ConfigI>& config) {
  auto analytics = std::make_shared<HubAnalytics>(std::make_shared<core::utils::analytics::service>(tova_api::Instance()));
  InstallDriverBridge(config, nullptr);
  auto deviceSupport = std::make_shared<support::DeviceSupportService>(support::ServiceFields{});
  support::SetService(deviceSupport);
  LinkConfigurationModel(deviceSupport, analytics, nullptr);
  core::models::device_connector::LimitedInitialize(*deviceSupport);
}

std::shared_ptr<CoreMainApi> NewCoreMainApi(std::shared_ptr<core::config::ConfigI> config) {
  return std::make_shared<CoreMainApi>(std::move(config));
}

void RunServices(const std::shared_ptr<shutdown::shutdownStack>& stack,
                 const std::shared_ptr<core::config::ConfigI>& config, const std::shared_ptr<CoreMainApi>& api) {
  // The configuration model exists from here on (its device-support, analytics and device-record
  // links are set with device support, step 63); its hook firings still running are waited for at
  // shutdown.
  auto configurations = core::models::configuration::Model();
  configurations->SetClientPushes(std::make_shared<ConfigurationPushes>());
  configurations->SetDeviceRewriter(std::make_shared<ConfigurationRewrites>());
  configurations->SetActiveGames(std::make_shared<ConfigurationGames>());
  stack->PushTimeout("configuration hooks", shutdown::kDefaultCallbackTimeout,
                     [configurations] { configurations->Shutdown(); });

  // Hub clients.
  // 1. The clip settings, before any clip piece reads them; the hub instance comes later.
  InitializeReelmarkConfig();
  // 2. The clip database, only where the clip service is supported.
  OpenReelmarkDatabase(*config);
  // 3. The hub API instance, built even without a hub address.
  auto hub = std::make_shared<tova_api::ApiInstance>(config->TovaServerAddress(), config->TovaTlsCertText(),
                                                     config->TovaApiAuthToken());
  tova_api::SetInstance(hub);
  // 4. The core-to-hub calls on the hub's absolute routes (input library, lighting-sync input
  // state, game toggles).
  core_module_ipc::SetInputListenerInstance(std::make_shared<core_module_ipc::CoreModuleIPC>());
  // 5. The clip module client: timeline events and rules in the hub.
  BuildReelmarkModuleIpc(config);
  // 6. The user service, which every caller reaches through the process-wide value; the
  // package-level analytics and the tracker the services are given both send through the hub.
  core::models::user::SetService(std::make_shared<core::models::user::UserService>(hub));
  core::utils::analytics::SetHubApi(hub);
  auto analytics = std::make_shared<core::utils::analytics::service>(hub);
  // 7. The user's texts from the hub, reloaded when the hub's "locale" setting changes. Its
  // registration waits for a manager; the hub sends that event, so it goes to the hub socket
  // (step 11), not to the in-process manager of step 10.
  core::utils::localization::Initialize(hub);
  HubBoundRegistrations hubBound;
  eventing::TakePendingRegistrations(hubBound);
  // 8. The hub's status item and notifications; its event registrations are removed at shutdown.
  auto taskbar = BuildTaskbar(hub);
  stack->Push("taskbar", [taskbar] { taskbar->Clear(); });

  // Event buses.
  // 9. The relay to the sub-applications, for the whole run.
  auto distributor = event_distribution::GetOrCreate();
  // 10. The in-process event manager: the process-wide one until the hub socket replaces it; it
  // hears what the sub-applications send and what the core sends to "ServiceGroup".
  auto localManager = std::make_shared<eventing::LocalEventManager>(eventing::kLocalQueueCapacity);
  eventing::SetProcessEventManager(localManager);
  localManager->Run();
  distributor->SetLocalEventManager(localManager);
  stack->Push("localEventManager", [localManager] { localManager->Shutdown(); });
  // 11. The hub event socket, now the process-wide event manager. Connecting waits through its
  // retries, so an unreachable hub holds start-up here for about three minutes.
  std::shared_ptr<eventing::eventManager> hubEvents;
  // It asks the hub whether anyone takes the dispatcher's announcements (step 30), which are
  // not made while nobody does.
  if (auto m = eventing::BuildEventManager(config->TovaWsEndpoint(), config->TovaTlsCertText(),
                                           config->TovaApiAuthToken(), true,
                                           [stack] { stack->Shutdown("event manager error"); },
                                           {.announces = {std::string(core::game_events::kGameEventDispatchedEvent)}});
      !m) {
    base::LogCritical("Error initializing event manager: %s", m.error());
  } else {
    hubEvents = *m;
    hubBound.HandTo(*hubEvents);
    if (auto st = hubEvents->ConnectAndRun(); !st) base::LogCritical("Error connecting to websocket event server: %s", st.error());
  }
  stack->Push("eventManager", [hubEvents] {
    if (hubEvents) hubEvents->Shutdown();
  });
  // 12. The view of the hub's sub-applications: its five events, then the first fetch. Its
  // refresh holds the view's write lock across the hub request, so readers wait for the hub.
  auto tovaSubApps = std::make_shared<core::tova_sub_apps::tovaSubAppsService>(eventing::ProcessEventManager(), hub);
  tovaSubApps->Initialize();
  // 13. The copy of the hub's settings, fetched once; a failure leaves it empty for the run. The
  // fetch runs beside start-up: the hub reads every setting to answer it, which can take seconds
  // while it is restarting the core, and the children an earlier run left behind (step 29) must
  // not wait for that. Until the answer is in, every key reads as not found.
  auto tovaSettings = std::make_shared<core::tova_settings_core::service>(hub, eventing::ProcessEventManager());
  base::Task settingsFetch = panicprotection::CallWithPanicProtectionInNewTask(
      [tovaSettings] {
        if (auto st = tovaSettings->Init(); !st) base::LogCritical("Error initializing tova settings service: %v", st.error());
      },
      "tova settings", false);

  // Device-side services.
  // The device models of the keyboards, the mice and the microphone, and the headsets' redirects
  // of the earbud cases: in the model registry before any device connects (step 64), so that the
  // first connection already finds its model. The headset models follow at step 59.
  core::generic_device_settings::devices::keyboards::Register(core::generic_device_settings::devices::Registered());
  core::generic_device_settings::devices::mice::Register(core::generic_device_settings::devices::Registered());
  core::generic_device_settings::devices::microphone::Register(core::generic_device_settings::devices::Registered());
  core::generic_device_settings::devices::headsets::Register(core::generic_device_settings::devices::Registered());
  // 14. Device images by the record's name (a generic one by device type), served by the core's
  // own API from the data folder's assets, and the generic property lists of the device models.
  core::models::device::Services deviceServices;
  deviceServices.images = std::make_shared<core::device_image::DeviceImageService>(config, core::device_image::OSFileSystem());
  deviceServices.genericSettings = std::make_shared<GenericPropertyLists>();
  // 15. The device service: stored device records completed from device support (step 63) at
  // each look-up, with their images and generic property lists; and the platform extras, which
  // have no operations here and which only the clip service takes (step 47).
  deviceServices.config = config;
  auto platformExtras = std::make_shared<core::models::reelmark::IWinapiExtraService>();
  // The firmware checks: the installation's firmware files against the versions devices report.
  auto versionUtils = std::make_shared<core::utils::version::VersionUtils>(config);
  core::models::device::FirmwareChecks::Services checkServices;
  checkServices.versions = versionUtils;
  auto firmwareChecks = std::make_shared<core::models::device::FirmwareChecks>(std::move(checkServices));
  deviceServices.firmware = firmwareChecks;
  auto deviceModel = std::make_shared<core::models::device::DeviceModel>(std::move(deviceServices));
  // 16. The audio endpoints, joined to the devices they belong to; the driver hands them over
  // once it starts (step 64), and device support registers devices' features (step 63).
  auto audioEndpoints = BuildAudioEndpoints(hubEvents, deviceModel);
  // 17. The wireless link statuses devices report, with their audio endpoints, broadcast on the
  // hub event socket; a status goes when the hub announces the interface's disconnection.
  auto wirelessStatus = BuildWirelessStatus(hubEvents, audioEndpoints, deviceModel);
  // 18. The lighting service hears of every connected device and every known wireless status
  // each time it reports ready.
  namespace local_events = core::utils::core_module_ipc::local_websocket_events;
  auto glimResend = std::make_shared<local_events::localWebSocketEvents>(
      localManager, distributor,
      local_events::Services{.connectedDevices = nullptr,
                             .addGlimSyncConfig = core::models::glimsync_builtins::AddGlimSyncConfigToDeviceConnectionData,
                             .wireless = WirelessStatusesOf(wirelessStatus)});
  glimResend->Register();
  // 19. The newer lighting sync's frame executor, which asks the lighting service for encoder
  // resets over the relay; it writes through device support once devices connect (step 64).
  namespace glimsync_executor = core::utils::glimsync_executor;
  auto glimSyncExecutor = glimsync_executor::NewService({
      .config = config,
      .requests = glimsync_executor::NewRequestService(*distributor),
      .records = std::make_shared<DeviceRecordsOverModel>(deviceModel),
      .handler = nullptr,
      .user = std::make_shared<HubCurrentUser>(),
      .configs = std::make_shared<ConfigurationModelDeployer>(),
  });
  // 20. The power-event queue, the native power callback and the process-wide power listener with
  // the power manager's four handlers; a wake-up rewrites every device of the frame executor.
  auto powerEvents = std::make_shared<core::device::PowerEventChannel>(core::device::kPowerEventQueueSize);
  core::utils::power::init_power_listener();
  auto powerListener = std::make_shared<core::utils::power::listener>();
  core::utils::power::SetListener(powerListener);
  // Lives as long as the process: the listener's handlers point at it.
  auto* powerManager = new core::device::powerManager(powerEvents, std::make_shared<WakeUpRewrite>(glimSyncExecutor));
  powerListener->RegisterCallback(core::utils::power::kLidDidOpen, [powerManager] { powerManager->LidDidOpen(); });
  powerListener->RegisterCallback(core::utils::power::kLidDidClose, [powerManager] { powerManager->LidDidClose(); });
  powerListener->RegisterCallback(core::utils::power::kSystemDidResume, [powerManager] { powerManager->SystemDidResume(); });
  powerListener->RegisterCallback(core::utils::power::kSystemWillSuspend, [powerManager] { powerManager->SystemWillSuspend(); });
  stack->PushTimeout("power event listener", shutdown::kDefaultCallbackTimeout, [powerListener] { powerListener->Shutdown(); });
  // The audio endpoints' and wireless statuses' wake-up refresh (steps 16 and 17), on its own task.
  BindWakeUpEvents(powerListener);
  // 21. Application metadata: the installation's UUID (kept in guid.json too) and version are
  // stored by a task of its own; the installation report is scheduled at step 70.
  auto appMetadata = BuildAppMetadata(config, versionUtils, deviceModel);

  // TLS, hub registration and sub-applications.
  // 22. The core's TLS configuration and certificate.
  auto tls = certificate::TlsServerConfig();
  if (!tls) {
    panicprotection::RaiseStartupFailure(std::runtime_error(base::Sprintf("error creating tls config: %s", tls.error())));
  }
  // 23. The desktop client, started and asked through the hub.
  auto clientManagement = core_module_ipc::NewTovaClientManagementService(hub);
  if (!clientManagement) {
    panicprotection::RaiseStartupFailure(
        std::runtime_error(base::Sprintf("error creating tova client management service: %s", clientManagement.error())));
  }
  // 24. The keyboard region service, before the UI API reports the first input source; device
  // files read it and the OEM lists through the device-support runtime's views. The OEM lists
  // come from the OEM detector, which knows no model on this platform; the MSI detector linked
  // into the program is not consulted.
  core::utils::keyboardregion::SetKeyboardRegionService(std::make_shared<core::utils::keyboardregion::keyboardRegionService>());
  core::device::support::SetKeyboardRegion(std::make_shared<KeyboardRegionForDeviceFiles>());
  core::device::support::SetOemDetector(std::make_shared<OemListsForDeviceFiles>());
  // 25. The hub registration service.
  auto registration = core_module_ipc::NewTovaRegistrationService(hub, config);
  if (!registration) {
    panicprotection::RaiseStartupFailure(
        std::runtime_error(base::Sprintf("error creating tova registration service: %s", registration.error())));
  }
  // 26. With a hub: tell it where the core's API listens and which certificate it presents, so it
  // can forward game events here; a core that stops then takes its hub down with it.
  if (config->IsProductionEnv() || !config->TovaServerAddress().empty()) {
    if (auto st = (*registration)->SendWebserverAddressesToTova(tls->CertText); !st) {
      base::LogCritical("Error sending server info to host process: %s", st.error());
    }
    stack->Push("core_module_ipc", [config] {
      if (auto st = core_module_ipc::SendShutdownRequestToTova(*config); !st) {
        base::LogCritical("Error sending shutdown request to host process: %s", st.error());
      }
    });
  }
  // A core whose hub was killed outright ends at once rather than hold the devices and its lock
  // from the hub's next run (the health monitor would take some 20 s).
  std::unique_ptr<sub_app_process::ParentWatch> parentWatch;
  if (!config->TovaServerAddress().empty()) {
    parentWatch = std::make_unique<sub_app_process::ParentWatch>([stack] { stack->Shutdown("parent process ended"); });
  }
  // 27. The application version the sub-application host hands its children; without one they
  // get an empty version.
  std::string appVersion;
  if (auto v = versionUtils->AppVersion(); !v) {
    base::LogError("Error fetching app version when starting core: %#v", v.error());
  } else {
    appVersion = std::move(*v);
  }
  // 28. The sub-application host: the lighting service is the core's own child.
  sub_apps_service::ServiceDeps subAppDeps;
  subAppDeps.db = sub_apps_service::DatabaseTable();
  subAppDeps.config = config;
  subAppDeps.broadcaster = distributor;
  subAppDeps.frontendBroadcaster = std::make_shared<SubAppPushes>();
  subAppDeps.fs = sub_apps_service::OSFileSystem();
  subAppDeps.certText = tls->CertText;
  subAppDeps.version = appVersion;
  subAppDeps.tracker = analytics;
  // The children this run starts, beside the core's lock, for the next run to find should this
  // one be killed; kept until exit like the lock.
  static sub_app_process::ChildRecord* children =
      new sub_app_process::ChildRecord(sub_app_process::ChildRecord::PathBesideLock(singleinstance::Default().LockFile()));
  subAppDeps.children = children;
  auto subApps = sub_apps_service::service::NewService(std::move(subAppDeps));
  if (!subApps) {
    panicprotection::RaiseStartupFailure(
        std::runtime_error(base::Sprintf("Error initializing sub applications: %v", subApps.error())));
  }
  // 29. Children of an earlier run: a core killed outright leaves its lighting service behind,
  // ended here before this core starts its own. Pause and poll step 250 ms, at most 4 s.
  {
    std::map<std::string, sub_app_types::SubApp> records;
    if (auto all = (*subApps)->GetAllSubAppData(false); !all) {
      base::LogError("Error getting sub app data for cleanupOrphanedProcesses: %w", all.error());
    } else {
      records = std::move(*all);
    }
    auto cleaned = sub_app_process::CleanupOrphanedSubAppProcesses(
        records, *children, {.pause = std::chrono::milliseconds(250), .step = std::chrono::milliseconds(250),
                             .grace = std::chrono::milliseconds(1000), .limit = std::chrono::milliseconds(4000)});
    if (!cleaned) {
      base::LogCritical("Error cleaning up orphaned processes: %s", cleaned.error());
    } else if (!cleaned->empty()) {
      base::LogWarn("Ended sub apps left running by an earlier run: %s", base::strings::Join(*cleaned, ", "));
    }
  }

  // Hub event handlers, overlays and clip-service objects.
  // 30. The game-event dispatcher: it announces dispatches on the hub event socket, its sandboxes
  // ask the hub through the core's hub client, deinitialising a game tells the desktop client,
  // and it finds devices through the process-wide device support (step 63). Without the hub
  // event socket of step 11, its announcements go nowhere. A dispatch's announcements are queued
  // on the socket once its handlers have written to the devices; the socket writes them on its
  // I/O thread, so an event reaches its handlers without waiting for the write.
  // The clip service hears the announcements from the dispatcher itself, once its socket is
  // built (step 47).
  auto hubAnnouncements = std::make_shared<HubEventBroadcaster>(hubEvents);
  {
    auto announcements = std::make_shared<core::game_events::HeldBroadcaster>(hubAnnouncements);
    stack->PushTimeout("vyrel broadcasts", shutdown::kDefaultCallbackTimeout, [announcements] { announcements->Shutdown(); });
    core::game_events::DispatcherServices services;
    services.events = announcements;
    services.hub = std::make_shared<HubSandboxClient>(hub);
    services.push = std::make_shared<core::frontend::vyrel_internal::DispatcherPushModel>(
        std::make_shared<core::frontend::outgoing::OutgoingModel>());
    services.settings = std::make_shared<ConfigGameEventSettings>(config);
    if (auto st = core::game_events::InitializeEventDispatcher(std::move(services)); !st) {
      panicprotection::RaiseStartupFailure(std::runtime_error(st.error().Text()));
    }
  }
  // 31. The hub's own events: log-in, log-out, shutdown, the locale setting and the core's
  // disabling. A log-in gives the user the default cloud settings and queues an account sync
  // once the synchroniser exists (step 69).
  core::tova_events::LoginServices loginServices;
  loginServices.cloudSettings = std::make_shared<LoginCloudSettings>();
  loginServices.accountSync = std::make_shared<AccountSyncAtLogin>();
  auto tovaEvents = std::make_shared<core::tova_events::TovaEvents>(
      eventing::ProcessEventManager(), [stack] { stack->Shutdown("tova shutdown event"); },
      std::make_shared<core::frontend::outgoing::OutgoingModel>(), std::move(loginServices));
  tovaEvents->RegisterEvents();
  // 32. The low-battery overlay, registered with the hub's overlay host now.
  auto lowBatteryOverlay = BuildLowBatteryOverlay(hub, config, analytics);
  // 33. The clip error reports, from the clip settings that are not saved.
  InitReelmarkErrorReports();
  // 34. The core's hub service for the hub's game-library scanner; the clip service's own hub
  // instance with its localization and user service, and its status-bar wrapper.
  auto hubService = std::make_shared<core_module_ipc::service>(hub);
  auto reelmarkHub = BuildReelmarkHubClients(*config);
  auto reelmarkTaskbar = BuildReelmarkTaskbar();
  // 35. The library scanner, which asks the hub for a scan and takes the scanned applications
  // the hub then sends. A scanned list still waiting for a scan at shutdown is let go.
  auto libraryScanner = std::make_shared<core::models::library_scanning::service>(
      core::models::user::Service(), config->TovaServerAddress(), hubService);
  stack->Push("library scanning", [libraryScanner] { libraryScanner->Shutdown(); });
  auto applicationsScanned =
      std::make_shared<core::tova_events::service>(std::make_shared<ScannedApplications>(libraryScanner));
  applicationsScanned->RegisterEvents();
  // 36. The recording modes and the clip library scanning, which asks the hub through the core's
  // hub service, with its applications-scanned handler on the clip registry (pending until the
  // clip socket connects). With the gate shut every clip database call fails, so no game is added.
  auto reelmarkLibrary = BuildReelmarkLibraryScanning(*config, hubService, [stack](std::string name, std::function<void()> fn) {
    stack->PushTimeout(std::move(name), shutdown::kDefaultCallbackTimeout, std::move(fn));
  });
  // 37. The clip log-in and log-out registrations; the clip game detector on the core's event
  // manager (with the gate shut no game is found, so the vision events only ever stop), the error
  // tags over it, the shortcut labels and the recorder interactor over the ffmpeg recorder, which
  // records the screen or a game's window with its sound into a rolling buffer once the clip
  // service starts it (nothing runs before).
  RegisterReelmarkUserSessionEvents();
  auto reelmarkDetection =
      BuildReelmarkGameDetection(eventing::ProcessEventManager(), reelmarkLibrary.libraryScanning, tovaSettings, reelmarkHub);
  auto reelmarkInteractor = BuildReelmarkInteractor();
  // 38. The platform's application detector, with the Discord certified-device report it asks
  // for when Discord comes to the front (the report's sender runs from here on); the hub's
  // foreground changes reach the detector, which does nothing with them on this platform. Its
  // job starts at step 76. The clip overlays: desktop mode's notices, and a game's when the X
  // server measures its window large enough (a window it cannot measure counts as 0 by 0 and
  // gets none).
  auto foregroundApplications = BuildForegroundApplications(deviceModel);
  auto foregroundApps = std::make_shared<core::tova_events::tovaForegroundAppEventsService>(
      foregroundApplications.foregroundEvents);
  foregroundApps->RegisterEvents();
  auto reelmarkOverlays = BuildReelmarkOverlays(reelmarkDetection, reelmarkHub);
  // 39. The clip service record, in every configuration; uninitialised until step 47.
  auto clipService = BuildClipService(*config);
  // 40. Command bindings and keyboard shortcuts the hub relays: bindings onto the command-binding
  // queue, shortcuts to the shortcut executor once it is handed over (step 45). The shutdown
  // callback shuts the executor down and lets no later shortcut reach it.
  auto hubBindings = std::make_shared<HubBindingQueue>();
  auto hubInput = std::make_shared<core::utils::core_module_ipc::tova_websocket_events::tovaWebSocketEvents>(hubBindings);
  hubInput->RegisterEvents();
  stack->Push("shortcut_execution", [hubInput] { hubInput->Shutdown(); });
  // 41. The status item's double click opens the client, a notification click does what its
  // mode says, a change of the system's mouse settings reaches the client.
  SetTaskbarCallbacks(*taskbar, *clientManagement);
  // 42. A device whose configuration went out of sync shows a notification (configuration hook 2).
  RegisterOutOfSyncNotifier(taskbar, *clientManagement, deviceModel);
  // 43. No platform installer of companion software here. The configuration migrations: every
  // migration file is declared now, and a file that cannot be declared stops the core; a
  // device's migration is evaluated on its first use.
  core::utils::background_software_install::SetPlatformInstaller(nullptr);
  auto migrations = std::make_shared<core::models::configuration::migrations::MigrationModel>(
      config->ConfigurationMigrationsPath());
  if (auto st = migrations->Initialize(); !st) {
    panicprotection::RaiseStartupFailure(std::runtime_error(st.error().Text()));
  }
  core::models::configuration::SetMigrations(migrations);
  // The onboard macro conversions: device files convert a configuration's macro bindings for
  // their macro memory, and a linked device's onboard macros come back as stored macros.
  support::SetOnboardConversionHook(core::models::macro::convert::DeradorOnboardConversion);
  core::models::user_device::Installed().macroConverter.Set(core::models::user_device::DeradorMacroConverter());
  // 44. Device files get the lighting-sync built-ins, whose rewrites reach the frame executor;
  // the hub's device echoes start and stop its device writers. The older lighting sync's run
  // loop gets the frame executor's pauses, then starts; it reads its syncer from device support
  // once that has opened (step 64) and answers the device layer's pause, resume, rewrite and
  // restart requests from here on.
  parenth::InitLisp();
  core::models::glimsync_builtins::Initialize(core::utils::glimsync_unified_actions::NewUnifiedActions(glimSyncExecutor));
  auto glimSyncEvents = std::make_shared<core::tova_events::glimSyncEventsService>(glimSyncExecutor);
  glimSyncEvents->RegisterForGlimSyncEvents();
  {
    namespace glim_sync_loop = core::models::glim_sync::glim_sync_start_stop;
    glim_sync_loop::Loop().SetV2(glimSyncExecutor);
    glim_sync_loop::Loop().SetSyncerSource([] { return support::LightingSyncer(); });
    glim_sync_loop::Loop().Start();
    support::SetGlimSyncControlLoop([](const support::GlimSyncControlEvent& e) {
      return glim_sync_loop::SendEvent({e.EventType, e.DeviceHandle, std::any(e.ExtraData)});
    });
  }
  // 45. The shortcut executor, with no actions yet (only an initialised clip service, step 47,
  // registers some); its loop starts at step 73.
  auto shortcuts = std::make_shared<core::utils::shortcut_execution::shortcutExecutor>();
  hubInput->SetShortcutExecutor(shortcuts);
  // 46. The FFmpeg driver record, in every configuration: the process executor and the
  // system's files; ffmpeg from the clip installation folder, else from PATH. The clip service
  // takes it at step 47.
  auto ffmpeg = BuildFfmpegService(*config);
  // 47. Where the clip service is supported, its own hub event socket, built as the main one
  // (step 11) and taking over the clip registrations waiting for it, then the clip service's
  // other collaborators and the service itself, initialised.
  auto reelmarkEvents = BuildReelmarkEventSocket(
      *config, [stack] { stack->Shutdown("event manager error"); },
      [stack](std::string name, std::function<void()> fn) {
        stack->PushTimeout(std::move(name), shutdown::kDefaultCallbackTimeout, std::move(fn));
      });
  hubAnnouncements->SetLocalListener(reelmarkEvents);
  // The upload service and the sub-application action bridge on that socket.
  auto reelmarkSocketServices = BuildReelmarkSocketServices(reelmarkEvents, reelmarkDetection, reelmarkHub);
  // With the gate open, the record with its collaborators, initialised; "reelmark" stops it.
  InitializeClipService(*config, clipService,
                        {.clipHub = reelmarkHub,
                         .library = reelmarkLibrary,
                         .detection = reelmarkDetection,
                         .overlays = reelmarkOverlays,
                         .shortcuts = shortcuts,
                         .ffmpeg = ffmpeg,
                         .socket = reelmarkEvents,
                         .socketServices = reelmarkSocketServices,
                         .interactor = reelmarkInteractor,
                         .taskbar = reelmarkTaskbar,
                         .platformExtras = platformExtras},
                        [stack](std::string name, std::function<void()> fn) {
                          stack->PushTimeout(std::move(name), shutdown::kDefaultCallbackTimeout, std::move(fn));
                        });
  // 48. The vision game events follow the clip game detector (built in every configuration) while
  // the clip service is switched on; otherwise they only ever stop.
  auto cvVyrel = BuildCvVyrel(hub, reelmarkDetection);
  stack->Push("cv_vyrel", [cvVyrel] { cvVyrel->Shutdown(); });
  // 49. The screen-resolution handler on the core's event bus, in every configuration.
  RegisterClipScreenResHandler(clipService);
  // 50. The League of Legends rules and timeline events reach the hub in every configuration; its
  // poller is made when the application detector first sees the game, and stopped here.
  core::utils::league_of_legends::RegisterAutoclipEvents();
  stack->PushTimeout("league_of_legends", shutdown::kDefaultCallbackTimeout, [] { core::utils::league_of_legends::Stop(); });
  // 51. Headset mix requests from the hub, answered by the device's own script.
  auto chatmix = BuildChatmix(hubEvents, audioEndpoints);
  // 52. The audio mixer's status, which device support asks for refreshes (step 63): not running,
  // its three roles unrouted.
  auto murmelStatus = BuildMurmelStatus(audioEndpoints, chatmix, powerListener);
  // 53. Global device settings, migrated through the configuration migrations and written through
  // the device handler; its hook tasks are waited for at shutdown.
  auto globalDeviceSettings = std::make_shared<core::models::global_device_settings::globalDeviceSettingsService>(
      migrations, core::device::DeviceHandlerInstance());
  stack->PushTimeout("global device settings hooks", shutdown::kDefaultCallbackTimeout,
                     [globalDeviceSettings] { globalDeviceSettings->Shutdown(); });
  // 54. The hub's profiles client, also the process-wide service that adds the core's
  // configurations to the active profile.
  auto loadoutsClient = std::make_shared<core_module_ipc::tovaLoadoutsService>(hub);
  core_module_ipc::SetAddDrevonConfigToActiveLoadoutService(loadoutsClient);
  // 55. The profile bridge, which fills its profile cache from the hub now and follows profile,
  // configuration, global settings and status changes from here on.
  auto profileBridge = BuildProfileBridge(loadoutsClient, hubEvents, deviceModel, globalDeviceSettings);
  // 56. The battery levels devices report; a device entering its low state shows the overlay.
  auto batteryTracking = BuildBatteryTracking(config, deviceModel, lowBatteryOverlay);
  // 57. The status item's configuration menu; its triggers are set once devices connect (step 64).
  auto taskbarMenu = BuildTaskbarMenu(taskbar, batteryTracking, deviceModel, loadoutsClient);
  // 58. The sub-application actions: the audio mixer's readiness and mode, and the value changes
  // between the supported microphones, the active profile and the sub-applications.
  auto subAppActions = BuildSubAppActions(hubEvents, tovaSubApps, deviceModel, profileBridge.bridge);
  // 59. The game and custom EQ presets; start-up removes device copies of shipped presets.
  // Device events reach the service at step 61.
  auto eqPresets = BuildDeviceGameEqPresets();
  // The seventeen headset models over one EQ bridge to the presets, before devices connect.
  if (eqPresets) core::generic_device_settings::devices::headsets::InitializeWithDependencies(eqPresets);
  // 60. The hub's pre-connection notices; a completion notice still retrying stops at shutdown.
  auto preConnection = std::make_shared<core::utils::device_pre_connection::service>(hub);
  stack->PushTimeout("device pre-connection", shutdown::kDefaultCallbackTimeout, [preConnection] { preConnection->Shutdown(); });
  // 61. The device connector: device records, the current user's links and the hub's notices;
  // the device-event processor, whose "discordDevicesSend" requests reach the Discord report
  // (step 38); the process's poll jobs (stopped at shutdown) and the firmware updates, whose
  // flags the connector marks while the library reports progress.
  core::models::device::DeviceJobExecutor::Services jobServices;
  jobServices.config = config;
  auto deviceJobs = std::make_shared<core::models::device::DeviceJobExecutor>(std::move(jobServices));
  core::models::device::SetProcessJobExecutor(deviceJobs);
  stack->Push("device jobs", [deviceJobs] { deviceJobs->Shutdown(); });
  core::models::device::FirmwareUpdates::Services updateServices;
  updateServices.records = deviceModel;
  updateServices.checks = firmwareChecks;
  updateServices.versions = versionUtils;
  updateServices.jobs = deviceJobs;
  updateServices.pushProgress = [](const std::string& status, std::uint64_t value) {
    return core::frontend::outgoing::OutgoingModel().FirmwareUpdateProgress(status, value);
  };
  auto firmwareUpdates = std::make_shared<core::models::device::FirmwareUpdates>(std::move(updateServices));
  core::models::device::SetProcessFirmwareUpdates(firmwareUpdates);
  // Every connecting device goes through the older lighting sync's settings, whose operations
  // exist from here on (its analytics start at step 81).
  auto glimSyncV1 = BuildGlimSyncV1(deviceModel, analytics);
  // Its switches, the companion applications and the foreground title are what the command
  // bindings' app toggle and macro recording reach.
  BindCommandBindingInterfaces(glimSyncV1);
  auto devices = BuildDeviceConnector(deviceModel, hub, analytics, globalDeviceSettings, preConnection,
                                      profileBridge.statusUpdates, deviceJobs, firmwareUpdates,
                                      std::make_shared<GlimSyncForConnector>(glimSyncV1),
                                      {.chatmix = chatmix,
                                       .wireless = wirelessStatus,
                                       .battery = batteryTracking,
                                       .loadouts = loadoutsClient,
                                       .discord = foregroundApplications.discord,
                                       .taskbarMenu = TaskbarMenuForDeviceEvents(taskbarMenu),
                                       .eqPresets = eqPresets,
                                       // New onboard macros a device reports go to the configurations.
                                       .onboardMacros = ConfigurationOnboardMacros(),
                                       .subAppActions = SubAppActionsForDeviceEvents(subAppActions)});
  if (!devices) panicprotection::RaiseStartupFailure(std::runtime_error(devices.error().Text()));
  // Its device-event loops stop at shutdown, releasing a device script that waits on one.
  stack->Push("device events", [connector = devices->connector] { connector->ShutdownDeviceEvents(); });
  // 62. Mouse tracking over the movement source of the mice's event nodes (the simulated devices
  // when KVE_HID_SIM_FILE names a device file), open only while a measurement runs; its progress
  // and result reach the desktop client.
  auto mouseTracking = std::make_shared<core::models::mouse_tracking::mouseTrackingService>(
      std::make_shared<core::models::mouse_tracking::mouseTrackerLib>(),
      std::make_shared<core::frontend::outgoing::OutgoingModel>());
  // 63. Device support over the device library (the simulated back end when KVE_HID_SIM_FILE
  // names a device file): the installation's device files and support Lisp, the connection
  // filter, the device listener and the driver. The listener puts fired bindings on the
  // process-wide command-binding queue, which nothing reads until the command-binding executor
  // exists (step 72); a full queue makes the library's binding callback wait.
  InstallDriverBridge(config, core::utils::commandbindings::CommandBindingChannel());
  support::ServiceFields deviceSupportFields;
  deviceSupportFields.deviceConnector = devices->connector;
  deviceSupportFields.driver = device_driver::TheRealDriver();
  deviceSupportFields.mmDeviceInfoService = audioEndpoints;
  deviceSupportFields.murmelStatusService = murmelStatus;
  deviceSupportFields.subAppActionsV2Service = SubAppActionsForDeviceSupport(subAppActions);
  deviceSupportFields.preConnectFinishedCb = [preConnection] { preConnection->PreConnectFinishedCallback(); };
  // The records device files read: layouts, device records, configurations and the current user.
  InstallDeviceSupportViews();
  deviceSupportFields.deviceRecords = DatabaseDeviceRecords();
  auto deviceSupport = std::make_shared<support::DeviceSupportService>(std::move(deviceSupportFields));
  deviceSupport->SetProductIdCache(&core::game_events::connected_device_mapping::Cache);
  support::SetService(deviceSupport);
  // The configuration model's device support, device records and analytics: its events reach the
  // hub with their JSON property values as they are.
  LinkConfigurationModel(deviceSupport, devices->analytics, std::make_shared<DeviceRecordsOverModel>(deviceModel));
  // 64. Devices connect from here on: the connector's initialisation opens device support. A
  // device or support file that cannot be loaded is raised here and ends the process. Then the
  // taskbar menu follows connections and configuration changes, and takes its clicks.
  panicprotection::CallWithPanicProtection(
      [&devices] {
        if (auto st = devices->connector->Initialize(); !st) base::LogError("Failed to init device connector %v", st.error());
      },
      "Device connector initialization", true);
  ConnectTaskbarMenu(taskbarMenu, *devices->connector, *taskbar);
  // 65. The power task, over the process's driver.
  powerManager->StartHandlingPowerCallbacks(core::device::driver::TheRealDriver());
  // The core's one scheduler, whose jobs run under the core's panic protection: the
  // post-installation report (step 70) and the analytics heartbeat (step 88). It stops its jobs
  // when the services phase ends.
  static panicprotection::CrashRecovery crashRecovery;
  auto coreScheduler = std::make_shared<scheduler::Scheduler>(crashRecovery);
  // 66. The presets service turns the core's presets into configurations of the user's devices
  // and adds deployed ones to the hub's active profile; the profiles updater reports each
  // connected device's configuration to the hub, after which the profile bridge reads the
  // profiles again.
  auto loadoutPresets = std::make_shared<core::models::loadout_presets::loadoutPresetsService>();
  loadoutPresets->ConfigurationService = core::models::configuration::Instance();
  loadoutPresets->UserService = core::models::user::Service();
  loadoutPresets->DeviceService = deviceModel;
  loadoutPresets->DeviceHandler = core::device::DeviceHandlerInstance();
  loadoutPresets->TovaLoadoutAPI = loadoutsClient;
  WireLoadoutsUpdater(stack, *devices->connector, loadoutsClient, deviceModel, loadoutPresets, profileBridge.bridge);
  // 67. With the gate open, the clip service's screen-notice bindings, after the profiles.
  InitializeClipVyrel(*config, clipService);
  // 68. Every configuration of the current user's devices is brought to its device's newest
  // schema, stored as any update is (onboard slots rewritten). The core cannot run without a
  // current user: that failure is raised.
  auto currentUser = core::models::user::Service()->GetCurrent();
  if (!currentUser) panicprotection::RaiseStartupFailure(std::runtime_error(currentUser.error().Text()));
  if (auto st = core::models::configuration::Instance()->UpdateAllConfigurations(currentUser->Id); !st) {
    base::LogCritical("Error during UpdateAllConfigurations: %s", st.error());
  }
  // 69. The account sync: its queue of 50 served by "Sync Monitor", the process-wide
  // synchroniser that the log-in handler (step 31) and newly linked devices queue through, and
  // the "account device watcher" that shows the connected devices again after each sync. The
  // sync task stops before the database closes; a request still queued then is lost.
  namespace account = core::cloud::models::account;
  account::Services accountServices;
  accountServices.accountUrl = [config] {
    return core::cloud_environment::GetEnvironmentModel(AccountEnvironmentConfig(config)).AccountUploadUrl;
  };
  accountServices.pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>();
  accountServices.devices = std::make_shared<DeviceRecordsOverModel>(deviceModel);
  accountServices.deviceSupport = deviceSupport;
  auto accountSync = std::make_shared<account::AccountSynchronizerStruct>(std::move(accountServices));
  accountSync->Start();
  account::SetSynchronizer(accountSync);
  core::models::user_device::Installed().configSync.Set(std::make_shared<AccountSyncOfLinkedDevices>());
  base::Task accountWatcher = account::account_device_watcher::Start(accountSync->WatcherQueue());
  stack->Push("account sync", [accountSync] { accountSync->Shutdown(); });
  // 70. The installation report, 15 s from now and then every 24 hours, on the core's scheduler.
  appMetadata->SchedulePostInstallationInfo(coreScheduler);
  // 71. The status icon, not recording, titled with the window title.
  ShowTaskbarIdle(*taskbar);
  // 72. The command-binding executor, after the profiles updater: the stored deploy commands are
  // renamed after their devices and configurations, then its loop takes the command-binding queue
  // that the listener, the hub relay and on-deploy commands fill. Its shutdown closes the queue;
  // later puts are dropped.
  namespace binding_execution = core::utils::commandbindings::binding_execution;
  // Text macros put their text on this session's clipboard (wl-copy, xclip, else memory).
  binding_execution::Installed().setClipboardText.Bind(
      [clipboard = core::utils::Clipboard()](const std::string& text) { return clipboard->SetClipboardText(text); });
  auto commandExecutor = binding_execution::Initialize(
      CommandBindingServices(*config, deviceModel, loadoutsClient, glimsync_executor::NewRequestService(*distributor)));
  stack->PushTimeout("binding_execution", shutdown::kDefaultCallbackTimeout, [commandExecutor] { commandExecutor->Shutdown(); });
  // 73. The shortcut executor's loop.
  shortcuts->Start();
  // 74. The game-state integration files of the installed Steam games, found through the core's
  // hub service (step 34), removed and written afresh naming the hub's public game-event address;
  // removed again at shutdown.
  auto gameEndpoints = std::make_shared<core::utils::game_integration_endpoints::gameIntegrationEndpoints>(
      hubService, [config] { return config->TovaVyrelServerAddress(); });
  panicprotection::CallWithPanicProtection([gameEndpoints] { gameEndpoints->setupEndpoints(); }, "game endpoint setup", false);
  stack->Push("endpoints", [gameEndpoints] { gameEndpoints->CleanupEndpoints(); });
  // 75. Loadout detection: the hub's profile switches deploy the profiles' configurations.
  StartLoadoutDetection(deviceModel, loadoutsClient, tovaSettings);
  // 76. The foreground application detector's job "appNameChannelJob": debounce 0, a new path
  // queue; a game coming to the front rewrites its file through the endpoints of step 74.
  foregroundApplications.detector->SetGameStateEndpoints(gameEndpoints);
  StartApplicationDetection(*foregroundApplications.detector);
  // 77. Application detection is ready: the launcher's paths are queued and handled from here on.
  foregroundApplications.detector->SetDetectionEnabled(true);
  // The applications model over the copy of the hub's settings (step 13): the database loads and
  // relinks configurations' applications through it.
  core::db::SetApplicationModel(core::models::application::StoreView());
  core::models::application::Instance()->Initialize(ApplicationsHubSettings(tovaSettings), eventing::ProcessEventManager());
  // 78. Connected devices run their shutdown code on the way out once image sync has stopped ...
  stack->Push("devices", [deviceSupport] { deviceSupport->ShutdownDevices(); });
  // 79. Image sync, started; "image_sync" stops it.
  StartImageSync(stack);
  // 80. ... and once before, while image sync may still be writing to them.
  stack->Push("devices", [deviceSupport] { deviceSupport->ShutdownDevices(); });
  // 81. The older lighting sync's analytics. Its shutdown is pushed before the frame executor's,
  // so it runs after it: the stop hands every device back to its own configuration.
  glimSyncV1->Initialize();
  stack->Push("glim_sync", [glimSyncV1] {
    if (auto st = glimSyncV1->ShutdownGlimSync(); !st) base::LogError("issue shutting down glim sync: %v", st.error());
  });
  // 82. Requests to the core's own children, with the core API key, and the lighting-service
  // client over them. At shutdown every device writer stops, each device unlocked and given its
  // configuration back.
  static certificate::TLSCertificateUtils certificates;
  auto subAppsIpc = std::make_shared<sub_apps_ipc::Service>(**subApps, certificates, config->CoreApiKey());
  auto glimClient = std::make_shared<core::glim::service>(subAppsIpc);
  stack->Push("GlimSync V2 Executor", [glimSyncExecutor] { glimSyncExecutor->Shutdown(); });
  // 83. The system's pointer settings back to their defaults, when the core configuration asks
  // for it; the device library answers through the driver started at step 64.
  if (config->OverrideWindowsCPISettingsEnabled()) {
    base::LogDebug("Overriding Windows settings for CPI");
    if (auto st = core::models::system_device_settings::SetMousSettings(core::models::system_device_settings::kDefaultMouseSettings);
        !st) {
      base::LogError("Error changing Windows CPI value to default: %s", st.error());
    }
  }
  // 84. The companion applications: one task per app, every app marked launched started; the
  // "appLaunch" callback ends them at shutdown.
  InitCompanionApps(stack, config, hub, analytics);
  // 85. With the gate open, the clip library refresh with the folder scan.
  RefreshClipLibrary(*config, clipService);
  // 86. A start-up leaves no start-up location behind from an earlier run.
  if (auto settings = core::db::NewKeyValueTable("application_settings")) {
    if (auto st = (*settings)->SetStringValue("onStartupLocation", ""); !st) {
      base::LogError("saving onStartupLocation: %v", st.error());
    }
  }

  // Health, analytics, UI API and sub-applications.
  // 87. The hub health monitor, in every environment: a core whose hub stops answering stops too.
  auto monitor = health_check::NewMonitorService(config->TovaServerAddress(), config->TovaTlsCertText(),
                                                 [stack] { stack->Shutdown("health monitor"); });
  monitor->Start();
  // 88. The daily analytics heartbeat, on the core's scheduler.
  StartAnalyticsHeartbeat(coreScheduler, analytics, deviceModel, versionUtils);
  // 89. The promotions content source, which the clip routes serve even with the clip service off.
  BuildReelmarkPromos(config);
  // 90. The future-devices flag (its list empty) and EQ auto-flatten, initialised: it reads the
  // hub setting "autoFlattenEQEnabled", so the settings fetch of step 13 is waited for first.
  settingsFetch.Join();
  auto autoFlatten = BuildAutoFlatten(loadoutsClient, hubEvents, deviceModel, devices->connector, eqPresets, profileBridge.bridge,
                                      tovaSettings, config, tovaSubApps);
  // 91. The UI API's handler objects; each route table joins as its handlers are built.
  core::frontend::DrevonAPI drevonApi;
  // The hub's forwarded game events, bindings and handler texts (on the dispatcher of step 30).
  drevonApi.tables.push_back([](core::frontend::web::Server& s) {
    core::frontend::vyrel_internal::RegisterVyrelInternalRoutes(s, core::frontend::vyrel_internal::DatabaseRouteServices());
  });
  // The older lighting sync's settings.
  drevonApi.tables.push_back(
      [glimSyncV1](core::frontend::web::Server& s) { core::frontend::glim_sync_routes::RegisterRoutes(s, glimSyncV1); });
  // The database reset, only with admin APIs enabled.
  drevonApi.gated.push_back({core::frontend::RouteGate::kAdmin, core::frontend::admin_routes::RegisterAdminRoutes});
  // Device records, their flags and their re-announcements to the hub (through the notices the
  // device connector installed at step 61).
  drevonApi.tables.push_back([routes = core::frontend::device_routes::ProcessServices(
                                  deviceModel, core::models::user_device::Installed().deviceConnectionHandler.Get(),
                                  device_driver::TheRealDriver())](core::frontend::web::Server& s) {
    core::frontend::device_routes::RegisterRoutes(s, routes);
  });
  // Raw device commands and device functions, the lighting pause through the run loop.
  drevonApi.tables.push_back([routes = core::frontend::device_command_routes::ProcessServices(
                                  deviceModel, core::device::DeviceHandlerInstance())](core::frontend::web::Server& s) {
    core::frontend::device_command_routes::RegisterRoutes(s, routes);
  });
  // Global device settings and the generic device settings of profiles.
  drevonApi.tables.push_back([routes = core::frontend::device_settings_routes::ProcessServices(
                                  deviceModel, globalDeviceSettings, profileBridge.bridge)](core::frontend::web::Server& s) {
    core::frontend::device_settings_routes::RegisterRoutes(s, routes);
  });
  // Audio-endpoint features, the OEM check, the bindable sub-application actions (step 58), the
  // EQ presets (step 59) and the wireless statuses (step 17).
  drevonApi.tables.push_back([audioEndpoints, subAppActions, eqPresets, wirelessStatus](core::frontend::web::Server& s) {
    namespace bound = core::frontend::bound_service_routes;
    bound::RegisterRoutes(
        s, {.getDeviceFeaturesForAllDevices = [audioEndpoints] { return audioEndpoints->GetDeviceFeaturesForAllDevices(); },
            .isMSISupportedCHID = [] { return core::utils::oem_detection::OEMDetector()->IsMSISupportedCHID(); },
            .subAppActions = bound::SubAppActionsOver(subAppActions),
            .eqPresets = bound::EqPresetsOver(eqPresets),
            .wireless = bound::WirelessOver(wirelessStatus)});
  });
  // EQ flattening (step 90), mouse tracking (step 62) and the system mouse settings through the
  // driver's user-client layer.
  drevonApi.tables.push_back([handlers = core::frontend::eq_mouse_routes::Handlers{
                                  .autoFlatten = core::frontend::eq_mouse_routes::AutoFlattenOver(autoFlatten),
                                  .mouseTracking = core::frontend::eq_mouse_routes::MouseTrackingOver(mouseTracking),
                                  .systemMouse = core::frontend::eq_mouse_routes::SystemMouseOver(device_driver::TheRealDriver())}](
                                 core::frontend::web::Server& s) { core::frontend::eq_mouse_routes::RegisterRoutes(s, handlers); });
  // Connecting and disconnecting stored devices and listing them, only with admin APIs enabled.
  drevonApi.gated.push_back({core::frontend::RouteGate::kAdmin,
                             [handler = core::frontend::admin_routes::ProcessAdminHandler(devices->connector, deviceModel)](
                                 core::frontend::web::Server& s) {
                               core::frontend::admin_routes::RegisterAdminDeviceRoutes(s, handler);
                             }});
  // The configuration editor, the profile copy and the macro editor: every change queues its
  // cloud sync (step 69), and a deploy writes the active profile through the client of step 54.
  drevonApi.tables.push_back([routes = core::frontend::configuration_handlers::ProcessServices(
                                  std::make_shared<DeviceRecordsOverModel>(deviceModel))](core::frontend::web::Server& s) {
    core::frontend::configuration_handlers::RegisterRoutes(s, routes);
  });
  drevonApi.tables.push_back([routes = core::frontend::macro_handlers::ProcessServices(
                                  std::make_shared<DeviceRecordsOverModel>(deviceModel))](core::frontend::web::Server& s) {
    core::frontend::macro_handlers::RegisterRoutes(s, routes);
  });
  // The stored commands that bindings fire, hiding a device and the client's sync requests.
  drevonApi.tables.push_back([routes = core::frontend::command_sync_routes::ProcessServices()](
                                 core::frontend::web::Server& s) { core::frontend::command_sync_routes::RegisterRoutes(s, routes); });
  // Simulated device models, in every build.
  drevonApi.tables.push_back([routes = core::frontend::virtual_device_routes::ProcessServices(devices->connector)](
                                 core::frontend::web::Server& s) {
    core::frontend::virtual_device_routes::RegisterRoutes(s, routes);
  });
  // Applications and their configuration bindings, the launcher's foreground path (to the
  // detector of step 76), the application information, and the keyboard region and layout.
  drevonApi.tables.push_back([handlers = core::frontend::application_routes::ProcessHandlers(
                                  foregroundApplications.detector, appMetadata)](core::frontend::web::Server& s) {
    core::frontend::application_routes::RegisterRoutes(s, handlers);
  });
  // The companion applications (the launcher of step 84) and a device's companion software.
  drevonApi.tables.push_back([handlers = core::frontend::companion_app_routes::ProcessHandlers(deviceModel)](
                                 core::frontend::web::Server& s) { core::frontend::companion_app_routes::RegisterRoutes(s, handlers); });
  // The game library over the scanner of step 35 (the hub's featured-games scan among it), the
  // presets of step 66 and image sync; adding every featured game with admin APIs only, the
  // device-adding test outside production or in a pre-release build.
  drevonApi.tables.push_back([handlers = core::frontend::library_routes::ProcessHandlers(libraryScanner, loadoutPresets,
                                                                                          deviceModel)](
                                 core::frontend::web::Server& s) { core::frontend::library_routes::RegisterRoutes(s, handlers); });
  auto libraryAdmin = core::frontend::library_routes::ProcessAdminHandler(deviceModel);
  drevonApi.gated.push_back({core::frontend::RouteGate::kAdmin, [libraryAdmin](core::frontend::web::Server& s) {
                               core::frontend::library_routes::RegisterAdminRoutes(s, libraryAdmin);
                             }});
  drevonApi.gated.push_back({core::frontend::RouteGate::kTest, [libraryAdmin](core::frontend::web::Server& s) {
                               core::frontend::library_routes::RegisterTestRoutes(s, libraryAdmin);
                             }});
  // The settings pages, the client's analytics events (the package-level tracker of step 6) and
  // the Spotify flag.
  drevonApi.tables.push_back([services = core::frontend::settings_routes::ProcessServices(
                                  [](const core::utils::analytics::Event& e) {
                                    return core::utils::analytics::Track(e.Event, e.UserID, e.Properties);
                                  })](
                                 core::frontend::web::Server& s) { core::frontend::settings_routes::RegisterRoutes(s, services); });
  // The clip service's routes, only where the clip feature is supported: the record of step 39
  // and the promotions content source of step 89.
  drevonApi.gated.push_back(
      {core::frontend::RouteGate::kReelmark,
       [handler = core::frontend::reelmark_routes::ReelmarkHandler{clipService, core::reelmark::promos::ProcessContentSource()}](
           core::frontend::web::Server& s) {
         core::frontend::reelmark_routes::RegisterRoutes(
             s, handler, [](const std::string& event, const std::string& userId, std::map<std::string, nlohmann::json> properties) {
               return core::models::reelmark::reelmark_analytics::Track(event, userId, std::move(properties));
             });
       }});
  drevonApi.eventing = event_distribution::EventingHandler(distributor);
  // The lighting service's frame stream and its redeploy request.
  drevonApi.tables.push_back([handler = std::make_shared<glimsync_executor::GlimSyncV2Handler>(glimSyncExecutor)](
                                 core::frontend::web::Server& s) { glimsync_executor::RegisterGlimSyncV2Routes(s, handler); });
  drevonApi.tables.push_back([subApps = *subApps, distributor, glimClient](core::frontend::web::Server& s) {
    core::frontend::sub_apps_routes::RegisterRoutes(
        s, {.SubApps = subApps,
            .Push = [](std::string_view event, const base::JsonAny& data) {
              core::frontend::outgoing::PushServer()->sendMessage(event, data);
            },
            .Distributor = distributor,
            .Glim = glimClient});
  });

  // 92. The "core main API" task; re-raise on: a failure of the UI API ends the process.
  base::WaitGroup tasks;
  tasks.Add();
  base::Task mainApi = panicprotection::CallWithPanicProtectionInNewTask(
      [api, &tasks, &drevonApi, &tls] {
        api->Routes(drevonApi, tls->Config);
        tasks.Done();
      },
      "core main API", true);
  // 93. The children stop first of all: the lighting service gets EVENT_SHUTDOWN and 2 s.
  stack->PushTimeout("sub_apps", std::chrono::milliseconds(2250), [subApps = *subApps] { subApps->ShutdownSubApplications(); });
  // 94. The lighting service starts once the UI API it registers with is being served.
  tasks.Add();
  base::Task hostSubApps = panicprotection::CallWithPanicProtectionInNewTask(
      [subApps = *subApps, &tasks] {
        (void)subApps->AutoStartSubApplications();
        tasks.Done();
      },
      "tova host sub application", false);

  // 95. The ready watchdog, in production or with a hub address.
  std::unique_ptr<health_check::ReadyWatchdog> watchdog;
  if (config->IsProductionEnv() || !config->TovaServerAddress().empty()) {
    watchdog = std::make_unique<health_check::ReadyWatchdog>(health_check::ReadyWatchdog::Options{
        .CoreAddress = config->EncryptedServerAddress(),
        .CoreCertText = tls->CertText,
        .CoreApiKey = config->CoreApiKey(),
        .Hub = (*registration)->Api(),
        .OnGiveUp = [stack] { stack->Shutdown("drevon and glim did not start in a reasonable time"); },
    });
    watchdog->Start();
  }

  // 96. Wait for the counted tasks, then return to main.
  tasks.Wait();
  // The monitor, the watchdog and the parent watch keep running until the process ends: main now waits for the
  // shutdown stack, and the process ends without destroying them.
  (void)monitor.release();
  (void)watchdog.release();
  (void)parentWatch.release();
  mainApi.Join();
  hostSubApps.Join();
}

}  // namespace orvane
