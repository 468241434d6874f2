#include "core/game_events/queued_broadcaster.h"

#include "lib/base/log.h"

namespace core::game_events {

QueuedBroadcaster::QueuedBroadcaster(std::shared_ptr<EventBroadcasterI> target, std::size_t capacity)
    : target_(std::move(target)), queue_(capacity) {
  sender_ = base::StartTask("vyrel broadcasts", [this] {
    // Ends once the queue is closed and drained.
    while (auto next = queue_.Receive()) target_->BroadcastEvent(next->event, next->payload);
  });
}

QueuedBroadcaster::~QueuedBroadcaster() { Shutdown(); }

void QueuedBroadcaster::BroadcastEvent(std::string_view event, const std::string& payloadJson) {
  if (auto st = queue_.Send({std::string(event), payloadJson}); !st) {
    base::LogDebug("Error broadcasting %s: the broadcaster is shut down", std::string(event));
  }
}

void QueuedBroadcaster::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    (void)queue_.Close();
    sender_.Join();
  });
}

}  // namespace core::game_events
