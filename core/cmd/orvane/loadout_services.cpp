// Start-up's profile services, image sync and the analytics heartbeat.
#include "core/cmd/orvane/loadout_services.h"

#include "core/db/db.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/image_sync/image_sync.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/loadouts/loadouts.h"
#include "core/loadouts/loadouts_updater/loadouts_updater.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/device_connector.h"
#include "core/models/loadout_presets/loadout_presets.h"
#include "core/models/user/user.h"
#include "core/tova_settings_core/tova_settings_core.h"
#include "core/utils/analytics/device_model_devices.h"
#include "core/utils/analytics/heartbeat.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "core/utils/version/version.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/scheduler/scheduler.h"
#include "shared/shutdown/shutdown.h"

namespace orvane {

namespace detection = core::loadout_detection;

// The connect callback is registered before the connected devices are listed, so a device arriving
// in between is caught by at least one of the two. In the opposite order it could be missed by
// both. The updater has no owner but the closures made here, which keep it alive after this
// function returns.
void WireLoadoutsUpdater(const std::shared_ptr<shutdown::shutdownStack>& stack,
                         core::models::device_connector::deviceConnectorService& connector,
                         std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadoutsClient,
                         std::shared_ptr<core::models::device::DeviceModel> devices,
                         std::shared_ptr<core::models::loadout_presets::loadoutPresetsService> presets,
                         std::shared_ptr<core::loadout_generic_device_settings::service> profileBridge) {
  // The device model is passed on without a move because the list of connected devices is read
  // from it further down. Presets are fetched through a function, so each request gets the current
  // ones.
  auto updater = std::make_shared<detection::loadouts_updater::service>(detection::loadouts_updater::Dependencies{
      std::move(loadoutsClient), core::models::user::Service(), detection::DeviceServiceOf(devices),
      [presets] { return presets->GetAllPresetsV1(); }});
  connector.RegisterDeviceConnectCb([updater, profileBridge](core::domains::Device device) {
    // Has to come before the bridge reads the profiles, or the bridge would cache them without
    // this device's entry.
    updater->HandleDeviceConnected(device);
    profileBridge->cacheLoadouts();
  });
  connector.RegisterDeviceDisconnectCb([updater](core::domains::Device device) { updater->HandleDeviceDisconnected(device); });
  // Pushed ahead of the first updates, so that a shutdown arriving while they run already finds
  // the callback on the stack.
  stack->PushTimeout("loadouts_updater", shutdown::kDefaultCallbackTimeout, [updater] { updater->Shutdown(); });
  updater->UpdateConfigPresets();
  updater->UpdateAllDevices();
  // Devices the connector linked during its start-up came before the callback: their
  // configurations join the active profile now (a device connecting meanwhile is handled twice,
  // which adds the same entry again).
  if (auto connected = devices->GetConnectedDevices(); connected) {
    // With three devices connected, the handler runs three times and the bridge reads the profiles
    // once, after the last; with none, the bridge is not asked at all.
    for (const auto& device : *connected) updater->HandleDeviceConnected(device, /*linkPending=*/true);
    if (!connected->empty()) profileBridge->cacheLoadouts();
  } else {
    // The callbacks stay registered after this failure, so devices that connect later are still
    // handled.
    base::LogError("error listing the devices connected at start-up: %v", connected.error());
  }
}

void StartLoadoutDetection(std::shared_ptr<core::models::device::DeviceModel> devices,
                           std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadoutsClient,
                           std::shared_ptr<core::tova_settings_core::service> hubSettings) {
  detection::Dependencies deps;
  // The event manager, user service and configuration model are taken once, here, unlike in the
  // adapters that look them up at each call. Whatever is to be installed or wrapped process-wide
  // must therefore be in place before this step.
  deps.eventManager = eventing::ProcessEventManager();
  deps.userService = core::models::user::Service();
  deps.configurationModel = core::models::configuration::Instance();
  deps.deviceService = detection::DeviceServiceOf(std::move(devices));
  deps.SwitchConfigEvent = [](std::int64_t deviceId, const std::string& configId) {
    return core::frontend::outgoing::OutgoingModel().SwitchConfigEvent(deviceId, configId);
  };
  deps.tovaLoadoutsApiService = std::move(loadoutsClient);
  // Reads the setting each time detection asks, so a changed value counts without rebuilding the
  // service.
  deps.settingBool = [hubSettings](const std::string& key) { return hubSettings->Bool(key); };
  // Its handlers and hook hold it weakly; it serves until the process ends.
  static auto* service = new std::shared_ptr<detection::loadoutsService>(std::make_shared<detection::loadoutsService>(std::move(deps)));
  (*service)->InitializeLoadoutsDetection();
}

void StartImageSync(const std::shared_ptr<shutdown::shutdownStack>& stack) {
  namespace image_sync = core::image_sync;
  image_sync::Services services;
  services.pushEnabledChanged = [](bool enabled) { return core::frontend::outgoing::OutgoingModel().ImageSyncEnabledChanged(enabled); };
  auto sync = std::make_shared<image_sync::service>(std::move(services));
  // The instance and both switches are set before the start, so a route or command that comes in
  // during it already finds the service.
  image_sync::SetInstance(sync);
  namespace binding_execution = core::utils::commandbindings::binding_execution;
  binding_execution::Installed().enableImageSync.Bind([sync] { return sync->EnableImageSync(); });
  binding_execution::Installed().disableImageSync.Bind([sync] { return sync->DisableImageSync(); });
  // A failed start is only logged: the instance and the switches stay in place and the stop
  // callback is still pushed, so Stop may be called on a service whose start failed.
  if (auto st = sync->Start(true); !st) base::LogError("error starting image sync: %v", st.error());
  stack->Push("image_sync", [sync] { sync->Stop(true); });
}

void StartAnalyticsHeartbeat(std::shared_ptr<scheduler::IScheduler> scheduler,
                             std::shared_ptr<core::utils::analytics::Tracker> tracker,
                             std::shared_ptr<core::models::device::DeviceModel> devices,
                             std::shared_ptr<core::utils::version::IVersionUtils> versions) {
  namespace analytics = core::utils::analytics;
  auto settings = core::db::NewKeyValueTable("application_settings");
  // Stays null when the settings table cannot be opened. The heartbeat is still requested then,
  // and NewHeartbeat decides what to do without a table.
  std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table;
  if (settings) table = *settings;
  auto heartbeat = analytics::NewHeartbeat(std::move(scheduler), std::move(tracker), table,
                                           analytics::HeartbeatDevicesOf(std::move(devices)), nullptr, std::move(versions));
  // Returns here because there is no heartbeat to start. Creation and start can each fail, and as
  // the function returns nothing, the log is the only place where either shows.
  if (!heartbeat) {
    base::LogError("error creating analytics heartbeat: %v", heartbeat.error());
    return;
  }
  if (auto st = (*heartbeat)->Start(); !st) base::LogError("error starting analytics heartbeat: %v", st.error());
}

}  // namespace orvane
