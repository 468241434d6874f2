// The dispatcher's announcements, handed to their target on the thread that makes them: at once
// outside a dispatch, and held while a dispatch runs on that thread until the outermost one ends,
// so that the handlers' device writes go out before the socket write that tells of them.
//
// The target (the hub event socket client) only queues the message for the socket's I/O thread,
// so a dispatch reaches its handlers at once and pays no wake-up of a task of its own per
// announcement. What one thread announces reaches the target in the order it was made; a
// dispatch that holds its game's dispatch lock hands its announcements over before it lets the
// lock go, so the announcements of one game keep the order of its dispatches.
//
// After Shutdown every announcement is dropped, those still held included, as the hub socket
// drops them once it is shut down.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/game_events/services.h"

namespace core::game_events {

class HeldBroadcaster final : public EventBroadcasterI {
 public:
  explicit HeldBroadcaster(std::shared_ptr<EventBroadcasterI> target);

  void BroadcastEvent(std::string_view event, const std::string& payloadJson) override;
  // The target's answer; false once shut down.
  bool Listened(std::string_view event) const override;
  // Drops what comes later; a send already running goes on. Idempotent.
  void Shutdown();

  // The target and the shutdown flag, shared with the announcements held on some thread.
  struct Shared {
    std::shared_ptr<EventBroadcasterI> target;
    std::atomic<bool> shutDown{false};
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// While one lives on a thread (nested ones count as one), the held broadcasters keep what that
// thread announces; when the outermost ends, it goes to the targets, in order.
class AnnouncesAfterDispatch {
 public:
  AnnouncesAfterDispatch();
  ~AnnouncesAfterDispatch();
  AnnouncesAfterDispatch(const AnnouncesAfterDispatch&) = delete;
  AnnouncesAfterDispatch& operator=(const AnnouncesAfterDispatch&) = delete;
};

}  // namespace core::game_events
