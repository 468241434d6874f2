/*
 * Drains a bounded queue into the target from one task per broadcaster. BroadcastEvent queues the
 * announcement first and then raises the pending flag, or, inside a WakesAfterDispatch scope,
 * leaves the wake in a thread-local list that the outermost scope fires. Held wakes are shared
 * pointers, so they may outlive their broadcaster.
 */
#include "core/game_events/queued_broadcaster.h"

#include <algorithm>
#include <vector>

#include "lib/base/log.h"

namespace core::game_events {
namespace {

struct HeldWakes {
  int depth = 0;
  std::vector<std::shared_ptr<QueuedBroadcaster::Wake>> wakes;
};
thread_local HeldWakes held;

}  // namespace

void QueuedBroadcaster::Wake::Now() {
  {
    std::lock_guard g(mu);
    pending = true;
  }
  cv.notify_one();
}

QueuedBroadcaster::QueuedBroadcaster(std::shared_ptr<EventBroadcasterI> target, std::size_t capacity)
    : target_(std::move(target)), queue_(capacity) {
  sender_ = base::StartTask("vyrel broadcasts", [this] {
    for (;;) {
      {
        std::unique_lock g(wake_->mu);
        wake_->cv.wait(g, [&] { return wake_->pending; });
        // Cleared before the queue is drained, so a wake arriving during the drain causes another
        // pass. Cleared afterwards, it could swallow that wake and leave an announcement waiting.
        wake_->pending = false;
      }
      // Everything queued so far; ends once the queue is closed and drained.
      for (;;) {
        auto next = queue_.TryReceive();
        if (next.status == base::RecvStatus::kClosed) return;
        if (!next) break;
        target_->BroadcastEvent(next->event, next->payload);
      }
    }
  });
}

QueuedBroadcaster::~QueuedBroadcaster() { Shutdown(); }

void QueuedBroadcaster::BroadcastEvent(std::string_view event, const std::string& payloadJson) {
  auto st = queue_.TrySend({std::string(event), payloadJson});
  if (!st && st.error().Is(base::ErrChannelFull)) {
    // The task makes room only once it is awake.
    wake_->Now();
    st = queue_.Send({std::string(event), payloadJson});
  }
  if (!st) {
    base::LogDebug("Error broadcasting %s: the broadcaster is shut down", std::string(event));
    return;
  }
  if (held.depth > 0) {
    if (std::find(held.wakes.begin(), held.wakes.end(), wake_) == held.wakes.end()) held.wakes.push_back(wake_);
    return;
  }
  wake_->Now();
}

void QueuedBroadcaster::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    (void)queue_.Close();
    // Closing the queue does not raise the flag the task may be sleeping on, so without this wake
    // the join could wait forever.
    wake_->Now();
    sender_.Join();
  });
}

WakesAfterDispatch::WakesAfterDispatch() { ++held.depth; }

WakesAfterDispatch::~WakesAfterDispatch() {
  if (--held.depth > 0) return;
  auto wakes = std::move(held.wakes);
  held.wakes.clear();
  for (const auto& w : wakes) w->Now();
}

}  // namespace core::game_events
