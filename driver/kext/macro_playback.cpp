// The macro playback task: every millisecond, one step of each macro in the play queue.
//
// A round takes playQueueLock, measures the real time since the previous round in which the
// queue was not empty (0 for the first), carries out at most one step of every queued macro in
// queue order, and removes the macros that ended in an earlier round; then the task sleeps 1 ms
// on the driver's clock. Steps that hold a button or key stay on their step (and are tried again
// next round) as long as the hold is wanted. Once the queue has stayed empty for a second of
// rounds the task parks until a macro is queued, so an idle driver takes no CPU.
#include <chrono>
#include <optional>

#include "driver/kext/kve_hid_event_driver.h"

namespace driver::kext {

namespace {

uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

void KVEHIDEventDriver::MacroPlayback(std::stop_token stop) {
  if (stopRequested) return;
  std::lock_guard life(playbackLock);
  std::optional<uint64_t> previousRoundMs;  // the previous round with a non-empty queue
  int emptyRounds = 0;
  while (!stopRequested) {
    {
      std::unique_lock lock(playQueueLock);
      if (playQueue.empty()) {
        previousRoundMs.reset();
        if (++emptyRounds >= kEmptyRoundsBeforeParking) {
          // Rounds of an empty queue do nothing: the task sleeps until a macro is queued, and
          // that round starts at once, as the first round after an empty one measures nothing.
          (void)clock().WaitUntil(lock, playQueued, base::Clock::TimePoint::max(), stop,
                                  [&] { return stopRequested != 0 || !playQueue.empty(); });
          emptyRounds = 0;
          continue;
        }
      } else {
        emptyRounds = 0;
        const auto nowMs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now().time_since_epoch()).count());
        if (!previousRoundMs) previousRoundMs = nowMs;
        const auto elapsed = static_cast<uint32_t>(nowMs - *previousRoundMs);
        for (auto it = playQueue.begin(); it != playQueue.end();) {
          if (it->step >= it->macro.usedSteps()) {
            it = playQueue.erase(it);
            continue;
          }
          PlayStep(*it, elapsed);
          ++it;
        }
        previousRoundMs = nowMs;
      }
    }
    if (!clock().SleepFor(std::chrono::milliseconds(1), stop)) break;
  }
}

void KVEHIDEventDriver::PlayStep(KVEMacroNode& node, uint32_t elapsedMs) {
  MacroEvent& s = node.macro.steps[node.step];
  const MacroEvent& trigger = node.macro.trigger;
  const AbsoluteTime ts = now();
  auto next = [&] { ++node.step; };
  auto end = [&] { node.step = node.macro.usedSteps(); };
  // A hold step's hold is wanted while its trigger is active, on a wheel trigger, or in a toggle
  // macro, and never once the toggle is off.
  auto holdWanted = [&] {
    return (getTriggerPressedOrHeld(trigger).active() || trigger.op == kTriggerWheel ||
            trigger.repeatMode() == kRepeatToggle) &&
           !node.toggledOff;
  };
  auto virtualButtons = [&] { return withState([](InputState& st) { return st.virtualMouse.buttons; }); };
  auto sendButtons = [&](uint32_t buttons) { macroRelativePointerEvent(ts, 0, 0, buttons, 0); };

  switch (s.op) {
    case kOpButton: {
      uint32_t buttons = withState([](InputState& st) { return st.physicalMouse.buttons; });
      if (s.value == 1) buttons |= s.code;
      else buttons &= ~static_cast<uint32_t>(s.code);
      sendButtons(buttons & 0xFF);
      next();
      break;
    }
    case kOpWheel:
      macroScrollWheelEvent(ts, static_cast<int32_t>(s.value), 0, 0, 0);
      next();
      break;
    case kOpKey:
      if (s.arg == 1) s.arg = kUsagePageKeyboard;
      macroKeyboardEvent(ts, s.arg, s.code, s.value, 0);
      next();
      break;
    case kOpDelay:
      node.delayElapsed = SaturatingAdd(node.delayElapsed, elapsedMs);
      if (node.delayElapsed >= s.value) {
        node.delayElapsed = 0;
        next();
      }
      break;
    case kOpRepeat: {
      ++node.repeatCount;
      bool again = false;
      switch (trigger.repeatMode()) {
        case kRepeatCount: again = node.repeatCount < s.value; break;
        case kRepeatToggle: again = !node.toggledOff; break;
        case kRepeatWhileHeld: again = getTriggerPressedOrHeld(trigger).active(); break;
        default: break;
      }
      if (again) node.step = 0;
      else next();
      break;
    }
    case kOpCommand: {
      // Lock order: playQueueLock (held for the round), then settingsLock. The client only
      // queues the notice.
      std::lock_guard lock(settingsLock);
      if (commandClient) {
        const uint64_t args[1] = {s.value};
        commandClient->AsyncCallback(commandAsyncRef, args);
      }
      next();
      break;
    }
    case kOpHoldButton: {
      const uint32_t bits = s.code;
      if (!holdWanted()) {
        if (virtualButtons() & bits) sendButtons(virtualButtons() & ~bits);
        end();
        break;
      }
      if (virtualButtons() & bits) break;  // holding
      sendButtons(virtualButtons() | bits);
      const bool click = (trigger.op == kTriggerButton && trigger.pressState() == 0) ||
                         (trigger.op == kTriggerWheel && trigger.repeatMode() != kRepeatToggle);
      if (click) {
        sendButtons(virtualButtons() & ~bits);
        end();
      }
      break;
    }
    case kOpHoldKey: {
      const auto usage = static_cast<uint8_t>(s.code);
      const bool consumer = s.arg == kUsagePageConsumer;
      const bool keyboard = s.arg == 1;
      if (!holdWanted()) {
        const bool held = withState([&](InputState& st) {
          if (consumer && IsKeyInConsumerReport(st.virtualConsumer, usage)) {
            RemoveKeyCodeFromConsumerReport(st.virtualConsumer, usage);
            return true;
          }
          if (keyboard && IsKeyInExtKeyboardReport(st.virtualKeys, usage)) {
            RemoveKeyCodeFromExtKeyboardReport(st.virtualKeys, usage);
            return true;
          }
          return false;
        });
        if (held) macroKeyboardEvent(ts, consumer ? kUsagePageConsumer : kUsagePageKeyboard, s.code, 0, 0);
        end();
        break;
      }
      if (!consumer && !keyboard) break;  // nothing to hold; stays
      // A key that cannot be kept in the held set (a fifth consumer key, usage 0) is not sent
      // either: otherwise it would be pressed again every round.
      const bool added = withState([&](InputState& st) {
        if (consumer) {
          return !IsKeyInConsumerReport(st.virtualConsumer, usage) && AddKeyCodeToConsumerReport(st.virtualConsumer, usage);
        }
        if (usage == 0 || IsKeyInExtKeyboardReport(st.virtualKeys, usage)) return false;
        AddKeyCodeToExtKeyboardReport(st.virtualKeys, usage);
        return true;
      });
      if (!added) break;  // holding
      const uint32_t page = consumer ? kUsagePageConsumer : kUsagePageKeyboard;
      macroKeyboardEvent(ts, page, s.code, 1, 0);
      const bool release = trigger.op == kTriggerWheel && (consumer || trigger.repeatMode() != kRepeatToggle);
      if (release) {
        withState([&](InputState& st) {
          if (consumer) RemoveKeyCodeFromConsumerReport(st.virtualConsumer, usage);
          else RemoveKeyCodeFromExtKeyboardReport(st.virtualKeys, usage);
        });
        macroKeyboardEvent(ts, page, s.code, 0, 0);
        end();
      }
      break;
    }
    case kOpWait:
      break;  // leaves the queue only when the queue is cleared
    default:
      end();
      break;
  }
}

}  // namespace driver::kext
