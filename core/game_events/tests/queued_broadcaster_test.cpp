#include "core/game_events/queued_broadcaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace core::game_events {
namespace queued_broadcaster_test {

// Records what reaches it; while closed, every call waits until it is opened.
class GatedTarget final : public EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view event, const std::string& payloadJson) override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    got_.emplace_back(std::string(event), payloadJson);
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitEntered(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  void WaitGot(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return got_.size() >= n; });
  }
  // False when `limit` passes first.
  bool WaitGotFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0;
  std::vector<std::pair<std::string, std::string>> got_;
};

std::vector<std::pair<std::string, std::string>> Numbered(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) out.emplace_back("EVENT_GAME_EVENT_DISPATCHED", "{\"dispatch_id\":" + std::to_string(i) + "}");
  return out;
}

// The caller goes on while the target is still busy with the first announcement; everything
// arrives afterwards, in order, and Shutdown waits for it.
TEST(QueuedBroadcaster, CallersDoNotWaitForTheTargetAndTheOrderIsKept) {
  auto target = std::make_shared<GatedTarget>();
  QueuedBroadcaster queued(target, 16);
  const auto sent = Numbered(10);
  for (const auto& [event, payload] : sent) queued.BroadcastEvent(event, payload);
  target->WaitEntered(1);
  EXPECT_TRUE(target->Got().empty());
  target->Open();
  queued.Shutdown();
  EXPECT_EQ(target->Got(), sent);
}

// A full queue holds the caller back instead of dropping: with room for one, a hundred
// announcements made against a stalled target all arrive, in order, also from a caller inside a
// dispatch (which holds the task's wake-up back).
TEST(QueuedBroadcaster, AFullQueueDropsNothing) {
  for (bool inDispatch : {false, true}) {
    auto target = std::make_shared<GatedTarget>();
    QueuedBroadcaster queued(target, 1);
    const auto sent = Numbered(100);
    std::thread caller([&] {
      std::optional<WakesAfterDispatch> dispatching;
      if (inDispatch) dispatching.emplace();
      for (const auto& [event, payload] : sent) queued.BroadcastEvent(event, payload);
    });
    target->WaitEntered(1);
    target->Open();
    caller.join();
    queued.Shutdown();
    EXPECT_EQ(target->Got(), sent) << inDispatch;
  }
}

// What a dispatch announces, nested dispatches included, waits in the queue until the outermost
// dispatch ends; then it goes out, in order, without a shutdown to push it.
TEST(QueuedBroadcaster, ADispatchsAnnouncementsGoOutWhenItEnds) {
  auto target = std::make_shared<GatedTarget>();
  target->Open();
  QueuedBroadcaster queued(target);
  const auto sent = Numbered(3);
  {
    WakesAfterDispatch outer;
    queued.BroadcastEvent(sent[0].first, sent[0].second);
    {
      WakesAfterDispatch nested;
      queued.BroadcastEvent(sent[1].first, sent[1].second);
    }
    queued.BroadcastEvent(sent[2].first, sent[2].second);
    // Given time, a woken task would have sent the first one by now.
    EXPECT_FALSE(target->WaitGotFor(1, std::chrono::milliseconds(200)));
  }
  target->WaitGot(sent.size());
  EXPECT_EQ(target->Got(), sent);
}

// After Shutdown nothing more reaches the target, and a second Shutdown is harmless.
TEST(QueuedBroadcaster, AnnouncementsAfterShutdownAreDropped) {
  auto target = std::make_shared<GatedTarget>();
  target->Open();
  QueuedBroadcaster queued(target);
  queued.BroadcastEvent("first", "1");
  queued.Shutdown();
  queued.BroadcastEvent("late", "2");
  queued.Shutdown();
  EXPECT_EQ(target->Got(), (std::vector<std::pair<std::string, std::string>>{{"first", "1"}}));
}

}  // namespace queued_broadcaster_test
}  // namespace core::game_events
