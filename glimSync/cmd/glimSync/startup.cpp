#include "glimSync/cmd/glimSync/startup.h"

#include <atomic>
#include <optional>
#include <stdexcept>

#include "glimSync/actuation/actuation.h"
#include "glimSync/audiovisualizer/audiovisualizer.h"
#include "glimSync/audiovisualizer/multimedia_devices/multimedia_devices.h"
#include "glimSync/cmd/glimSync/preview_wiring.h"
#include "glimSync/buffer/buffer.h"
#include "glimSync/config/config.h"
#include "glimSync/config_migration/config_migration.h"
#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/configuration_adapter/configuration_adapter.h"
#include "glimSync/current_config_manager/current_config_manager.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/coordinate_plane_configs/coordinate_plane_configs.h"
#include "glimSync/db/device_coordinate_adjustments/device_coordinate_adjustments.h"
#include "glimSync/db/device_coordinate_plane_assignments/device_coordinate_plane_assignments.h"
#include "glimSync/db/image_sync_gifs/image_sync_gifs.h"
#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/derador_time/derador_time.h"
#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"
#include "glimSync/devices/devices.h"
#include "glimSync/effect_service/effect_service.h"
#include "glimSync/image_sync/image_sync.h"
#include "glimSync/layers/layers.h"
#include "glimSync/loadout_presets/loadout_presets.h"
#include "glimSync/publicapi/event_distribution/event_distribution.h"
#include "glimSync/publicapi/analytics_handler/analytics_handler.h"
#include "glimSync/publicapi/config_handler/config_handler.h"
#include "glimSync/publicapi/devices_handler/devices_handler.h"
#include "glimSync/publicapi/loadout_presets_handler/loadout_presets_handler.h"
#include "glimSync/publicapi/multimedia_devices_handler/multimedia_devices_handler.h"
#include "glimSync/publicapi/preset_handler/preset_handler.h"
#include "glimSync/publicapi/settings_handler/settings_handler.h"
#include "glimSync/publicapi/publicapi.h"
#include "glimSync/publicapi/server.h"
#include "glimSync/reflect/reflect.h"
#include "glimSync/websocket_events/websocket_events.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/database.h"
#include "glimSync/db/loadout_presets/loadout_presets.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/error_reports/error_reports.h"
#include "glimSync/logger/logger.h"
#include "glimSync/setting/setting.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "glimSync/utils/analytics/analytics.h"
#include "glimSync/utils/data_migration/data_migration.h"
#include "glimSync/utils/localization/localization.h"
#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/guard.h"
#include "lib/web/router.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/event_manager.h"
#include "shared/glim/derador/phase.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/power_events/power_events.h"
#include "shared/scheduler/scheduler.h"
#include "shared/sub_app_process/parent_watch.h"

namespace glimSync::cmd {

namespace {

// Written once when the store opens (step 5), read by the exit action from whatever task ends
// the process.
std::atomic<std::shared_ptr<db::Database>> gDatabase;

struct LocalizationIpc final : utils::localization::localizationIpc {
  std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  base::Result<nlohmann::json> GetTovaLocalization() override { return ipc->GetTovaLocalization(); }
};

// The renderer as the device service and the socket handlers see it.
struct RendererZones final : devices::deradorZoneService {
  std::shared_ptr<derador_rendering::deradorService> renderer;
  base::Status UpdateZonesAndRegistrations(devices::ZoneIds removed, std::span<const devices::CacheGlimSyncZone> zones) override {
    return renderer->UpdateZonesAndRegistrations(removed, zones);
  }
};

// The standard renderer draws the connected devices' zones.
// The renderer renders for the frames the frame output sends.
struct FrameTimes final : derador_rendering::frameSchedule {
  std::shared_ptr<buffer::realBufferService> frames;
  std::optional<base::Clock::TimePoint> NextFrameAfter(base::Clock::TimePoint after) override {
    return frames->NextFrameAfter(after);
  }
  void OnScheduleChanged(std::function<void()> changed) override { frames->OnScheduleChanged(std::move(changed)); }
};

struct ConnectedZones final : derador_rendering::deradorZoneCache {
  std::shared_ptr<devices::active_device_cache::activeDeviceCache> cache;
  base::Result<std::vector<devices::CacheGlimSyncZone>> GetZonesSliceByIDs(derador_rendering::ZoneIds ids) override {
    return cache->GetZonesSliceByIDs(ids);
  }
};

struct Whitelist final : devices::configurationService {
  std::shared_ptr<config::ConfigI> cfg;
  bool OnlyAllowWhitelistedDevices() override { return cfg->OnlyAllowWhitelistedDevices(); }
};

struct DeviceNotifications final : websocket_events::deviceService {
  std::shared_ptr<devices::externalDeviceNotificationService> devices;
  base::Status OnDeviceConnected(const module_ipc::DeviceConnectionData& d) override { return devices->OnDeviceConnected(d); }
  base::Status OnDeviceDisconnected(const module_ipc::DeviceDisconnectionData& d) override {
    return devices->OnDeviceDisconnected(d);
  }
  void OnDeviceWirelessConnectionStatusChanged(const eventing::WirelessDevConnStatusData& d) override {
    devices->OnDeviceWirelessConnectionStatusChanged(d);
  }
};

// The configuration operations' views of the store, the tables and the adapter.
struct ConfigReads final : publicapi::config_handler::AllDevicesCache,
                           publicapi::config_handler::ConfigDbService,
                           publicapi::config_handler::ConfigAdapter {
  std::shared_ptr<db::all_devices::service> allDevices;
  std::shared_ptr<db::configs::service> configs;
  std::shared_ptr<configuration_adapter::service> adapter;
  base::Result<std::vector<std::string>> GetAllZoneIds() override { return allDevices->GetAllZoneIds(); }
  base::Result<std::vector<glim::types::configuration_types::GlimSyncConfiguration>> GetActiveConfigs() override {
    return configs->GetActiveConfigs();
  }
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> GetConfigById(const std::string& id, bool hidden,
                                                                                       bool deleted) override {
    return configs->GetConfigById(id, hidden, deleted);
  }
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> GetCurrentConfig() override {
    return configs->GetCurrentConfig();
  }
  base::Result<std::string> GetCurrentConfigId() override { return configs->GetCurrentConfigId(); }
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> GetDefaultConfigData() override {
    return configs->GetDefaultConfigData();
  }
  base::Result<std::string> GetNextConfigIdThatIsNotThisId(const std::string& id) override {
    return configs->GetNextConfigIdThatIsNotThisId(id);
  }
  std::pair<glim::types::configuration_types::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const glim::types::configuration_types::GlimSyncConfiguration& config, std::span<const std::string> zoneIds) override {
    return adapter->GetFrontendConfigDataFromConfig(config, zoneIds);
  }
};

// The menu's view of the hub's translations.
struct MenuLocalization final : utils::taskbar_config_menu::localizationService {
  std::shared_ptr<utils::localization::service> localization;
  base::Result<std::string> GetLocalizedText(const std::string& key) override { return localization->GetLocalizedText(key); }
  void RegisterLocaleChangedCallback(std::function<void()> fn) override {
    localization->RegisterLocaleChangedCallback(std::move(fn));
  }
};

// Devices that come and go refresh the menu.
struct DeviceMenu final : devices::taskbarMenuService {
  std::shared_ptr<utils::taskbar_config_menu::service> menu;
  void Update() override { menu->Update(); }
};

// The editing operations' views of the mutator, the core and the renderer; also the renderer as
// the current configuration manager sees it.
struct ConfigEdits final : publicapi::config_handler::ConfigMutator,
                           publicapi::config_handler::IPCNotifier,
                           publicapi::config_handler::DeradorRendering,
                           publicapi::loadout_presets_handler::IPCNotifier,
                           current_config_manager::deradorRenderingService {
  std::shared_ptr<configuration_mutator::publicService> mutator;
  std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  std::shared_ptr<derador_rendering::deradorService> renderer;
  base::Status ApplyConfigurationUpdateToConfiguration(glim::types::configuration_types::GlimSyncConfiguration& config,
                                                       const glim::types::configuration_types::ConfigurationUpdateData& update,
                                                       const glim::types::configuration_types::ConfigApplicationMode& mode,
                                                       const glim::types::configuration_types::SelectionInfo& selection,
                                                       bool overrideSpecific) override {
    return mutator->ApplyConfigurationUpdateToConfiguration(config, update, mode, selection, overrideSpecific);
  }
  base::Status ApplyMetadataUpdateToConfiguration(glim::types::configuration_types::GlimSyncConfiguration& config,
                                                  const glim::types::configuration_types::ConfigurationMetadataUpdateData& update) override {
    return mutator->ApplyMetadataUpdateToConfiguration(config, update);
  }
  base::Status UpdateIdleTimeoutInConfiguration(glim::types::configuration_types::GlimSyncConfiguration& config,
                                                int64_t idleTimeMs) override {
    return mutator->UpdateIdleTimeoutInConfiguration(config, idleTimeMs);
  }
  std::pair<glim::types::configuration_types::GlimSyncConfiguration, base::Status> CreateConfig(
      const std::string& name, const glim::types::configuration_types::GlimSyncConfiguration& source) override {
    return mutator->CreateConfig(name, source);
  }
  base::Status DeleteConfig(const std::string& id) override { return mutator->DeleteConfig(id); }
  base::Status SendConfigRenamed(const std::string& id) override { return ipc->SendConfigRenamed(id); }
  base::Status SendConfigCreated(const std::string& id) override { return ipc->SendConfigCreated(id); }
  base::Status SendConfigDeleted(const std::string& id) override { return ipc->SendConfigDeleted(id); }
  base::Status RenderConfiguration(const glim::types::configuration_types::GlimSyncConfiguration& config) override {
    auto rendered = renderer->RenderConfiguration(config);
    if (!rendered) return base::Fail(rendered.error());
    return {};
  }
};

// The standard screen-reactive effect as the mutator sees it: the default sampling areas.
struct ReflectDefaults final : configuration_mutator::reflectService {
  std::shared_ptr<reflect::service> effect;
  std::map<glim::types::rendering_service_types::SamplingArea, std::vector<std::string>> GetDefaultSamplingAreaMap(
      std::span<const glim::types::device_service_types::CacheGlimSyncZone> zones) override {
    return effect->GetDefaultSamplingAreaMap(zones);
  }
};

// The manual switch as the API's handlers see it.
struct ManualSwitch final : publicapi::config_handler::CurrentConfigManager,
                            publicapi::loadout_presets_handler::CurrentConfigManager {
  std::shared_ptr<current_config_manager::service> manager;
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) override {
    return manager->SetCurrentConfigById(id);
  }
};

// The loadout presets as their handler sees them, and the connected zones as they see them.
struct LoadoutPresets final : publicapi::loadout_presets_handler::LoadoutPresetsService, loadout_presets::activeDeviceCache {
  std::shared_ptr<loadout_presets::loadoutPresetsService> presets;
  std::shared_ptr<devices::active_device_cache::activeDeviceCache> devices;
  std::pair<loadouts::PresetListV1, base::Status> GetAllPresetsV1() override { return presets->GetAllPresetsV1(); }
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> CreateConfigFromLoadoutPresetV1(
      const std::string& id) override {
    return presets->CreateConfigFromLoadoutPresetV1(id);
  }
  base::Result<glim::types::configuration_types::GlimSyncConfiguration> CreateAndApplyConfigFromLoadoutPresetV1(
      const std::string& id) override {
    return presets->CreateAndApplyConfigFromLoadoutPresetV1(id);
  }
  std::vector<std::string> GetAllConnectedZoneIds() override { return devices->GetAllConnectedZoneIds(); }
};

struct EventStateIpc final : websocket_events::ipcModel {
  std::shared_ptr<utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  base::Status SetGlimSyncV2EventState(const std::string& type, bool enabled) override {
    return ipc->SetGlimSyncV2EventState(type, enabled);
  }
};

}  // namespace

void CloseDatabase() {
  if (auto db = gDatabase.load()) db->Close();
}

int Startup(int argc, const char* const* argv, const std::shared_ptr<shutdown::shutdownStack>& stack) {
  // 1. Configuration, which also fixes the API address.
  if (auto st = config::Init(argc, argv); !st) throw std::runtime_error(st.error().Text());
  std::shared_ptr<config::ConfigI> cfg = config::Get();
  // The certificate's RSA key is the slowest thing start-up makes: it is made on a task of its
  // own from here and taken at step 6, so it overlaps with steps 2-5. Nothing else changes
  // order; a failure before step 6 waits for the task as the stack unwinds.
  auto madeTls = std::make_shared<std::optional<base::Result<certificate::ServerTls>>>();
  base::Task makingTls = base::StartTask("glimSync certificate", [madeTls] { *madeTls = certificate::TlsServerConfig(); });
  // 2. The inter-process client cache starts empty.
  module_ipc::InitClientCache();
  // 3. Outgoing calls, then the hub API client (an address that is no URL stops start-up).
  auto ipc = std::make_shared<utils::glimsync_module_ipc::glimSyncModuleIPC>(cfg);
  auto hubApi = utils::glimsync_module_ipc::tova_api::NewTovaAPIService(cfg->TovaServerAddress(), cfg->TovaTlsCertText(),
                                                                        cfg->TovaApiAuthToken());
  if (!hubApi) throw std::runtime_error(hubApi.error().Text());
  // 4. The analytics tracker, whose events carry the app name "glim"; error reports and the log:
  // from here on lines pass the configured filters, and every ERROR or CRITICAL line is offered
  // to the reports.
  auto analyticsTracker = std::make_shared<utils::analytics::service>(*hubApi, "glim");
  auto reports = error_reports::errorReports::NewService(*cfg, error_reports::NewUserService(*hubApi));
  if (!reports) throw std::runtime_error(reports.error().Text());
  logger::Init(cfg->DebugLoggingEnabled(), std::make_shared<error_reports::sentryLogger>(*reports));
  // 5. The store: made from the shipped schema on first start. Closed last of all by the stack,
  // and again by the exit action should the stack run out of time.
  auto opened = db::Database::Connect(cfg->DatabaseFile());
  if (!opened) throw std::runtime_error(opened.error().Text());
  std::shared_ptr<db::Database> database = *opened;
  gDatabase.store(database);
  stack->Push("database", [database] { database->Close(); });
  // 6. This process's certificate: the core learns it at registration, the API serves with it.
  makingTls.Join();
  base::Result<certificate::ServerTls> tls = std::move(**madeTls);
  if (!tls) throw std::runtime_error(base::Sprintf("error creating tls config: %s", tls.error()));
  const bool talkToCore = cfg->IsProductionEnv() || !cfg->DrevonServerAddress().empty();
  // 7. Registration with the core.
  if (talkToCore) {
    if (auto st = ipc->SendWebserverAddressToDrevon(tls->CertText); !st)
      base::LogCritical("Error sending server info to host process: %s", st.error());
  }
  // A lighting service whose core was killed outright ends at once, instead of dialling the dead
  // core for minutes and keeping the devices' frames to itself.
  std::unique_ptr<sub_app_process::ParentWatch> parentWatch;
  if (!cfg->DrevonServerAddress().empty()) {
    parentWatch = std::make_unique<sub_app_process::ParentWatch>([stack] { stack->Shutdown("parent process ended"); });
  }
  // 8. The hub's socket, with the hub token.
  std::shared_ptr<eventing::eventManager> hub;
  if (auto m = eventing::BuildEventManager(cfg->TovaWsEndpoint(), cfg->TovaTlsCertText(), cfg->TovaApiAuthToken(), true,
                                           [stack] { stack->Shutdown("tova event manager error"); });
      !m) {
    base::LogCritical("Error initializing tova event manager: %s", m.error());
  } else {
    hub = *m;
    if (auto st = hub->ConnectAndRun(); !st) base::LogCritical("Error connecting to tova websocket event server: %s", st.error());
  }
  stack->Push("tovaEventManager", [hub] {
    if (hub) hub->Shutdown();
  });
  // 9. The core's socket: no token, the core API key on the hand-shake. Built last, so it is
  // the process-wide event manager.
  std::shared_ptr<eventing::eventManager> core;
  eventing::ClientOptions coreOptions;
  coreOptions.bearerKey = cfg->CoreApiKey();
  if (auto m = eventing::BuildEventManager(cfg->DrevonWsEndpoint(), cfg->DrevonTlsCertText(), "", true,
                                           [stack] { stack->Shutdown("drevon event manager error"); }, coreOptions);
      !m) {
    base::LogCritical("Error initializing drevon event manager: %s", m.error());
  } else {
    core = *m;
    if (auto st = core->ConnectAndRun(); !st) base::LogCritical("Error connecting to drevon websocket event server: %s", st.error());
  }
  stack->Push("drevonEventManager", [core] {
    if (core) core->Shutdown();
  });
  // 10. App settings on the store.
  auto settings = setting::Service::NewService(setting::NewAppSettings(), setting::NewSettingsStorage(database));
  if (!settings) throw std::runtime_error(settings.error().Text());
  // 11. The configuration tables, the presets and the loadout presets.
  auto configs = std::make_shared<db::configs::service>(database);
  auto presets = std::make_shared<db::presets::service>(database);
  auto loadoutPresets = std::make_shared<db::loadout_presets::service>(database);
  // 12. Localization: the locale-change handler goes on the hub's socket, the only one that
  // carries EVENT_APP_SETTING_CHANGED.
  auto locIpc = std::make_shared<LocalizationIpc>();
  locIpc->ipc = ipc;
  auto localization = utils::localization::service::Initialize(locIpc, hub.get());

  // 13. The stored configurations reach the newest schema before anything reads them. One that
  // cannot be migrated is logged and kept as stored; a store that cannot be read stops start-up.
  auto migration = config_migration::service::NewService(configs);
  if (!migration) throw std::runtime_error(base::Sprintf("Error during GlimSync config migration: %s", migration.error()));
  if (auto st = (*migration)->MigrateAndSaveAllConfigs(); !st)
    throw std::runtime_error(base::Sprintf("Error during GlimSync config migration: %s", st.error()));
  // 14. The UI event distributor, running from here on.
  auto distributor = publicapi::event_distribution::GetOrCreate();
  // 15. Where devices sit, the stored devices and the connected ones.
  auto planeAssignments = db::device_coordinate_plane_assignments::NewService(database);
  auto planeConfigs = db::coordinate_plane_configs::NewService(database);
  auto adjustments = db::device_coordinate_adjustments::NewService(database);
  auto coordinates = std::make_shared<devices::coordinate_adjustment::service>(*planeAssignments, *planeConfigs, *adjustments);
  auto allDevices = std::make_shared<db::all_devices::service>(database, configs);
  auto activeDevices = std::make_shared<devices::active_device_cache::activeDeviceCache>(*allDevices, *coordinates, *distributor);
  // 16. The status-bar menu (clicks arrive on the hub's socket) and the configuration adapter.
  auto menuLocalization = std::make_shared<MenuLocalization>();
  menuLocalization->localization = localization;
  auto menu = utils::taskbar_config_menu::service::NewService(allDevices, configs, ipc, menuLocalization, hub.get());
  auto adapter = std::make_shared<configuration_adapter::service>(configs, allDevices);
  // 17. The standard colour layers and their merging; the audio endpoints' service, stopped by
  // the stack; both instances of the screen-reactive effect and of the audio visualiser (the
  // preview ones on the preview renderer's layers).
  auto standardLayers = layers::NewLayers();
  auto standardMerging = layers::NewLayerMerging(standardLayers);
  auto mmDevices = std::make_shared<audiovisualizer::multimedia_devices::platformMmDevicesService>();
  stack->Push("multimedia device service", [mmDevices] { mmDevices->Shutdown(); });
  auto previewLayers = layers::NewLayers();
  auto reflectEffect = std::make_shared<reflect::service>(ipc, standardLayers, effect_service::kModeStandard);
  auto previewReflect = std::make_shared<reflect::service>(nullptr, previewLayers, effect_service::kModePreview);
  auto audioVisualizer = std::make_shared<audiovisualizer::service>(
      std::make_shared<audiovisualizer::sampling::platformAudioSampleService>(
          std::chrono::duration_cast<std::chrono::milliseconds>(audiovisualizer::SampleInterval())),
      ipc, standardLayers,
      effect_service::kModeStandard);
  auto previewAudioVisualizer =
      std::make_shared<audiovisualizer::service>(nullptr, nullptr, previewLayers, effect_service::kModePreview);
  for (auto* e : {reflectEffect.get(), previewReflect.get()}) e->Initialize();
  for (auto* e : {audioVisualizer.get(), previewAudioVisualizer.get()}) e->Initialize();
  audioVisualizer->InitializeAppSettings(**settings);
  // 18. The daily heartbeat on the process scheduler, which owns its jobs and ends them when
  // start-up returns; without a heartbeat the service runs on.
  static panicprotection::CrashRecovery crashRecovery;
  scheduler::Scheduler processScheduler(crashRecovery);
  if (auto beat = utils::analytics::heartbeat::NewHeartbeat(
          &processScheduler, analyticsTracker, utils::analytics::SettingsOf(*settings), utils::analytics::AllDevicesOf(allDevices),
          utils::analytics::ConnectedDevicesOf(activeDevices), nullptr, utils::analytics::ConfigsOf(configs),
          utils::analytics::AdapterOf(adapter), utils::analytics::PresetsOf(presets), utils::analytics::DefaultSamplingAreas());
      !beat) {
    base::LogError("error creating analytics heartbeat: %v", beat.error());
  } else if (auto st = (*beat)->Start(); !st) {
    base::LogError("error starting analytics heartbeat: %v", st.error());
  }
  // 19. Reactive over base; the shared context; phase matrices; the real-time clock.
  standardMerging->SetPriorities({1, 0});
  auto context = std::make_shared<std::stop_source>();
  auto phases = glim::derador::NewBasePhaseMatrixService();
  auto tracker = std::shared_ptr<derador_time::Service>(derador_time::NewService(derador_time::NewRealClock()));
  // 20. The socket handlers, and the shutdown events of both parents.
  auto stateIpc = std::make_shared<EventStateIpc>();
  stateIpc->ipc = ipc;
  auto handlers = std::make_shared<websocket_events::service>(
      [stack] { stack->Shutdown("shutdown signal from parent process"); }, core, hub, stateIpc);
  handlers->RegisterSessionEvents();
  // 21. The animated image (over the GIF table) and the heat map: the standard instances drive
  // the live layers; the preview ones, on layers of their own, are kept for the preview renderer.
  auto gifs = db::image_sync_gifs::NewService(database);
  auto imageSync = std::make_shared<image_sync::service>(image_sync::NewGifStore(gifs), ipc, standardLayers,
                                                          effect_service::kModeStandard);
  auto previewImageSync = std::make_shared<image_sync::service>(image_sync::NewGifStore(gifs), nullptr, previewLayers,
                                                                 effect_service::kModePreview);
  imageSync->Initialize();
  previewImageSync->Initialize();
  auto actuationMap = std::make_shared<actuation::service>(standardLayers);
  auto previewActuationMap = std::make_shared<actuation::service>(previewLayers);
  // 22. The configuration mutator (the standard screen-reactive effect answers its default
  // areas), and the lock every edit or switch of the current configuration holds from reading
  // it to rendering it; the loadout presets, announced to the hub once.
  configuration_mutator::Collaborators mutatorDeps;
  mutatorDeps.configDbService = configs;
  mutatorDeps.allDevicesCache = allDevices;
  mutatorDeps.migrationService = *migration;
  mutatorDeps.taskbarMenuService = menu;
  auto reflectDefaults = std::make_shared<ReflectDefaults>();
  reflectDefaults->effect = reflectEffect;
  mutatorDeps.reflectService = reflectDefaults;
  mutatorDeps.ipcService = ipc;
  auto mutator = std::make_shared<configuration_mutator::publicService>(std::move(mutatorDeps));
  auto currentConfigLock = std::make_shared<std::mutex>();
  auto presetViews = std::make_shared<LoadoutPresets>();
  presetViews->devices = activeDevices;
  presetViews->presets = std::make_shared<loadout_presets::loadoutPresetsService>(
      configs, loadoutPresets, presetViews, loadout_presets::MutatorOf(mutator), ipc);
  presetViews->presets->UpdateLoadoutPresetsV1();
  // 23. The standard renderer; without it the devices stay dark but the service runs.
  derador_rendering::ServiceDependencies deps;
  deps.colorsLayers = standardLayers;
  deps.configAdapter = adapter;
  deps.configLoader = configs;
  deps.ctx = context->get_token();
  deps.eventsService = handlers;
  deps.imageSyncService = imageSync;
  deps.actuationService = actuationMap;
  deps.reflectService = reflectEffect;
  deps.audioVisualizerService = audioVisualizer;
  deps.phaseService = phases;
  deps.timeTracker = tracker;
  auto zoneSource = std::make_shared<ConnectedZones>();
  zoneSource->cache = activeDevices;
  deps.zoneCache = zoneSource;
  auto [renderer, rendererSt] = derador_rendering::NewStandardService(deps);
  if (!rendererSt) base::LogCritical("Error initializing libkelv rendering: %s", rendererSt.error());
  std::shared_ptr<derador_rendering::deradorService> standardRenderer = std::move(renderer);
  // 24. Power events: the screensaver's display state dims the lights. Lives as long as the
  // process (its callback keeps the renderer it calls).
  auto* powerEvents = new power_events::LinuxPowerEvents();
  if (auto st = powerEvents->RegisterPowerEventCallback([standardRenderer](int type) { standardRenderer->HandlePowerEvent(type); });
      !st) {
    base::LogError("Error registering a power events callback: %s.  monitor off evvents will not be detected.", st.error());
  }
  // 25. The preview renderer: its own layers, preview effects and hand-set clock (started now),
  // every stored device's zones; it registers nothing.
  derador_rendering::ServiceDependencies previewDeps;
  previewDeps.colorsLayers = previewLayers;
  previewDeps.configAdapter = adapter;
  previewDeps.configLoader = configs;
  previewDeps.ctx = context->get_token();
  previewDeps.phaseService = phases;
  previewDeps.reflectService = previewReflect;
  previewDeps.imageSyncService = previewImageSync;
  previewDeps.actuationService = previewActuationMap;
  previewDeps.audioVisualizerService = previewAudioVisualizer;
  previewDeps.timeTracker = derador_time::NewService(derador_time::NewManualClock(base::SystemClock().Now()));
  auto previewRenderer = NewPreviewRenderer(std::move(previewDeps), configs, allDevices, distributor);
  // 26. The old speaker reflect setting, carried into every stored configuration once.
  auto dataMigration = utils::data_migration::service::Initialize(configs, utils::data_migration::MutatorOf(mutator),
                                                                  utils::data_migration::SettingsOf(*settings));
  if (auto st = dataMigration->migrateLumbraConfigFromAppSetting(); !st)
    base::LogError("Error during startup data migration: %s", st.error());
  // 27. Previews of every configuration that lacks an up-to-date one.
  previewRenderer->previews->QueuePreviewsForUnpreviewedConfigs();
  // 28. The frame output, and the core's request to restart its stream.
  auto frames = std::make_shared<buffer::realBufferService>(context->get_token(), standardMerging, *ipc);
  handlers->RegisterEncoderResetEvent([frames] { frames->ResetEncoder(); });
  // The renderer renders once for each frame it sends, and sleeps while none is to be sent.
  auto frameTimes = std::make_shared<FrameTimes>();
  frameTimes->frames = frames;
  standardRenderer->SetFrameSchedule(frameTimes);
  // 29. The device service; device events are taken from here on.
  auto rendererZones = std::make_shared<RendererZones>();
  rendererZones->renderer = standardRenderer;
  auto whitelist = std::make_shared<Whitelist>();
  whitelist->cfg = cfg;
  devices::Collaborators collaborators;
  collaborators.deradorService = rendererZones;
  collaborators.deradorPreviewService = previewRenderer;
  collaborators.bufferService = frames;
  collaborators.activeDeviceService = activeDevices;
  collaborators.coordinateService = coordinates;
  collaborators.layersService = standardLayers;
  collaborators.configService = whitelist;
  collaborators.frontendDistributor = distributor;
  collaborators.allDevicesCache = allDevices;
  auto deviceMenu = std::make_shared<DeviceMenu>();
  deviceMenu->menu = menu;
  collaborators.taskbarMenuService = deviceMenu;
  auto internalDevices = std::make_shared<devices::internalRealDeviceService>(collaborators);
  auto deviceNotifications = std::make_shared<DeviceNotifications>();
  deviceNotifications->devices = std::make_shared<devices::externalDeviceNotificationService>(internalDevices);
  handlers->InitializeDeviceService(deviceNotifications);
  handlers->RegisterDeviceConnectionEvents();
  // 30. The current configuration manager (the menu's clicks reach it from here on), and the
  // hub's profile changes and the core's manual-deploy requests.
  auto edits = std::make_shared<ConfigEdits>();
  edits->mutator = mutator;
  edits->ipc = ipc;
  edits->renderer = standardRenderer;
  current_config_manager::Collaborators managerDeps;
  managerDeps.configDbService = configs;
  managerDeps.deradorRendering = edits;
  managerDeps.previewRendering = previewRenderer;
  managerDeps.taskbarMenuService = menu;
  managerDeps.frontendDistributor = distributor;
  managerDeps.drevonEventManager = core;
  managerDeps.tovaEventManager = hub;
  managerDeps.ipcService = ipc;
  managerDeps.currentConfigLock = currentConfigLock;
  auto manager = current_config_manager::service::NewService(std::move(managerDeps));
  manager->RegisterLoadoutsAutoDeployEvents();
  auto manualSwitch = std::make_shared<ManualSwitch>();
  manualSwitch->manager = manager;
  // 31. The menu's first rebuild, through its debouncer.
  menu->Initialize();
  // 32. The eight handler records, their routes, and the server with this process's
  // certificate, behind the core API key.
  auto configReads = std::make_shared<ConfigReads>();
  configReads->allDevices = allDevices;
  configReads->configs = configs;
  configReads->adapter = adapter;
  publicapi::PublicAPI api;
  publicapi::config_handler::EditingServices editing;
  editing.ConfigMutator = edits;
  editing.IPCNotifier = edits;
  editing.DeradorRendering = edits;
  editing.DeradorPreviewRendering = previewRenderer;
  editing.currentConfigLock = currentConfigLock;
  editing.CurrentConfigManager = manualSwitch;
  api.ConfigHandler =
      std::make_shared<publicapi::config_handler::configHandler>(configReads, configReads, configReads, std::move(editing));
  api.DevicesHandler = publicapi::devices_handler::NewDevicesHandler(activeDevices, allDevices, deviceNotifications->devices,
                                                                     configs, ipc);
  api.EventRegistrationHandler = publicapi::EventRegistrationHandler{distributor};
  api.PresetHandler = publicapi::preset_handler::NewPresetHandler(configs, presets, mutator, edits, previewRenderer, currentConfigLock);
  api.SettingsHandler = publicapi::settings_handler::NewSettingsHandler(*settings);
  api.AnalyticsHandler = std::make_shared<publicapi::analytics_handler::analyticsHandler>(analyticsTracker);
  api.LoadoutPresetsHandler =
      std::make_shared<publicapi::loadout_presets_handler::loadoutPresetsHandler>(manualSwitch, edits, previewRenderer, presetViews);
  api.MultimediaDevicesHandler = std::make_shared<publicapi::multimedia_devices_handler::multimediaDevicesHandler>(mmDevices);
  std::shared_ptr<web::Router> router = api.Routes();
  auto server = std::make_shared<publicapi::TLSServer>(
      cfg->EncryptedServerAddress(), [router](web::ResponseWriter& w, web::Request& r) { router->ServeHTTP(w, r); },
      tls->Config, web::RequireKey(cfg->CoreApiKey()));
  // 33. The server stops before the context: requests in progress still find the renderer.
  stack->Push("publicapi.TLSServer", [server] {
    if (auto st = server->Shutdown(); !st) base::LogError("got error while shutting down TLSServer: %s", st.error());
  });
  // The renderers' and the frame output's loops end with the context.
  stack->Push("context.Cancel", [context, standardRenderer] {
    context->request_stop();
    standardRenderer->WaitForShutdown();
  });
  // 34. The port opens here, before readiness, so the core never calls an API that is not
  // there yet. A port that cannot be opened ends the process with 1: the core restarts a child
  // that failed, never one that ended cleanly, and the next start takes a new free port.
  if (auto st = server->Listen(); !st) {
    if (st.error().Is(web::ErrServerClosed)) return 0;  // a shutdown began during start-up
    base::LogCritical("The lighting API cannot be served: %s", st.error());
    return 1;
  }
  base::Task serving =
      panicprotection::CallWithPanicProtectionInNewTask([server] { (void)server->Serve(); }, "glimSync main API", true);
  // 35. Ready.
  if (talkToCore) {
    if (auto st = ipc->SendAppReadyToDrevon(); !st) base::LogCritical("Error sending Drevon that app is ready: %s", st.error());
  }
  // 36. The API serves until the shutdown stops it.
  serving.Join();
  (void)localization;
  (void)presets;
  (void)gifs;
  return 0;
}

}  // namespace glimSync::cmd
