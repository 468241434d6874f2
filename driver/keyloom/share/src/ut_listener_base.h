// The trigger and shortcut tables: universal triggers on mouse buttons (a fixed cell per button
// and direction) and on keys (a list, one entry per distinct key), keyboard shortcuts (a list,
// one entry per key combination, each shortcut id on at most one), the callbacks through which
// fired entries reach the hub, and the switch that starts input watching while any target is
// registered and stops it when none is. The watching itself is the subclass's.
//
// Threading: table operations, callback setters and the listening switch run on the caller's
// (the hub's command) thread; LaunchMouseTrigger and LaunchKeyboardTrigger run on the listener
// thread. Writers take the table locks and wait; the listener only tries them and drops the
// input when one is held, so input never waits for a command. The trigger and shortcut
// callbacks run with the fired table's lock held. The target counts are changed only by the
// command thread, outside the table locks. Lock order: listeningMutex_ is never held with a
// table lock; mouseMutex_ and keyboardMutex_ are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "driver/keyloom/share/inc/keyloom.h"

namespace driver::keyloom {

struct T_target {
  uint8_t kind = 0;
  uint32_t targetId = 0;
  bool operator==(const T_target&) const = default;
};

// One table entry: its key and its targets, in the order they were added, without duplicates.
struct _UnivTrigger {
  std::vector<T_target> targets;
  UnivTriggerData key{};
  uint8_t supportsModifiers = 0;
  bool hasTargets = false;

  // 1 when the target was added, 0 when it was already there.
  int add(const T_target& target);
  // 1 when the target was removed, 0 when it was not there.
  int remove(const T_target& target);
  void invalidate();
};

// The live modifier byte (bit 0 left Control ... bit 7 right GUI) folded to either side.
constexpr uint8_t FoldModifiers(uint8_t live) { return static_cast<uint8_t>((live & 0x0F) | (live >> 4)); }

class UTListenerBase {
 public:
  using Callback = KeyloomCallback;
  using List = std::list<_UnivTrigger>;

  UTListenerBase() = default;
  virtual ~UTListenerBase() = default;
  UTListenerBase(const UTListenerBase&) = delete;
  UTListenerBase& operator=(const UTListenerBase&) = delete;

  // Table operations (the command layer's). Invalid descriptions change nothing.
  void AddConfigTrigger(const UnivTriggerDesc* d);
  void RemoveConfigTrigger(const UnivTriggerDesc* d);
  void ClearConfigTriggers();
  void SetShortcut(const UnivTriggerDesc* d);

  void SetCallback(Callback fn) { triggerCallback_ = fn; }
  void SetShortcutCallback(Callback fn) { shortcutCallback_ = fn; }
  void SetGlimSyncTriggerCallback(Callback fn);
  void SetGlimSyncResetIdleTimerCallback(Callback fn);

  // Input, from the listener thread. Virtual so that tests can watch what a decoder hands on.
  virtual void LaunchMouseTrigger(uint16_t button, uint8_t direction);
  virtual void LaunchKeyboardTrigger(uint8_t modifiers, uint16_t code, uint8_t direction);

  // Calls the idle-timer reset callback, if set, with a null argument. No input path calls it.
  void GlimSyncResetIdleTimer();
  bool areGlimSyncEventsRequired() const;

  static bool isMouseTriggerDataValid(const UnivTriggerData& k);
  static bool isKbdTriggerDataValid(const UnivTriggerData& k);

  bool listening() const { return listening_; }
  uint32_t mouseTargetCount() const { return mouseTargetCount_; }
  uint32_t keyboardTargetCount() const { return keyboardTargetCount_; }
  uint32_t shortcutTargetCount() const { return shortcutTargetCount_; }

 protected:
  // Starts input watching; 0 on success.
  virtual int startListening() = 0;
  // Stops input watching and waits for it; 0 on success.
  virtual int stopListening() = 0;
  // The set of watched device classes may have changed (called with no table lock held).
  virtual void OnRegistrationChange() = 0;

  // Look-ups, with keyboardMutex_ held; end() when nothing matches.
  List::iterator findConfigKeyboardTrigger(const UnivTriggerData& k);
  List::iterator findConfigKeyboardTrigger(uint8_t modifiers, uint16_t code, uint8_t direction);
  List::iterator findKeyboardShortcut(const UnivTriggerData& k);
  List::iterator findKeyboardShortcut(uint8_t modifiers, uint16_t code, uint8_t direction);
  List::iterator findKeyboardShortcutByTarget(uint32_t targetId);

  // For tests that play a command holding a table while input arrives.
  std::mutex& mouseMutex() { return mouseMutex_; }
  std::mutex& keyboardMutex() { return keyboardMutex_; }

 private:
  void StartIfTargets();
  void StopIfNoTargets();
  static _UnivTrigger NewEntry(const UnivTriggerDesc& d);
  static void Fire(Callback fn, const _UnivTrigger& entry);

  std::atomic<bool> listening_{false};  // changed under listeningMutex_
  // Read by the subclass on the command thread, and by tests.
  std::atomic<uint32_t> mouseTargetCount_{0};
  std::atomic<uint32_t> keyboardTargetCount_{0};
  std::atomic<uint32_t> shortcutTargetCount_{0};
  _UnivTrigger mouse_[2][8];    // [direction][button - 1]; guarded by mouseMutex_
  List keyboardTriggers_;       // guarded by keyboardMutex_
  List keyboardShortcuts_;      // guarded by keyboardMutex_
  // Replaced without a lock by the hub; atomics so that the listener reads a whole pointer.
  std::atomic<Callback> triggerCallback_{nullptr};
  std::atomic<Callback> shortcutCallback_{nullptr};
  std::atomic<Callback> glimSyncTriggerCallback_{nullptr};
  std::atomic<Callback> glimSyncResetIdleTimerCallback_{nullptr};
  std::mutex mouseMutex_;
  std::mutex keyboardMutex_;
  std::mutex listeningMutex_;
};

}  // namespace driver::keyloom
