// The dispatcher's announcements handed to their target from one task of their own, in the order
// they were made. A write on the hub event socket waits for the socket's I/O thread; queued, a
// dispatch goes on to its handlers at once instead of waiting for each announcement to be sent.
//
// Nothing is dropped while the core runs: at most `capacity` announcements wait, and a dispatch
// that finds the queue full wakes the task and waits for room. Shutdown sends what is queued and
// ends the task; announcements made after it are dropped, as the hub socket drops them once it is
// shut down.
//
// Waking the task costs the caller a system call and, on a loaded machine, tens of microseconds;
// a dispatch holds WakesAfterDispatch while its handlers run, so the announcements it queued are
// in the queue, in order, from the start, and the task is woken once the handlers have written to
// the devices.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/game_events/services.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace core::game_events {

class QueuedBroadcaster final : public EventBroadcasterI {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit QueuedBroadcaster(std::shared_ptr<EventBroadcasterI> target, std::size_t capacity = kDefaultCapacity);
  // Shuts down.
  ~QueuedBroadcaster() override;

  void BroadcastEvent(std::string_view event, const std::string& payloadJson) override;
  // Waits until everything queued before it has reached the target and the task has ended; a
  // call while another is running waits for it, a call after it returns at once.
  void Shutdown();

  // The task's wake-up, shared with the scopes that hold one back.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool pending = false;  // guarded by mu
    void Now();
  };

 private:
  struct Announcement {
    std::string event;
    std::string payload;
  };

  std::shared_ptr<EventBroadcasterI> target_;
  base::Channel<Announcement> queue_;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  std::once_flag shutdownOnce_;
  base::Task sender_;
};

// While one lives on a thread (nested ones count as one), the queued broadcasters that thread
// announces to wake their tasks only when the outermost ends.
class WakesAfterDispatch {
 public:
  WakesAfterDispatch();
  ~WakesAfterDispatch();
  WakesAfterDispatch(const WakesAfterDispatch&) = delete;
  WakesAfterDispatch& operator=(const WakesAfterDispatch&) = delete;
};

}  // namespace core::game_events
