// Macro recording through the hub's input library. The package mutex serialises StartRecording
// and StopRecording and guards the two handler ids; the handlers themselves run on the event
// manager's tasks, outside it.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/macro/macro.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"

namespace core::models::macro {

namespace {

constexpr const char* kRecordedEvent = "recordedDeviceEvent";
constexpr const char* kStoppedEvent = "stoppedDeviceEventRecording";

struct RecordingState {
  std::mutex mu;
  std::string eventHandlerId;  // guarded by mu
  std::string stopHandlerId;   // guarded by mu
};

RecordingState& state() {
  static RecordingState s;
  return s;
}

// Called with the mutex held.
void unregisterHandlers(RecordingState& s) {
  std::shared_ptr<eventing::IEventManager> manager = eventing::ProcessEventManager();
  if (!s.eventHandlerId.empty()) {
    if (manager) manager->Unregister(kRecordedEvent, s.eventHandlerId);
    s.eventHandlerId.clear();
  }
  if (!s.stopHandlerId.empty()) {
    if (manager) manager->Unregister(kStoppedEvent, s.stopHandlerId);
    s.stopHandlerId.clear();
  }
}

}  // namespace

void StartRecording(std::int64_t timeout, EventRecorderEventCallback eventCallback,
                    EventRecorderStopCallback stopCallback) {
  base::LogDebug("Starting macro recording!!");
  RecordingState& s = state();
  std::lock_guard lock(s.mu);
  // Handlers of an earlier start would otherwise stay and deliver every event twice.
  unregisterHandlers(s);
  s.eventHandlerId = eventing::Register(kRecordedEvent, [cb = std::move(eventCallback)](const nlohmann::json& data) {
    if (auto st = cb(data); !st) base::LogError("Device event recording event callback error: %s", st.error());
  });
  s.stopHandlerId = eventing::Register(kStoppedEvent, [cb = std::move(stopCallback)](const nlohmann::json&) {
    if (auto st = cb(); !st) base::LogError("Device event recording stopped callback error: %s", st.error());
  });
  if (auto st = core::utils::core_module_ipc::InputListenerInstance()->StartMacroRecording(timeout); !st) {
    base::LogError("Error starting macro recording: %s", st.error());
  }
}

void StopRecording() {
  base::LogDebug("Stopping macro recording!!");
  RecordingState& s = state();
  std::lock_guard lock(s.mu);
  unregisterHandlers(s);
  if (auto st = core::utils::core_module_ipc::InputListenerInstance()->StopMacroRecording(); !st) {
    base::LogError("Error stopping macro recording: %s", st.error());
  }
}

}  // namespace core::models::macro
