// The input event listener: every callback of the input library, as the bridge hands it over,
// becomes an event on relay "local". Trigger, shortcut and lighting-sync input goes to group
// "ServiceGroup" (the core, the lighting service and, through the relay, the hub's own services);
// raw input goes to the macro event recorder.
//
// A plain value: its operations change nothing in it, and may run on any task at once.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/event_distribution/event_distributor.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom {

class RealInputEventListener final : public InputEventListener {
 public:
  RealInputEventListener(std::shared_ptr<eventReceiver> eventsRecorder,
                         std::shared_ptr<event_distribution::IEventDistributor> eventDistributor)
      : eventsRecorder_(std::move(eventsRecorder)), eventDistributor_(std::move(eventDistributor)) {}

  // EVENT_KVE_COMMAND_BINDING {CommandId}.
  void OnKVECommandBinding(std::int64_t targetId) override;
  // EVENT_KEYBOARD_SHORTCUT {ShortcutId}.
  void OnKeyboardShortcut(std::int64_t shortcutId) override;
  // To the recorder, on the library's recording thread.
  void OnHIDEvent(const ::keyloom::DeviceEvent& event) override;
  // EVENT_GLIMSYNC_TRIGGER {type, code}.
  void OnGlimSyncTrigger(std::uint8_t source, std::uint16_t code) override;
  // EVENT_GLIMSYNC_RESETIDLE, without a payload.
  void OnGlimSyncResetIdleTimer() override;

 private:
  std::shared_ptr<eventReceiver> eventsRecorder_;
  std::shared_ptr<event_distribution::IEventDistributor> eventDistributor_;
};

}  // namespace tova::keyloom
