// The socket event handlers.
#include "glimSync/websocket_events/websocket_events.h"

#include <stdexcept>

#include "lib/base/json.h"
#include "lib/base/log.h"

namespace glimSync::websocket_events {

service::service(std::function<void()> shutdownFunction, std::shared_ptr<eventing::IEventManager> drevonEventManager,
                 std::shared_ptr<eventing::IEventManager> tovaEventManager, std::shared_ptr<ipcModel> ipc)
    : shutdownFunction_(std::move(shutdownFunction)),
      drevonEventManager_(std::move(drevonEventManager)),
      tovaEventManager_(std::move(tovaEventManager)),
      ipcModel_(std::move(ipc)) {}

void service::RegisterSessionEvents() {
  if (drevonEventManager_) drevonEventManager_->Register(std::string(kEventShutdown), [this](const nlohmann::json&) { onShutdown("Drevon"); });
  if (tovaEventManager_) tovaEventManager_->Register(std::string(kEventShutdown), [this](const nlohmann::json&) { onShutdown("Tova"); });
}

void service::RegisterEncoderResetEvent(std::function<void()> reset) {
  if (!drevonEventManager_) return;
  drevonEventManager_->Register(std::string(kEventEncoderReset), [reset = std::move(reset)](const nlohmann::json&) {
    if (reset) reset();
  });
}

void service::InitializeDeviceService(std::shared_ptr<deviceService> devices) { deviceService_ = std::move(devices); }

void service::RegisterDeviceConnectionEvents() {
  if (!deviceService_) throw std::logic_error("Device connection events cannot be registered prior to initialization of device service");
  for (const auto& m : {tovaEventManager_, drevonEventManager_}) {
    if (!m) continue;
    m->Register(std::string(kEventDeviceConnected), [this](const nlohmann::json& d) { onDeviceConnected(d); });
    m->Register(std::string(kEventWirelessStatus), [this](const nlohmann::json& d) { onWirelessStatus(d); });
  }
  if (tovaEventManager_) {
    tovaEventManager_->Register(std::string(kEventDeviceDisconnected), [this](const nlohmann::json& d) { onDeviceDisconnected(d); });
  }
}

void service::onDeviceConnected(const nlohmann::json& data) {
  module_ipc::DeviceConnectionData record;
  if (auto st = base::JsonFromValue(data, record); !st || !data.is_object()) {
    base::LogError(
        "Cannot handle device connection websocket callback because data could not be converted into the correct "
        "format. data: %s\nerr:%s",
        data.dump(), st ? std::string("not an object") : st.error().Text());
    return;
  }
  if (auto st = deviceService_->OnDeviceConnected(record); !st) {
    base::LogError("Cannot add device to GlimSync. err: %s,\nconnection data: %s", st.error(), data.dump());
  }
}

void service::onDeviceDisconnected(const nlohmann::json& data) {
  module_ipc::DeviceDisconnectionData record;
  if (auto st = base::JsonFromValue(data, record); !st || !data.is_object()) {
    base::LogError(
        "Cannot handle device disconnection websocket callback because data could not be converted into the correct "
        "format. data: %s\nerr:%s",
        data.dump(), st ? std::string("not an object") : st.error().Text());
    return;
  }
  if (auto st = deviceService_->OnDeviceDisconnected(record); !st) {
    base::LogError("Cannot remove device from GlimSync. err: %s,\ndisconnection data: %s", st.error(), data.dump());
  }
}

void service::onWirelessStatus(const nlohmann::json& data) {
  eventing::WirelessDevConnStatusData record;
  if (auto st = base::JsonFromValue(data, record); !st || !data.is_object()) {
    base::LogError(
        "Cannot handle device wireless connection status websocket callback because data could not be converted into "
        "the correct format. data: %s\nerr:%s",
        data.dump(), st ? std::string("not an object") : st.error().Text());
    return;
  }
  deviceService_->OnDeviceWirelessConnectionStatusChanged(record);
}

void service::onShutdown(std::string_view from) {
  base::LogInfo("Received a shutdown event from %s, starting shutdown", from);
  if (!shutdownFunction_) return;
  // Both parents may send it; the clients and the stack are shut once.
  std::call_once(shutdownOnce_, [&] {
    if (drevonEventManager_) drevonEventManager_->Shutdown();
    if (tovaEventManager_) tovaEventManager_->Shutdown();
    shutdownFunction_();
  });
}

void service::unregisterKeyloomLocked() {
  if (!tovaEventManager_) return;
  if (!resetIdleHandlerId_.empty()) {
    tovaEventManager_->Unregister(std::string(kEventResetIdle), resetIdleHandlerId_);
    resetIdleHandlerId_.clear();
  }
  if (!inputTriggerHandlerId_.empty()) {
    tovaEventManager_->Unregister(std::string(kEventTrigger), inputTriggerHandlerId_);
    inputTriggerHandlerId_.clear();
  }
}

base::Status service::RegisterKeyloomListenerEvents(bool listenForIdleReset, std::function<void()> onIdleReset,
                                                    bool listenForTriggers,
                                                    std::function<void(int64_t type, int64_t code)> onTrigger) {
  // Held through the event-state post as well, so two replacements post in the order they
  // registered (the post is an HTTPS call made under the lock).
  std::lock_guard lock(keyloomMutex_);
  unregisterKeyloomLocked();
  if (tovaEventManager_) {
    if (listenForIdleReset) {
      resetIdleHandlerId_ = tovaEventManager_->Register(std::string(kEventResetIdle), [onIdleReset](const nlohmann::json&) {
        if (onIdleReset) onIdleReset();
      });
    }
    if (listenForIdleReset || listenForTriggers) {
      inputTriggerHandlerId_ = tovaEventManager_->Register(std::string(kEventTrigger), [onTrigger](const nlohmann::json& data) {
        eventing::EventGlimSyncTriggerData trigger;
        if (auto st = base::JsonFromValue(data, trigger); !st || !data.is_object()) {
          base::LogError("could not convert trigger event: %s\n", data.dump());
          return;
        }
        if (!onTrigger) return;
        if (trigger.Type == 0) onTrigger(1, trigger.Code);
        if (trigger.Type == 1) onTrigger(0, trigger.Code);
      });
    }
  }
  if (!ipcModel_) return {};
  return ipcModel_->SetGlimSyncV2EventState(std::string(kEventStateType), listenForIdleReset || listenForTriggers);
}

void service::UnregisterKeyloomListenerEvents() {
  std::lock_guard lock(keyloomMutex_);
  unregisterKeyloomLocked();
}

}  // namespace glimSync::websocket_events
