#include "core/game_events/held_broadcaster.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core::game_events {
namespace held_broadcaster_test {

using Sent = std::vector<std::pair<std::string, std::string>>;

// Records what reaches it and on which thread.
class RecordingTarget final : public EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view event, const std::string& payloadJson) override {
    std::lock_guard lock(mu_);
    got_.emplace_back(std::string(event), payloadJson);
    threads_.push_back(std::this_thread::get_id());
  }
  Sent Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  Sent got_;
  std::vector<std::thread::id> threads_;
};

Sent Numbered(int from, int to) {
  Sent out;
  for (int i = from; i < to; ++i) out.emplace_back("EVENT_GAME_EVENT_DISPATCHED", "{\"dispatch_id\":" + std::to_string(i) + "}");
  return out;
}

// Outside a dispatch an announcement reaches the target at once, on the caller's thread.
TEST(HeldBroadcaster, OutsideADispatchAnnouncementsGoOutAtOnce) {
  auto target = std::make_shared<RecordingTarget>();
  HeldBroadcaster broadcaster(target);
  const Sent sent = Numbered(0, 3);
  for (const auto& [event, payload] : sent) {
    broadcaster.BroadcastEvent(event, payload);
  }
  EXPECT_EQ(target->Got(), sent);
  EXPECT_EQ(target->Threads(), std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

// What a dispatch announces, nested dispatches included, is held until the outermost dispatch
// ends; then it goes out in order, before anything announced after it.
TEST(HeldBroadcaster, ADispatchsAnnouncementsGoOutWhenTheOutermostEnds) {
  auto target = std::make_shared<RecordingTarget>();
  HeldBroadcaster broadcaster(target);
  const Sent sent = Numbered(0, 4);
  {
    AnnouncesAfterDispatch outer;
    broadcaster.BroadcastEvent(sent[0].first, sent[0].second);
    {
      AnnouncesAfterDispatch nested;
      broadcaster.BroadcastEvent(sent[1].first, sent[1].second);
    }
    EXPECT_TRUE(target->Got().empty()) << "sent when the nested dispatch ended";
    broadcaster.BroadcastEvent(sent[2].first, sent[2].second);
    EXPECT_TRUE(target->Got().empty());
  }
  EXPECT_EQ(target->Got(), Numbered(0, 3));
  broadcaster.BroadcastEvent(sent[3].first, sent[3].second);
  EXPECT_EQ(target->Got(), sent);
}

// A dispatch on one thread holds only that thread's announcements: another thread's go out
// when its own dispatch ends, whatever the first one is doing.
TEST(HeldBroadcaster, EachThreadHoldsItsOwn) {
  auto target = std::make_shared<RecordingTarget>();
  HeldBroadcaster broadcaster(target);
  AnnouncesAfterDispatch here;
  broadcaster.BroadcastEvent("mine", "1");
  std::thread other([&] {
    AnnouncesAfterDispatch there;
    broadcaster.BroadcastEvent("theirs", "2");
  });
  other.join();
  EXPECT_EQ(target->Got(), (Sent{{"theirs", "2"}}));
}

// After Shutdown nothing more reaches the target, neither what a running dispatch held nor what
// comes later; a second Shutdown is harmless.
TEST(HeldBroadcaster, AnnouncementsAfterShutdownAreDropped) {
  auto target = std::make_shared<RecordingTarget>();
  HeldBroadcaster broadcaster(target);
  broadcaster.BroadcastEvent("first", "1");
  {
    AnnouncesAfterDispatch dispatching;
    broadcaster.BroadcastEvent("held", "2");
    broadcaster.Shutdown();
  }
  broadcaster.BroadcastEvent("late", "3");
  broadcaster.Shutdown();
  EXPECT_EQ(target->Got(), (Sent{{"first", "1"}}));
}

}  // namespace held_broadcaster_test
}  // namespace core::game_events
