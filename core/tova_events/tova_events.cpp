// The hub event handlers.
#include "core/tova_events/tova_events.h"

#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/module_ipc/types.h"

namespace core::tova_events {

namespace {

template <class T>
bool Decode(const nlohmann::json& data, T& out) {
  return data.is_object() && static_cast<bool>(base::JsonFromValue(data, out));
}

}  // namespace

void TovaEvents::RegisterEvents() {
  EventManager->Register("EVENT_USER_LOGGED_OUT", [this](const nlohmann::json& d) { onLogout(d); });
  EventManager->Register("EVENT_SHUTDOWN", [this](const nlohmann::json& d) { onShutdown(d); });
  EventManager->Register("EVENT_SUB_APP_DISABLE", [this](const nlohmann::json& d) { onSubAppDisable(d); });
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
