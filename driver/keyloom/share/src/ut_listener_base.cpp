// The trigger and shortcut tables, their firing and the listening switch.
#include "driver/keyloom/share/src/ut_listener_base.h"

#include <algorithm>

namespace driver::keyloom {

int _UnivTrigger::add(const T_target& target) {
  if (std::find(targets.begin(), targets.end(), target) != targets.end()) return 0;
  targets.push_back(target);
  hasTargets = true;
  return 1;
}

int _UnivTrigger::remove(const T_target& target) {
  auto it = std::find(targets.begin(), targets.end(), target);
  if (it == targets.end()) return 0;
  targets.erase(it);
  hasTargets = !targets.empty();
  return 1;
}

void _UnivTrigger::invalidate() {
  targets.clear();
  hasTargets = false;
}

bool UTListenerBase::isMouseTriggerDataValid(const UnivTriggerData& k) {
  return k.type == KEYLOOM_TYPE_MOUSE_BUTTON && k.code >= 1 && k.code <= 8 && k.direction <= 1;
}

bool UTListenerBase::isKbdTriggerDataValid(const UnivTriggerData& k) {
  return k.type == KEYLOOM_TYPE_KEYBOARD_KEY && k.direction <= 1;
}

namespace {

bool SameKey(const UnivTriggerData& a, const UnivTriggerData& b) {
  return a.type == b.type && a.page == b.page && a.code == b.code && a.modifiers == b.modifiers &&
         a.direction == b.direction;
}

T_target TargetOf(const UnivTriggerDesc& d) { return T_target{d.kind, d.targetId}; }

}  // namespace

_UnivTrigger UTListenerBase::NewEntry(const UnivTriggerDesc& d) {
  _UnivTrigger e;
  e.key = d.data;
  e.supportsModifiers = d.supportsModifiers;
  e.add(TargetOf(d));
  return e;
}

UTListenerBase::List::iterator UTListenerBase::findConfigKeyboardTrigger(const UnivTriggerData& k) {
  return std::find_if(keyboardTriggers_.begin(), keyboardTriggers_.end(),
                      [&](const _UnivTrigger& e) { return SameKey(e.key, k); });
}

UTListenerBase::List::iterator UTListenerBase::findConfigKeyboardTrigger(uint8_t modifiers, uint16_t code,
                                                                          uint8_t direction) {
  const uint8_t folded = FoldModifiers(modifiers);
  return std::find_if(keyboardTriggers_.begin(), keyboardTriggers_.end(), [&](const _UnivTrigger& e) {
    return e.key.code == code && e.key.direction == direction &&
           (e.supportsModifiers == 0 || e.key.modifiers == folded);
  });
}

UTListenerBase::List::iterator UTListenerBase::findKeyboardShortcut(const UnivTriggerData& k) {
  return std::find_if(keyboardShortcuts_.begin(), keyboardShortcuts_.end(),
                      [&](const _UnivTrigger& e) { return SameKey(e.key, k); });
}

UTListenerBase::List::iterator UTListenerBase::findKeyboardShortcut(uint8_t modifiers, uint16_t code,
                                                                     uint8_t direction) {
  const uint8_t folded = FoldModifiers(modifiers);
  return std::find_if(keyboardShortcuts_.begin(), keyboardShortcuts_.end(), [&](const _UnivTrigger& e) {
    return e.key.code == code && e.key.modifiers == folded && e.key.direction == direction;
  });
}

UTListenerBase::List::iterator UTListenerBase::findKeyboardShortcutByTarget(uint32_t targetId) {
  return std::find_if(keyboardShortcuts_.begin(), keyboardShortcuts_.end(), [&](const _UnivTrigger& e) {
    return std::any_of(e.targets.begin(), e.targets.end(), [&](const T_target& t) { return t.targetId == targetId; });
  });
}

void UTListenerBase::StartIfTargets() {
  if (mouseTargetCount_ + keyboardTargetCount_ + shortcutTargetCount_ == 0) return;
  std::lock_guard lock(listeningMutex_);
  if (!listening_) listening_ = startListening() == 0;
}

void UTListenerBase::StopIfNoTargets() {
  if (mouseTargetCount_ + keyboardTargetCount_ + shortcutTargetCount_ != 0) return;
  std::lock_guard lock(listeningMutex_);
  if (listening_ && stopListening() == 0) listening_ = false;
}

void UTListenerBase::AddConfigTrigger(const UnivTriggerDesc* d) {
  const UnivTriggerData& k = d->data;
  if (isKbdTriggerDataValid(k)) {
    int added;
    {
      std::lock_guard lock(keyboardMutex_);
      auto it = findConfigKeyboardTrigger(k);
      if (it == keyboardTriggers_.end()) {
        // Built before it joins the list, so a failed allocation leaves the list as it was.
        keyboardTriggers_.push_back(NewEntry(*d));
        added = 1;
      } else {
        added = it->add(TargetOf(*d));
      }
    }
    if (added) {
      keyboardTargetCount_ += added;
      OnRegistrationChange();
    }
  } else if (isMouseTriggerDataValid(k)) {
    int added;
    {
      std::lock_guard lock(mouseMutex_);
      added = mouse_[k.direction][k.code - 1].add(TargetOf(*d));
    }
    if (added) {
      mouseTargetCount_ += added;
      OnRegistrationChange();
    }
  }
  StartIfTargets();
}

void UTListenerBase::RemoveConfigTrigger(const UnivTriggerDesc* d) {
  const UnivTriggerData& k = d->data;
  if (isKbdTriggerDataValid(k)) {
    int removed = 0;
    {
      std::lock_guard lock(keyboardMutex_);
      auto it = findConfigKeyboardTrigger(k);
      if (it != keyboardTriggers_.end()) {
        removed = it->remove(TargetOf(*d));
        if (!it->hasTargets) keyboardTriggers_.erase(it);
      }
    }
    if (removed) {
      keyboardTargetCount_ -= removed;
      OnRegistrationChange();
    }
  } else if (isMouseTriggerDataValid(k)) {
    int removed;
    {
      std::lock_guard lock(mouseMutex_);
      removed = mouse_[k.direction][k.code - 1].remove(TargetOf(*d));
    }
    if (removed) {
      mouseTargetCount_ -= removed;
      OnRegistrationChange();
    }
  }
  StopIfNoTargets();
}

void UTListenerBase::ClearConfigTriggers() {
  {
    std::lock_guard lock(keyboardMutex_);
    keyboardTriggers_.clear();
  }
  {
    std::lock_guard lock(mouseMutex_);
    for (auto& row : mouse_) {
      for (auto& cell : row) cell.invalidate();
    }
  }
  mouseTargetCount_ = 0;
  keyboardTargetCount_ = 0;
  if (shortcutTargetCount_ == 0) StopIfNoTargets();
}

void UTListenerBase::SetShortcut(const UnivTriggerDesc* d) {
  const UnivTriggerData& k = d->data;
  if (isKbdTriggerDataValid(k)) {
    int added = 0, removed = 0;
    {
      std::lock_guard lock(keyboardMutex_);
      // Everything that allocates comes first, so that a failed allocation changes nothing.
      List fresh;
      fresh.push_back(NewEntry(*d));
      auto target = findKeyboardShortcut(k);
      if (target != keyboardShortcuts_.end()) target->targets.reserve(target->targets.size() + 1);

      // The id leaves the combination it was on; an entry left without targets goes.
      if (auto old = findKeyboardShortcutByTarget(d->targetId); old != keyboardShortcuts_.end()) {
        removed = old->remove(TargetOf(*d));
        if (!old->hasTargets) {
          if (old == target) target = keyboardShortcuts_.end();
          keyboardShortcuts_.erase(old);
        }
      }
      if (target != keyboardShortcuts_.end()) {
        added = target->add(TargetOf(*d));
      } else {
        keyboardShortcuts_.splice(keyboardShortcuts_.end(), fresh);
        added = 1;
      }
    }
    if (added != removed) {
      shortcutTargetCount_ += static_cast<uint32_t>(added - removed);
      OnRegistrationChange();
    }
  }
  StartIfTargets();
}

void UTListenerBase::SetGlimSyncTriggerCallback(Callback fn) {
  glimSyncTriggerCallback_ = fn;
  OnRegistrationChange();
}

void UTListenerBase::SetGlimSyncResetIdleTimerCallback(Callback fn) {
  glimSyncResetIdleTimerCallback_ = fn;
  OnRegistrationChange();
}

void UTListenerBase::GlimSyncResetIdleTimer() {
  if (Callback fn = glimSyncResetIdleTimerCallback_) fn(nullptr);
}

bool UTListenerBase::areGlimSyncEventsRequired() const {
  return glimSyncTriggerCallback_ != nullptr || glimSyncResetIdleTimerCallback_ != nullptr;
}

void UTListenerBase::Fire(Callback fn, const _UnivTrigger& entry) {
  if (!fn) return;
  for (const auto& t : entry.targets) {
    UnivTrigger record{};
    record.target = t.targetId;
    record.kind = t.kind;
    fn(&record);
  }
}

void UTListenerBase::LaunchMouseTrigger(uint16_t button, uint8_t direction) {
  if (button < 1 || button > 8 || direction > 1) return;
  if (direction == 1) {
    if (Callback fn = glimSyncTriggerCallback_) {
      GlimSyncTriggerData record{};
      record.source = 0;
      record.code = button;
      fn(&record);
    }
  }
  std::unique_lock lock(mouseMutex_, std::try_to_lock);
  if (!lock) return;  // a command holds the table: the event is dropped
  const _UnivTrigger& cell = mouse_[direction][button - 1];
  if (cell.hasTargets) Fire(triggerCallback_, cell);
}

void UTListenerBase::LaunchKeyboardTrigger(uint8_t modifiers, uint16_t code, uint8_t direction) {
  if (direction > 1) return;
  if (direction == 1) {
    if (Callback fn = glimSyncTriggerCallback_) {
      GlimSyncTriggerData record{};
      record.source = 1;
      record.code = code;
      fn(&record);
    }
  }
  std::unique_lock lock(keyboardMutex_, std::try_to_lock);
  if (!lock) return;
  if (auto it = findConfigKeyboardTrigger(modifiers, code, direction);
      it != keyboardTriggers_.end() && it->hasTargets) {
    Fire(triggerCallback_, *it);
  }
  if (auto it = findKeyboardShortcut(modifiers, code, direction); it != keyboardShortcuts_.end() && it->hasTargets) {
    Fire(shortcutCallback_, *it);
  }
}

}  // namespace driver::keyloom
