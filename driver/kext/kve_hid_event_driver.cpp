// The event-driver base: macro lists, the user-client operations, the dispatch overrides and
// trigger detection. The playback task is in macro_playback.cpp.
#include "driver/kext/kve_hid_event_driver.h"

namespace driver::kext {

namespace hid_event = ::platform::hid_event;

void KVEMacroList::AddCopy(const KVEMacro& macro) { nodes_.push_back(KVEMacroNode{macro}); }

KVEMacroNode* KVEMacroList::HasTrigger(const MacroEvent& trigger) {
  if (trigger.repeatMode() == kRepeatPassThrough) return nullptr;
  for (auto& node : nodes_) {
    if (node.macro.trigger == trigger) return &node;
  }
  return nullptr;
}

KVEHIDEventDriver::KVEHIDEventDriver(base::Clock& clock) : HIDEventDriver(clock) {}

// A driver released without free (or whose subclass ended early) still ends its task here.
KVEHIDEventDriver::~KVEHIDEventDriver() { EndPlayback(); }

bool KVEHIDEventDriver::init() {
  if (playbackTask.Joinable() || !HIDEventDriver::init()) return false;
  stopRequested = 0;
  inMacroScroll = 0;
  restoreDriverDefaults();
  playbackTask = base::StartTask("MacroPlayback", [this](std::stop_token stop) { MacroPlayback(std::move(stop)); });
  return true;
}

void KVEHIDEventDriver::EndPlayback() {
  stopRequested = 1;
  playbackTask.RequestStop();
  playbackTask.Join();
}

void KVEHIDEventDriver::stop(hid_event::HIDInterface& provider) {
  EndPlayback();
  clearMacros();
  clearCommandCallback();
  HIDEventDriver::stop(provider);
}

void KVEHIDEventDriver::free() {
  EndPlayback();
  // Each lock taken once more: no caller is left inside when the lists go.
  { std::lock_guard lock(playbackLock); }
  { std::lock_guard lock(settingsLock); commandClient.reset(); }
  { std::lock_guard lock(playQueueLock); playQueue.Clear(); }
  { std::lock_guard lock(macroListLock); macroList.Clear(); }
  { std::lock_guard lock(virtualKeyboardLock); }
  HIDEventDriver::free();
}

bool KVEHIDEventDriver::ping() { return true; }

IOReturn KVEHIDEventDriver::addMacro(const KVEMacro& macro) {
  if (!ready) return hid_event::kIOReturnSuccess;
  std::lock_guard lock(macroListLock);
  if (KVEMacroNode* node = macroList.HasTrigger(macro.trigger)) {
    *node = KVEMacroNode{macro};
  } else {
    macroList.AddCopy(macro);
  }
  return hid_event::kIOReturnSuccess;
}

IOReturn KVEHIDEventDriver::playMacro(const KVEMacro& macro) {
  if (!ready) return hid_event::kIOReturnSuccess;
  std::lock_guard lock(playQueueLock);
  playQueue.AddCopy(macro);
  playQueued.notify_all();
  return hid_event::kIOReturnSuccess;
}

IOReturn KVEHIDEventDriver::clearMacros() {
  if (!ready) return hid_event::kIOReturnSuccess;
  // Lock order: macroListLock, then playQueueLock.
  std::lock_guard list(macroListLock);
  std::lock_guard queue(playQueueLock);
  playQueue.Clear();
  resetVirtualState();
  macroList.Clear();
  return hid_event::kIOReturnSuccess;
}

// What macros held is forgotten without release events: the system sees those keys and buttons
// released only with a later event that leaves them out.
void KVEHIDEventDriver::resetVirtualState() {
  withState([](InputState& s) {
    s.virtualConsumer = {};
    s.virtualKeys = {};
    s.virtualMouse = {};
  });
}

IOReturn KVEHIDEventDriver::restoreDriverDefaults() {
  clearMacros();
  clearCommandCallback();
  withState([](InputState& s) { s = InputState{}; });
  ready = true;
  return hid_event::kIOReturnSuccess;
}

IOReturn KVEHIDEventDriver::cacheCommandCallback(const AsyncReference& reference,
                                                 std::shared_ptr<CommandClient> client) {
  if (!ready) return hid_event::kIOReturnSuccess;
  std::lock_guard lock(settingsLock);
  commandClient = std::move(client);
  commandAsyncRef = reference;
  return hid_event::kIOReturnSuccess;
}

IOReturn KVEHIDEventDriver::clearCommandCallback() {
  if (!ready) return hid_event::kIOReturnSuccess;
  std::lock_guard lock(settingsLock);
  commandClient.reset();
  return hid_event::kIOReturnSuccess;
}

size_t KVEHIDEventDriver::macroCount() {
  std::lock_guard lock(macroListLock);
  return macroList.size();
}

size_t KVEHIDEventDriver::playQueueCount() {
  std::lock_guard lock(playQueueLock);
  return playQueue.size();
}

void KVEHIDEventDriver::dispatchKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage,
                                              uint32_t value, uint32_t options) {
  if (ready) {
    const auto key = static_cast<uint8_t>(usage);
    const bool pass = usagePage == kUsagePageConsumer || withState([key](InputState& s) {
                        return IsKeyInExtKeyboardReport(s.physicalKeys, key) ||
                               IsKeyInExtKeyboardReport(s.keysReleased, key);
                      });
    if (!pass) return;
  }
  HIDEventDriver::dispatchKeyboardEvent(timestamp, usagePage, usage, value, options);
}

void KVEHIDEventDriver::dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy,
                                                     uint32_t /*buttons*/, uint32_t options) {
  withState([dx, dy](InputState& s) {
    s.physicalMouse.x = static_cast<int16_t>(dx);
    s.physicalMouse.y = static_cast<int16_t>(dy);
  });
  dispatchMergedRelativePointerEvent(timestamp, options);
  withState([](InputState& s) {
    s.physicalMouse.x = 0;
    s.physicalMouse.y = 0;
  });
}

void KVEHIDEventDriver::dispatchMergedRelativePointerEvent(AbsoluteTime timestamp, uint32_t options) {
  ext_mouse_report_t merged{};
  withState([&merged](InputState& s) { ExtMergeMouseReports(s.physicalMouse, s.virtualMouse, merged); });
  HIDEventDriver::dispatchRelativePointerEvent(timestamp, merged.x, merged.y, merged.buttons, options);
}

void KVEHIDEventDriver::dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                                 uint32_t options) {
  withState([axis1, axis2](InputState& s) {
    s.physicalMouse.wheel = static_cast<int8_t>(axis1);
    s.physicalMouse.pan = static_cast<int8_t>(axis2);
  });
  HIDEventDriver::dispatchScrollWheelEvent(timestamp, axis1, axis2, axis3, options);
}

void KVEHIDEventDriver::dispatchEvent(hid_event::Event& event, uint32_t options) {
  HIDEventDriver::dispatchEvent(event, options);
}

IOReturn KVEHIDEventDriver::setSystemProperties(const hid_event::Properties& properties) {
  return HIDEventDriver::setSystemProperties(properties);
}

void KVEHIDEventDriver::macroKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                                           uint32_t options) {
  HIDEventDriver::dispatchKeyboardEvent(timestamp, usagePage, usage, value, options);
}

void KVEHIDEventDriver::macroRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                                  uint32_t options) {
  withState([=](InputState& s) {
    s.virtualMouse.buttons = buttons;
    s.virtualMouse.x = static_cast<int16_t>(dx);
    s.virtualMouse.y = static_cast<int16_t>(dy);
  });
  dispatchMergedRelativePointerEvent(timestamp, options);
}

void KVEHIDEventDriver::macroScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                              uint32_t /*options*/) {
  inMacroScroll = 1;
  HIDEventDriver::dispatchScrollWheelEvent(timestamp, axis1, axis2, axis3, 0);
  inMacroScroll = 0;
}

bool KVEHIDEventDriver::updateButtonSets(uint32_t buttons) {
  return withState([buttons](InputState& s) {
    const uint32_t before = s.buttonsPressed.buttons | s.buttonsHeld.buttons;
    s.buttonsReleased.buttons = before & ~buttons;
    s.buttonsHeld.buttons = before & buttons;
    s.buttonsPressed.buttons = buttons & ~before;
    return s.buttonsPressed.buttons != 0 || before != 0;
  });
}

bool KVEHIDEventDriver::updateKeySets(const _HID_EXT_KEYBOARD_REPORT& keys) {
  return withState([&keys](InputState& s) {
    _HID_EXT_KEYBOARD_REPORT before = s.keysHeld;
    ORExtKeyboardReportWith(before, s.keysPressed);
    s.keysReleased = before;
    NOTExtKeyboardReportWith(s.keysReleased, keys);
    s.keysHeld = before;
    ANDExtKeyboardReportWith(s.keysHeld, keys);
    s.keysPressed = keys;
    NOTExtKeyboardReportWith(s.keysPressed, s.keysHeld);
    s.physicalKeys = keys;
    return !IsExtKeyboardReportEmpty(s.keysPressed) || !IsExtKeyboardReportEmpty(s.keysReleased);
  });
}

TriggerActivity KVEHIDEventDriver::triggerActivityIn(const InputState& s, const MacroEvent& trigger) {
  const bool onPress = trigger.pressState() == 1;
  const bool onRelease = trigger.pressState() == 0;
  TriggerActivity a;
  switch (trigger.op) {
    case kTriggerButton:
    case kTriggerHighButton: {
      const int shift = trigger.op == kTriggerHighButton ? 8 : 0;
      const uint32_t code = trigger.code;  // buttons 1-16 (of the shifted state)
      auto has = [&](const ext_mouse_report_t& r) { return ((r.buttons >> shift) & code) != 0; };
      a.pressed = (has(s.buttonsPressed) && onPress) || (has(s.buttonsReleased) && onRelease);
      a.held = has(s.buttonsHeld) && onPress;
      break;
    }
    case kTriggerKey: {
      const auto usage = static_cast<uint8_t>(trigger.code);
      a.pressed = (IsKeyInExtKeyboardReport(s.keysPressed, usage) && onPress) ||
                  (IsKeyInExtKeyboardReport(s.keysReleased, usage) && onRelease);
      a.held = IsKeyInExtKeyboardReport(s.keysHeld, usage) && onPress;
      break;
    }
    default:
      break;
  }
  return a;
}

TriggerActivity KVEHIDEventDriver::getTriggerPressedOrHeld(const MacroEvent& trigger) {
  return withState([&](InputState& s) { return triggerActivityIn(s, trigger); });
}

// Lock order: the caller holds macroListLock; playQueueLock inside it.
void KVEHIDEventDriver::fire(KVEMacroNode& macro) {
  std::lock_guard lock(playQueueLock);
  if (KVEMacroNode* playing = playQueue.HasTrigger(macro.macro.trigger)) {
    if (macro.macro.trigger.repeatMode() == kRepeatToggle) playing->toggledOff = !playing->toggledOff;
    return;
  }
  playQueue.AddCopy(macro.macro);
  playQueued.notify_all();
}

void KVEHIDEventDriver::checkForTriggeredMacros(ext_mouse_report_t* mouseReport, _HID_EXT_KEYBOARD_REPORT* keyReport,
                                                consumer_report_t* /*consumerReport*/) {
  std::lock_guard lock(macroListLock);
  // The sets as the report path left them, read once: the playback task does not change them.
  const InputState sets = withState([](InputState& s) { return s; });
  for (auto& node : macroList) {
    const MacroEvent& t = node.macro.trigger;
    switch (t.op) {
      case kTriggerButton:
        if (!mouseReport) break;
        if (triggerActivityIn(sets, t).pressed) fire(node);
        mouseReport->buttons &= ~static_cast<uint32_t>(t.code);
        break;
      case kTriggerWheel:
        if (!mouseReport) break;
        if (mouseReport->wheel == static_cast<int8_t>(t.pressState())) {
          fire(node);
          mouseReport->wheel = 0;
        }
        break;
      case kTriggerKey:
        if (!keyReport || t.arg == kUsagePageConsumer) break;
        if (triggerActivityIn(sets, t).pressed) fire(node);
        if (t.repeatMode() != kRepeatPassThrough) RemoveKeyCodeFromExtKeyboardReport(*keyReport, static_cast<uint8_t>(t.code));
        break;
      case kTriggerHighButton:
        if (!mouseReport) break;
        if (triggerActivityIn(sets, t).pressed) fire(node);
        break;
      default:
        break;
    }
  }
}

}  // namespace driver::kext
