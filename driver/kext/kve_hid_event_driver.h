// KVEHIDEventDriver: the common base of the driver's HID event drivers (the mouse and keyboard
// drivers derive from it). On top of the platform's event driver it
//  - keeps its own record of the device's buttons and keys, so that buttons and keys bound as
//    macro triggers are detected and withheld from the system;
//  - keeps the trigger macros (macroList) and the macros being played (playQueue), which its
//    playback task (macro_playback.cpp) works through once a millisecond;
//  - merges the pointer state that macros produce with the device's own before every pointer
//    event.
// Macro and callback operations do nothing until the first restoreDriverDefaults (at init) has
// set `ready`; ready is never cleared.
//
// Threads: the platform's report path (input reports and the dispatch overrides), the user
// client's callers, and the playback task. Locks, in the order they may be taken:
//   macroListLock   guards macroList (checkForTriggeredMacros, addMacro, clearMacros)
//   playQueueLock   guards playQueue; the playback task holds it for each whole round
//   settingsLock    guards commandClient, commandAsyncRef and the subclasses' settings
//   stateLock       (a leaf, held only to copy or update the state below, never across a
//                    dispatch) guards the button, key, pointer and consumer sets
// virtualKeyboardLock guards virtualKeyboard and is taken by the mouse around its sends;
// playbackLock is held by the playback task for its whole life.
//
// Nothing here logs a macro's steps, usages or triggers: a key step may type a secret.
//
// Life: construct, init (which starts the playback task), start, ..., stop, then release with
// platform::hid_event::ReleaseDriver (free ends and joins the playback task before the lists go).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <condition_variable>
#include <mutex>

#include "driver/kext/command_client.h"
#include "driver/kext/hid_reports.h"
#include "driver/kext/macro_records.h"
#include "lib/base/task.h"
#include "platform/hid_event/hid_device.h"
#include "platform/hid_event/hid_event_driver.h"
#include "platform/userclient/userclient.h"

namespace driver::kext {

class KVHIDKeyboard;

using platform::hid_event::AbsoluteTime;
using platform::hid_event::IOReturn;

// One macro of a list: a private copy of the record and the playback state of that copy.
struct KVEMacroNode {
  KVEMacro macro;
  uint32_t delayElapsed = 0;  // milliseconds spent in the current delay step
  uint32_t step = 0;          // index of the next step
  uint32_t repeatCount = 0;   // passes through repeat steps
  bool toggledOff = false;
};

class KVEMacroList {
 public:
  using iterator = std::list<KVEMacroNode>::iterator;

  // Appends a copy of the record, its state all zero.
  void AddCopy(const KVEMacro& macro);
  // The first node whose trigger equals `trigger` on all 8 bytes, unless the trigger's repeat
  // mode is pass-through (which never matches); null when none.
  KVEMacroNode* HasTrigger(const MacroEvent& trigger);
  void Clear() { nodes_.clear(); }

  bool empty() const { return nodes_.empty(); }
  size_t size() const { return nodes_.size(); }
  iterator begin() { return nodes_.begin(); }
  iterator end() { return nodes_.end(); }
  iterator erase(iterator it) { return nodes_.erase(it); }

 private:
  std::list<KVEMacroNode> nodes_;
};

// Whether a trigger fired in the latest report (pressed) and whether it is held down.
struct TriggerActivity {
  bool pressed = false;
  bool held = false;
  bool active() const { return pressed || held; }
};

// Empty playback rounds in a row after which the playback task parks until a macro is queued
// (about a second).
inline constexpr int kEmptyRoundsBeforeParking = 1000;

// Also a service of the user-client layer, so that its user client can be started on it.
class KVEHIDEventDriver : public platform::hid_event::HIDEventDriver, public platform::userclient::IOService {
 public:
  explicit KVEHIDEventDriver(base::Clock& clock = base::SystemClock());
  ~KVEHIDEventDriver() override;

  // The platform's init, then empty lists, the defaults (the subclass's restoreDriverDefaults)
  // and the playback task. False when the platform refuses or the driver was initialised before.
  bool init() override;
  // Ends the playback task, empties the lists and drops the command callback; then the
  // platform's stop.
  void stop(platform::hid_event::HIDInterface& provider) override;
  void free() override;

  // User-client operations; each answers 0.
  virtual bool ping();
  // Stores a trigger macro; replaces the steps of a stored macro with the same trigger.
  virtual IOReturn addMacro(const KVEMacro& macro);
  // Empties the play queue (without releasing what macros hold) and the trigger macros.
  virtual IOReturn clearMacros();
  // Queues a copy for playing, also when a macro with the same trigger is playing.
  virtual IOReturn playMacro(const KVEMacro& macro);
  // clearMacros and clearCommandCallback, zeroes every button, key and pointer state, and sets
  // ready. A subclass's version calls this one first, then restores its own settings.
  virtual IOReturn restoreDriverDefaults();
  // Keeps `client` (and the 8 words of `reference`) for command steps, dropping the one before.
  virtual IOReturn cacheCommandCallback(const AsyncReference& reference, std::shared_ptr<CommandClient> client);
  // Drops the client; the reference stays but is not used without one.
  virtual IOReturn clearCommandCallback();

  // Dispatch overrides (the report path).
  // While ready, a key passes only when its usage's low byte is among the physical keys or the
  // keys released in the latest report, or its page is the consumer page; otherwise all pass.
  void dispatchKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                             uint32_t options) override;
  // The motion with the physical buttons merged with the macros' pointer state; `buttons` is
  // not used (the subclass's report parse fills the physical buttons).
  void dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                    uint32_t options) override;
  // Keeps the low bytes of axis1 and axis2 as the physical wheel and pan, then passes the event.
  void dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                uint32_t options) override;
  void dispatchEvent(platform::hid_event::Event& event, uint32_t options) override;
  IOReturn setSystemProperties(const platform::hid_event::Properties& properties) override;

  // Macro output (the playback task).
  // Straight to the platform's keyboard dispatch, past the key filter.
  virtual void macroKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                                  uint32_t options);
  // Sets the macros' pointer state and sends the merged state.
  virtual void macroRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                         uint32_t options);
  // To the platform's scroll dispatch with inMacroScroll set.
  virtual void macroScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                     uint32_t options);
  // Physical and macro pointer states merged (buttons or-ed, motion added with 16-bit wrap) to
  // the platform's pointer dispatch.
  virtual void dispatchMergedRelativePointerEvent(AbsoluteTime timestamp, uint32_t options);

  // Trigger detection (the subclasses' report parses).
  TriggerActivity getTriggerPressedOrHeld(const MacroEvent& trigger);
  // Fires the trigger macros the latest report's sets call for and takes trigger buttons, a
  // matched wheel and trigger keys out of the given reports (either may be null). The consumer
  // report is not used.
  void checkForTriggeredMacros(ext_mouse_report_t* mouseReport, _HID_EXT_KEYBOARD_REPORT* keyReport,
                               consumer_report_t* consumerReport);

  bool isReady() const { return ready.load(); }
  bool inMacroScrollEvent() const { return inMacroScroll.load() != 0; }
  // Counts, for diagnostics and tests.
  size_t macroCount();
  size_t playQueueCount();

 protected:
  // The device's and the macros' button, key and pointer states (stateLock).
  struct InputState {
    ext_mouse_report_t buttonsPressed, buttonsHeld, buttonsReleased;  // only buttons is used
    _HID_EXT_KEYBOARD_REPORT keysPressed, keysHeld, keysReleased;
    ext_mouse_report_t physicalMouse;  // the device's pointer state, trigger buttons removed
    ext_mouse_report_t virtualMouse;   // the pointer state macros produce
    _HID_EXT_KEYBOARD_REPORT physicalKeys;  // the latest report's keys, trigger keys removed
    _HID_EXT_KEYBOARD_REPORT virtualKeys;   // keys hold-key steps keep down
    consumer_report_t virtualConsumer;      // consumer keys hold-key steps keep down
  };
  // Runs fn on the state under stateLock; fn neither dispatches nor takes another lock.
  template <class F>
  auto withState(F&& fn) {
    std::lock_guard lock(stateLock);
    return fn(state);
  }
  // The button transition of a report with `buttons` down: released = before and not now,
  // held = before and now, pressed = now and not before (before = pressed or held). True when
  // something is or was down, when the report's triggers want checking.
  bool updateButtonSets(uint32_t buttons);
  // The same for keys; the new set also becomes the physical keys. True when a key went down or
  // up.
  bool updateKeySets(const _HID_EXT_KEYBOARD_REPORT& keys);

  std::mutex playbackLock;
  std::shared_ptr<KVHIDKeyboard> virtualKeyboard;  // the mouse's; virtualKeyboardLock
  std::mutex virtualKeyboardLock;
  std::mutex settingsLock;
  std::mutex macroListLock;
  std::mutex playQueueLock;
  // Notified (under playQueueLock) when a macro is queued: wakes a parked playback task.
  std::condition_variable_any playQueued;
  std::atomic<uint32_t> stopRequested{0};
  std::atomic<uint32_t> inMacroScroll{0};
  std::atomic<bool> ready{false};
  int32_t smoothingThreshold = 3;  // the mouse's; settingsLock

 private:
  // The playback task's loop (macro_playback.cpp).
  void MacroPlayback(std::stop_token stop);
  void PlayStep(KVEMacroNode& node, uint32_t elapsedMs);
  void EndPlayback();
  void resetVirtualState();
  static TriggerActivity triggerActivityIn(const InputState& s, const MacroEvent& trigger);
  void fire(KVEMacroNode& macro);

  std::mutex stateLock;
  InputState state{};
  KVEMacroList macroList;  // macroListLock
  KVEMacroList playQueue;  // playQueueLock
  AsyncReference commandAsyncRef{};               // settingsLock
  std::shared_ptr<CommandClient> commandClient;   // settingsLock
  base::Task playbackTask;
};

}  // namespace driver::kext
