// The hub event handlers.
#include "core/tova_events/tova_events.h"

#include "core/models/user_device/user_device.h"
#include "core/utils/localization/localization.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/eventing/payloads.h"
#include "shared/module_ipc/types.h"

namespace core::tova_events {

namespace {

template <class T>
bool Decode(const nlohmann::json& data, T& out) {
  return data.is_object() && static_cast<bool>(base::JsonFromValue(data, out));
}

}  // namespace

TovaEvents::TovaEvents(std::shared_ptr<eventing::IEventManager> eventManager, std::function<void()> shutdown,
                       std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing, LoginServices login)
    : EventManager(std::move(eventManager)),
      ShutdownFunction(std::move(shutdown)),
      outgoing_(std::move(outgoing)),
      login_(std::move(login)) {
  if (!login_.unhideAllConnectedDevices) login_.unhideAllConnectedDevices = models::user_device::UnhideAllConnectedDevices;
  if (!login_.addConnectedDevicesToUser) login_.addConnectedDevicesToUser = models::user_device::AddConnectedDevicesToUser;
}

void TovaEvents::RegisterEvents() {
  EventManager->Register("EVENT_USER_LOGGED_IN", handlers_.Wrap([this](const nlohmann::json& d) { onLogin(d); }));
  EventManager->Register("EVENT_USER_LOGGED_OUT", handlers_.Wrap([this](const nlohmann::json& d) { onLogout(d); }));
  EventManager->Register("EVENT_SHUTDOWN", handlers_.Wrap([this](const nlohmann::json& d) { onShutdown(d); }));
  EventManager->Register("EVENT_APP_SETTING_CHANGED",
                         handlers_.Wrap([this](const nlohmann::json& d) { onAppSettingChanged(d); }));
  EventManager->Register("EVENT_SUB_APP_DISABLE", handlers_.Wrap([this](const nlohmann::json& d) { onSubAppDisable(d); }));
}

void TovaEvents::onLogin(const nlohmann::json&) {
  auto users = login_.users ? login_.users : models::user::Service();
  if (!users) {
    base::LogError("Error fetching user for login callbacks: %s", "no user service");
    return;
  }
  auto user = users->GetCurrent();
  if (!user) {
    base::LogError("Error fetching user for login callbacks: %s", user.error());
    return;
  }
  if (login_.cloudSettings) {
    login_.cloudSettings->PopulateDefaultCloudSettings(user->Id);
  } else {
    base::LogDebug("No cloud settings service: default cloud settings not populated at login");
  }
  if (auto st = login_.unhideAllConnectedDevices(*user); !st) {
    base::LogError("Error showing devices for logged in user: %s", st.error());
    return;
  }
  loginTasks_.Start("Login Add Connected Devices to User", [add = login_.addConnectedDevicesToUser, user = *user] {
    panicprotection::CallWithPanicProtection(
        [&] {
          if (auto st = add(user); !st) base::LogError("Error Connecting Devices to User during Login: %v", st.error());
        },
        "Login Add Connected Devices to User", false);
  });
  // Not waited for: the sync is queued beside the device task.
  if (login_.accountSync) {
    login_.accountSync->EnqueueAccountSync(*user, false);
  } else {
    base::LogDebug("No account sync service: no account sync queued at login");
  }
}

void TovaEvents::onAppSettingChanged(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData change;
  if (!Decode(data, change)) {
    base::LogError(
        "Cannot handle app setting changed websocket callback because data could not be converted into the correct format: %s\n",
        data.dump());
    return;
  }
  if (change.Key == "locale") (void)utils::localization::CacheLocalization();
}

void TovaEvents::onLogout(const nlohmann::json&) {
  if (outgoing_) (void)outgoing_->LinkedServices();
}

void TovaEvents::onShutdown(const nlohmann::json&) {
  if (!ShutdownFunction) return;
  // Two shutdown events may be handled at once; the socket and the core end once.
  if (shutDown_.exchange(true)) return;
  EventManager->Shutdown();
  ShutdownFunction();
}

void TovaEvents::onSubAppDisable(const nlohmann::json& data) {
  eventing::DisableSubAppData disable;
  if (!Decode(data, disable)) {
    base::LogError(
        "Cannot handle sub app disable websocket callback because data could not be converted into the correct format: %s\n",
        data.dump());
    return;
  }
  if (disable.SubAppName == "drevon") {
    base::LogInfo("Received a disable event from Tova, ignoring since drevon is required to be running");
  }
}

void service::RegisterEvents() {
  eventing::Register("EVENT_APPLICATIONS_SCANNED", [this](const nlohmann::json& d) { onApplicationsScanned(d); });
}

void service::onApplicationsScanned(const nlohmann::json& data) {
  eventing::ApplicationsScannedData scanned;
  if (!Decode(data, scanned)) {
    base::LogError("Failed converting applications scanned data. Cannot run remaining applications scanned event callbacks");
    return;
  }
  if (!libScanService_) {
    base::LogDebug("No library scanning service: scanned applications not handled");
    return;
  }
  libScanService_->HandleData(scanned.Applications.value_or(std::vector<loadouts::CondensedLibraryGame>{}));
}

void tovaForegroundAppEventsService::RegisterEvents() {
  eventing::Register("EVENT_FOREGROUND_APP_CHANGE", [this](const nlohmann::json& d) { onForegroundAppChange(d); });
}

void tovaForegroundAppEventsService::onForegroundAppChange(const nlohmann::json& data) {
  eventing::ForegroundApplicationChangeData change;
  if (!Decode(data, change)) {
    base::LogError("Failed converting foreground application data. Cannot run remaining foreground app change handlers");
    return;
  }
  if (!applicationDetectorService_) {
    base::LogDebug("No application detector: foreground application change not handled");
    return;
  }
  applicationDetectorService_->ApplicationChangeDetected(change.Path, change.Pid, change.Hwnd);
}

void glimSyncEventsService::RegisterForGlimSyncEvents() {
  eventing::Register("deviceConnected", [this](const nlohmann::json& d) { onDeviceConnected(d); });
  eventing::Register("deviceDisconnected", [this](const nlohmann::json& d) { onDeviceDisconnected(d); });
}

void glimSyncEventsService::onDeviceConnected(const nlohmann::json& data) {
  module_ipc::DeviceConnectionData connection;
  if (!Decode(data, connection)) {
    base::LogError("Cannot handle glimsync device connection because data could not be converted into the correct format: %s\n",
                   data.dump());
    return;
  }
  if (auto st = executor_->ConnectDevice(connection); !st) {
    base::LogError("Error connecting device to glimsync executor service: %s\n", st.error());
  }
}

void glimSyncEventsService::onDeviceDisconnected(const nlohmann::json& data) {
  module_ipc::DeviceDisconnectionData disconnection;
  if (!Decode(data, disconnection)) {
    base::LogError(
        "Cannot handle glimsync device disconnection because data could not be converted into the correct format: %s\n",
        data.dump());
    return;
  }
  executor_->DisconnectDevice(disconnection);
}

}  // namespace core::tova_events
