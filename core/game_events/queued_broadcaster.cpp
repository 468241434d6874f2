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

void QueuedBroadcaster::Wake::Now(bool always) {
  {
    std::lock_guard g(mu);
    if (polling && !always) return;
    pending = true;
  }
  cv.notify_one();
}

QueuedBroadcaster::QueuedBroadcaster(std::shared_ptr<EventBroadcasterI> target, std::size_t capacity)
    : target_(std::move(target)), queue_(capacity) {
  sender_ = base::StartTask("vyrel broadcasts", [this] {
    using Clock = std::chrono::steady_clock;
    Wake& w = *wake_;
    Clock::time_point lastSent;
    for (;;) {
      {
        std::unique_lock g(w.mu);
        if (w.polling) {
          w.cv.wait_for(g, kPoll, [&] { return w.pending; });
        } else {
          w.cv.wait(g, [&] { return w.pending; });
        }
        w.pending = false;
      }
      // Everything queued so far; ends once the queue is closed and drained.
      bool sent = false;
      for (;;) {
        auto next = queue_.TryReceive();
        if (next.status == base::RecvStatus::kClosed) return;
        if (!next) break;
        target_->BroadcastEvent(next->event, next->payload);
        sent = true;
      }
      if (sent) lastSent = Clock::now();
      std::lock_guard g(w.mu);
      // A caller that saw the task polling queued before this and woke nobody: the next pass
      // (woken at once) finds what it queued.
      if (sent || (w.polling && Clock::now() - lastSent < kLinger)) {
        w.polling = true;
      } else if (w.polling) {
        w.polling = false;
        w.pending = true;
      }
    }
  });
}

QueuedBroadcaster::~QueuedBroadcaster() { Shutdown(); }

void QueuedBroadcaster::BroadcastEvent(std::string_view event, const std::string& payloadJson) {
  auto st = queue_.TrySend({std::string(event), payloadJson});
  if (!st && st.error().Is(base::ErrChannelFull)) {
    // The task makes room only once it is awake.
    wake_->Now(true);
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
    wake_->Now(true);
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
