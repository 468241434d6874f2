// The input event listener's events.
#include "tova/keyloom/listener.h"

#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

namespace tova::keyloom {

namespace {
constexpr std::string_view kGroup = event_distribution::ServiceGroup;
}  // namespace

void RealInputEventListener::OnKVECommandBinding(std::int64_t targetId) {
  eventDistributor_->BroadcastToGroup(kGroup, eventing::EVENT_KVE_COMMAND_BINDING,
                                      eventing::EventKveCommandBindingData{targetId});
}

void RealInputEventListener::OnKeyboardShortcut(std::int64_t shortcutId) {
  eventDistributor_->BroadcastToGroup(kGroup, eventing::EVENT_KEYBOARD_SHORTCUT,
                                      eventing::EventKeyboardShortcutData{shortcutId});
}

void RealInputEventListener::OnHIDEvent(const ::keyloom::DeviceEvent& event) { eventsRecorder_->EventReceived(event); }

void RealInputEventListener::OnGlimSyncTrigger(std::uint8_t source, std::uint16_t code) {
  eventDistributor_->BroadcastToGroup(kGroup, eventing::EVENT_GLIMSYNC_TRIGGER,
                                      eventing::EventGlimSyncTriggerData{source, code});
}

void RealInputEventListener::OnGlimSyncResetIdleTimer() {
  eventDistributor_->BroadcastToGroup(kGroup, eventing::EVENT_GLIMSYNC_RESETIDLE, base::JsonAny());
}

}  // namespace tova::keyloom
