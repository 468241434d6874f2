// The command-binding and keyboard-shortcut handlers.
#include "core/utils/core_module_ipc/tova_websocket_events/tova_websocket_events.h"

#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"

namespace core::utils::core_module_ipc::tova_websocket_events {

namespace {

constexpr const char* kUndecodable =
    "Cannot execute command binding websocket callback because data could not be converted into the correct format: %s\n";

template <class T>
bool Decode(const nlohmann::json& data, T& out) {
  return data.is_object() && static_cast<bool>(base::JsonFromValue(data, out));
}

}  // namespace

void tovaWebSocketEvents::RegisterEvents() {
  eventing::Register("EVENT_KVE_COMMAND_BINDING", [this](const nlohmann::json& d) { executeKveCommandBinding(d); });
  eventing::Register("EVENT_KEYBOARD_SHORTCUT", [this](const nlohmann::json& d) { executeKeyboardShortcut(d); });
}

void tovaWebSocketEvents::Shutdown() {
  if (auto executor = shortcutExecutor_.exchange(nullptr)) executor->Shutdown();
}

void tovaWebSocketEvents::executeKveCommandBinding(const nlohmann::json& data) {
  eventing::EventKveCommandBindingData binding;
  if (!Decode(data, binding)) {
    base::LogError(kUndecodable, base::NlohmannDump(data));
    return;
  }
  if (bindings_) bindings_->Put(binding.CommandId);
}

void tovaWebSocketEvents::executeKeyboardShortcut(const nlohmann::json& data) {
  auto executor = shortcutExecutor_.load();
  if (!executor) {
    base::LogError("Cannot execute the shortcut as the shortcutExecutor is not initialized yet");
    return;
  }
  eventing::EventKeyboardShortcutData shortcut;
  if (!Decode(data, shortcut)) {
    base::LogError(kUndecodable, base::NlohmannDump(data));
    return;
  }
  executor->NotifyShortcut(shortcut.ShortcutId);
}

}  // namespace core::utils::core_module_ipc::tova_websocket_events
