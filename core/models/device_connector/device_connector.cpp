// The connector's construction, start, connection flow and pre-connection.
#include "core/models/device_connector/device_connector.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/cloud/error_reports/error_reports.h"
#include "core/db/devices.h"
#include "core/device/support/service.h"
#include "core/models/device/device.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::device_connector {

namespace {
bool ConnectedInBootloader(const Device& d) {
  if (d.ConnectedProductId == 0) return false;
  for (const auto& p : d.PhysicalDevices) {
    if (p.ProductId == d.ConnectedProductId) return p.BootloaderMode;
  }
  return false;
}
}  // namespace

DeviceConnectionData ConnectionDataFor(const Device& d) {
  DeviceConnectionData data;
  data.DeviceId = d.Id;
  data.DeviceType = d.DeviceType;
  data.DeviceName = d.Name;
  data.DeviceFullName = d.FullName;
  data.ConnectedProductId = d.ConnectedProductId;
  data.IsDeviceInBootloaderMode = ConnectedInBootloader(d);
  data.Hidden = d.Hidden;
  data.HideDeviceCard = d.HideDeviceCard;
  data.GenericDevicePropertiesRead = d.GenericDevicePropertiesRead;
  data.GenericDevicePropertiesWrite = d.GenericDevicePropertiesWrite;
  data.GenericDevicePropertiesStatus = d.GenericDevicePropertiesStatus;
  return data;
}

DeviceDisconnectionData DisconnectionDataFor(const Device& d, std::int64_t disconnectedProductId, bool fullyDisconnected) {
  DeviceDisconnectionData data;
  data.DeviceId = d.Id;
  data.DeviceType = d.DeviceType;
  data.DeviceName = d.Name;
  data.DeviceFullName = d.FullName;
  data.DisconnectedProductId = disconnectedProductId;
  data.Hidden = d.Hidden;
  data.HideDeviceCard = d.HideDeviceCard;
  data.GenericDevicePropertiesRead = d.GenericDevicePropertiesRead;
  data.GenericDevicePropertiesWrite = d.GenericDevicePropertiesWrite;
  data.GenericDevicePropertiesStatus = d.GenericDevicePropertiesStatus;
  data.FullyDisconnected = fullyDisconnected;
  return data;
}

nlohmann::json AnalyticsPropertiesFor(const Device& d) {
  nlohmann::json firstConnection;
  if (auto t = base::JsonMarshal(d.FirstConnectionTime)) firstConnection = base::NlohmannParseOrDiscarded(*t);
  return {
      {"device_id", d.Id},
      {"device_name", d.Name},
      {"device_full_name", d.FullName},
      {"device_display_name", d.DisplayName},
      // A type outside the table gives the empty name.
      {"device_type", std::string(domains::DeviceTypeName(d.DeviceType))},
      {"device_hidden", d.Hidden},
      {"device_first_connection", firstConnection},
  };
}

deviceConnectorService::deviceConnectorService(Collaborators collaborators, Services services,
                                               std::shared_ptr<deviceEventProcessorService> processor)
    : collaborators_(std::move(collaborators)), services_(std::move(services)), eventProcessor_(std::move(processor)) {}

base::Result<std::shared_ptr<deviceConnectorService>> NewService(Collaborators collaborators, Services services) {
  if (!services.deviceModel || !services.currentUser || !services.userLink) {
    return base::Fail("device connector: the device model, the current user and the user link are required");
  }
  if (!services.deviceSupport) services.deviceSupport = NewLegacyDeviceSupport();
  // 1. The link module's global settings.
  services.userLink->SetGlobalDeviceSettingsService(collaborators.globalDeviceSettings);
  // 2. The device-event processor from the first nine collaborators; it starts its two loops.
  if (!services.eventRecords) services.eventRecords = NewDeviceEventRecords(services.deviceModel);
  if (!services.eventConfigurations) services.eventConfigurations = NewDeviceEventConfigurations();
  auto processor = initializeDeviceEventProcessor(
      {.deviceConnectionHandler = collaborators.deviceConnectionHandler,
       .chatmix = collaborators.chatmix,
       .wirelessDevConnStatus = collaborators.wirelessDevConnStatus,
       .subAppActionsV2 = collaborators.subAppActionsV2,
       .taskbarMenu = collaborators.taskbarMenu,
       .batteryTracking = collaborators.batteryTracking,
       .deviceGameEqPreset = collaborators.deviceGameEqPreset,
       .tovaLoadoutsApi = collaborators.tovaLoadoutsApi,
       .globalDeviceSettings = collaborators.globalDeviceSettings,
       .onboardMacros = collaborators.onboardMacros,
       .certifiedDeviceData = collaborators.certifiedDeviceData},
      {.records = services.eventRecords,
       .configurations = services.eventConfigurations,
       .currentUser = services.currentUser,
       .userLink = services.userLink,
       .outgoing = services.outgoing,
       .analytics = services.analytics,
       .glimSyncConfig = services.glimSyncConfig,
       .statusProperties = collaborators.loadoutGenericDeviceSettings,
       .clock = services.clock});
  if (!processor) return std::unexpected(processor.error());
  // 3. Every record starts disconnected; an error changes nothing here.
  (void)db::ResetAllDevices();
  // 4.
  return std::shared_ptr<deviceConnectorService>(
      new deviceConnectorService(std::move(collaborators), std::move(services), std::move(*processor)));
}

void LimitedInitialize(core::device::support::LegacyServiceInterface& support) {
  (void)db::ResetAllDevices();
  if (auto st = support.OpenDriverOnly(); !st) base::LogError("opening the device driver: %v", st.error());
}

namespace {
class LegacyDeviceSupport final : public DeviceSupportI {
 public:
  explicit LegacyDeviceSupport(std::shared_ptr<core::device::support::LegacyServiceInterface> s) : s_(std::move(s)) {}
  base::Status Open() override {
    auto s = S();
    return s ? s->Open() : base::Status{};
  }
  std::vector<std::uint32_t> GetNewInstalledApps() override {
    std::vector<std::uint32_t> ids;
    if (auto s = S()) {
      for (const auto& app : s->GetNewInstalledApps()) {
        if (app) ids.push_back(app->ID);
      }
    }
    return ids;
  }
  std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t pid) override {
    auto s = S();
    return s ? s->GetAppsWithDevicePID(pid) : std::vector<std::uint32_t>{};
  }
  bool AppAvailable(std::uint32_t appId) override {
    auto s = S();
    return s && s->GetAppStatus(appId, 0).Connected;
  }
  void RunPostInit(std::uint32_t pid) override {
    if (auto s = S()) s->RunPostInit(pid);
  }
  bool DeviceIsConnected(std::uint32_t pid) override {
    auto s = S();
    return s && s->DeviceIsConnected(pid);
  }

 private:
  std::shared_ptr<core::device::support::LegacyServiceInterface> S() const {
    return s_ ? s_ : core::device::support::LegacyService();
  }
  std::shared_ptr<core::device::support::LegacyServiceInterface> s_;
};
}  // namespace

std::shared_ptr<DeviceSupportI> NewLegacyDeviceSupport(std::shared_ptr<core::device::support::LegacyServiceInterface> support) {
  return std::make_shared<LegacyDeviceSupport>(std::move(support));
}

void deviceConnectorService::Report(const base::Error& err, std::uint32_t connectedProductId) const {
  if (services_.errorReports) (void)services_.errorReports->CaptureErrorForDevice(err, std::to_string(connectedProductId));
}

base::Status deviceConnectorService::ReportAndReturn(base::Error err, std::uint32_t connectedProductId) const {
  Report(err, connectedProductId);
  return base::Fail(std::move(err));
}

void deviceConnectorService::TrackDevice(const std::string& event, const Device& device) const {
  if (services_.analytics) services_.analytics->Track(event, AnalyticsPropertiesFor(device));
}

base::Status deviceConnectorService::Initialize() {
  // 1. From here on connections arrive on other tasks. A device or support file that cannot be
  // loaded is raised: start-up runs this under panic protection that ends the process.
  if (auto st = Support().Open(); !st) throw st.error();
  // 2.
  if (services_.glimSync) {
    if (auto st = services_.glimSync->DeployCurrentSettings(); !st) {
      base::LogError("error in glim sync current setting deployment: %s", st.error().Text());
    }
  }
  // 3.
  auto user = services_.currentUser->GetCurrent();
  if (!user) return {};
  // 4-5. Application devices installed since the last look, linked in parallel.
  std::vector<base::Task> tasks;
  for (std::uint32_t appId : Support().GetNewInstalledApps()) {
    auto record = services_.deviceModel->FindByProductId(appId);
    if (!record) continue;
    tasks.push_back(base::StartTask("connector init app", [this, user = *user, device = *record] {
      base::Status linked;
      auto guarded = panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
          [&] { linked = services_.userLink->AddDeviceToUserWithDeployFlag(false, user, device); },
          "Adding device to user during DeviceConnector init", false);
      if (!guarded || !linked) return;
      if (collaborators_.deviceConnectionHandler) {
        (void)collaborators_.deviceConnectionHandler->DeviceConnected(ConnectionDataFor(device));
      }
    }));
  }
  for (auto& t : tasks) t.Join();
  return {};
}

void deviceConnectorService::RegisterDeviceConnectCb(DeviceCallback cb) {
  std::unique_lock g(callbacksMutex_);
  onConnectCbs_.push_back(std::move(cb));
}

void deviceConnectorService::RegisterDeviceDisconnectCb(DeviceCallback cb) {
  std::unique_lock g(callbacksMutex_);
  onDisconnectCbs_.push_back(std::move(cb));
}

void deviceConnectorService::DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) {
  eventProcessor_->DeviceEvent(productId, flags, json);
}

void deviceConnectorService::ShutdownDeviceEvents() { eventProcessor_->Shutdown(); }

base::Status deviceConnectorService::Connect(std::uint32_t mainProductId, std::uint32_t connectedProductId) {
  // 1. The record, under the model lock of the main product id.
  models::device::Partial<models::device::ConnectResult> connected;
  {
    auto g = modelLocks_.Lock(mainProductId);
    connected = services_.deviceModel->Connect(connectedProductId, mainProductId);
  }
  if (!connected.ok()) return ReportAndReturn(*connected.err, connectedProductId);
  if (!connected.value.proceed) return {};
  const Device device = connected.value.device;
  // 2-16. The record's connection lock, released on every way out (also by a fault).
  auto lock = connectionMutexes_.Lock(device.Id);
  return ConnectLocked(device, connectedProductId);
}

base::Status deviceConnectorService::ConnectLocked(const Device& device, std::uint32_t connectedProductId) {
  // 3.
  auto user = services_.currentUser->GetCurrent();
  if (!user) return ReportAndReturn(user.error(), connectedProductId);
  // 4.
  if (auto st = services_.userLink->AddDeviceToUserWithDeployFlag(false, *user, device); !st) {
    return ReportAndReturn(st.error(), connectedProductId);
  }
  // 5.
  if (services_.glimSync) {
    if (auto st = services_.glimSync->AddDeviceIfTypeEnabled(device); !st) return ReportAndReturn(st.error(), connectedProductId);
  }
  // 6.
  if (services_.gameEvents) services_.gameEvents->InitializeDeviceForActiveGames(connectedProductId);
  // 7.
  DeviceConnectionData data = ConnectionDataFor(device);
  // 8.
  if (auto own = services_.deviceModel->UserDevice(user->Id, device.Id)) {
    TrackDevice("Device Connected", *own);
  } else {
    base::LogWarn("Unable to fetch user device record during device connection, analytics event will omit first connection time: %s",
                  own.error().Text());
    Device withoutTime = device;
    withoutTime.FirstConnectionTime = {};
    TrackDevice("Device Connected", withoutTime);
  }
  // 9. No poll job for a device in its bootloader.
  if (!data.IsDeviceInBootloaderMode && services_.jobs) services_.jobs->DeviceConnected(connectedProductId);
  // 10. The application devices that depend on this one.
  {
    for (std::uint32_t appId : Support().GetAppsWithDevicePID(connectedProductId)) {
      auto app = services_.deviceModel->FindByProductId(appId);
      if (!app) {
        std::printf("connect device %s\n", app.error().Text().c_str());
        std::fflush(stdout);
        return ReportAndReturn(app.error(), connectedProductId);
      }
      if (auto st = services_.userLink->AddDeviceToUserWithDeployFlag(false, *user, *app); !st) {
        return ReportAndReturn(st.error(), connectedProductId);
      }
      if (collaborators_.deviceConnectionHandler) {
        (void)collaborators_.deviceConnectionHandler->DeviceConnected(ConnectionDataFor(*app));
      }
      TrackDevice("Device Connected", *app);
    }
    // 11.
    Support().RunPostInit(connectedProductId);
  }
  // 12.
  if (services_.glimSyncConfig) services_.glimSyncConfig->AddGlimSyncConfigToDeviceConnectionData(device, data);
  // 13.
  {
    std::shared_lock g(callbacksMutex_);
    for (const auto& cb : onConnectCbs_) {
      if (cb) cb(device);
    }
  }
  // 14.
  if (collaborators_.loadoutGenericDeviceSettings) collaborators_.loadoutGenericDeviceSettings->HandleDeviceConnectionStatusUpdate(data);
  // 15. A hub that cannot be reached costs a warning and a report, not the connection.
  if (collaborators_.deviceConnectionHandler) {
    if (auto st = collaborators_.deviceConnectionHandler->DeviceConnected(data); !st) {
      base::LogWarn("Event distribution error (device connected): %s", st.error().Text());
      Report(st.error(), connectedProductId);
    }
  }
  // 16.
  return {};
}

base::Status deviceConnectorService::PreConnect(std::uint32_t mainProductId, std::uint32_t connectedProductId) {
  auto found = services_.deviceModel->FindConnectedDevice(connectedProductId, mainProductId);
  if (!found.ok()) return base::Fail(base::Errorf("Error in FindConnectedDevice during PreConnect: %w", *found.err));
  if (found.value.bootloaderMatched) {
    return base::Fail(base::Errorf("Error in FindConnectedDevice during PreConnect: %w",
                                   base::Error("the device showed up through its bootloader")));
  }
  if (!collaborators_.devicePreConnector) return {};
  if (auto st = collaborators_.devicePreConnector->PreConnectDevice(found.value.device); !st) {
    return base::Fail(base::Errorf("Error in devicePreConnector.PreConnect: %w", st.error()));
  }
  return {};
}

}  // namespace core::models::device_connector
