// The lighting service's handlers of its two event sockets: device connections and wireless
// status go to the lighting device service, the hub's lighting-sync input signals go to the
// renderer while it asks for them, the core's encoder-reset request goes to the frame output,
// and EVENT_SHUTDOWN from either parent shuts the service down.
//
// Registrations per socket: both "deviceConnected", "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS",
// "EVENT_SHUTDOWN"; the hub also "deviceDisconnected", "EVENT_GLIMSYNC_RESETIDLE" and
// "EVENT_GLIMSYNC_TRIGGER" (while registered); the core "EVENT_GLIMSYNC_REQUEST_ENCODER_RESET".
// A socket whose client could not be built gets none. Handlers run on the clients' tasks; data
// that does not decode is logged with its text and dropped.
//
// Lock: `keyloomMutex` guards the two input-signal handler ids and their (un)registration.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "lib/base/error.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"
#include "shared/module_ipc/types.h"

namespace glimSync::websocket_events {

inline constexpr std::string_view kEventDeviceConnected = "deviceConnected";
inline constexpr std::string_view kEventDeviceDisconnected = "deviceDisconnected";
inline constexpr std::string_view kEventWirelessStatus = "EVENT_WIRELESS_DEVICE_CONNECTION_STATUS";
inline constexpr std::string_view kEventShutdown = "EVENT_SHUTDOWN";
inline constexpr std::string_view kEventEncoderReset = "EVENT_GLIMSYNC_REQUEST_ENCODER_RESET";
inline constexpr std::string_view kEventResetIdle = "EVENT_GLIMSYNC_RESETIDLE";
inline constexpr std::string_view kEventTrigger = "EVENT_GLIMSYNC_TRIGGER";
// The event type whose state the hub's input bridge follows.
inline constexpr std::string_view kEventStateType = "glimSyncV2";

// The lighting device service's notification side.
class deviceService {
 public:
  virtual ~deviceService() = default;
  virtual base::Status OnDeviceConnected(const module_ipc::DeviceConnectionData& data) = 0;
  virtual base::Status OnDeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) = 0;
  virtual void OnDeviceWirelessConnectionStatusChanged(const eventing::WirelessDevConnStatusData& data) = 0;
};

// The outgoing call that tells the hub whether to send the input signals.
class ipcModel {
 public:
  virtual ~ipcModel() = default;
  virtual base::Status SetGlimSyncV2EventState(const std::string& eventType, bool enabled) = 0;
};

class service final : public derador_rendering::eventsService {
 public:
  // Either manager may be null (its socket could not be built).
  service(std::function<void()> shutdownFunction, std::shared_ptr<eventing::IEventManager> drevonEventManager,
          std::shared_ptr<eventing::IEventManager> tovaEventManager, std::shared_ptr<ipcModel> ipc);

  // EVENT_SHUTDOWN on both sockets. The first one shuts the core client, then the hub client,
  // then calls the shutdown function; later ones only log.
  void RegisterSessionEvents();
  void RegisterEncoderResetEvent(std::function<void()> reset);
  void InitializeDeviceService(std::shared_ptr<deviceService> devices);
  // Throws when no device service was set.
  void RegisterDeviceConnectionEvents();

  // Replaces the input-signal handlers, then posts the event state (enabled when either is
  // wanted) and returns its error; the handlers stay registered when the post fails.
  base::Status RegisterKeyloomListenerEvents(bool listenForIdleReset, std::function<void()> onIdleReset,
                                             bool listenForTriggers,
                                             std::function<void(int64_t type, int64_t code)> onTrigger) override;
  void UnregisterKeyloomListenerEvents() override;

 private:
  void onDeviceConnected(const nlohmann::json& data);
  void onDeviceDisconnected(const nlohmann::json& data);
  void onWirelessStatus(const nlohmann::json& data);
  void onShutdown(std::string_view from);
  void unregisterKeyloomLocked();

  std::shared_ptr<deviceService> deviceService_;
  std::function<void()> shutdownFunction_;
  std::shared_ptr<eventing::IEventManager> drevonEventManager_;
  std::shared_ptr<eventing::IEventManager> tovaEventManager_;
  std::shared_ptr<ipcModel> ipcModel_;
  std::mutex keyloomMutex_;  // guards the two ids below
  std::string resetIdleHandlerId_;
  std::string inputTriggerHandlerId_;
  std::once_flag shutdownOnce_;
};

}  // namespace glimSync::websocket_events
