// The overlay queues with a consumer held inside a presentation: what fits, what is refused and
// the order in which the rest is presented.
#include "tova/overlay_notification/overlay_notification.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/channel.h"

namespace tova::overlay_notification {
namespace overlay_notification_test {

using namespace std::chrono_literals;

// Presentations wait for `Release` while `holding`; each one's overlay name is recorded.
class Watched {
 public:
  Watched() {
    Options options;
    options.presented = [this](const overlayQueueData& item) {
      (void)entered_.Send(item.overlayName);
      if (holding_) (void)release_.Receive();
      std::lock_guard lock(mu_);
      shown_.push_back(item.overlayName);
    };
    service = initOverlayQueues(std::move(options));
  }
  ~Watched() {
    holding_ = false;
    for (int i = 0; i < 8; ++i) (void)release_.TrySend(true);
    service.reset();
  }
  base::Status Queue(const std::string& name, overlays::OverlayPriority priority) {
    overlays::ShowOverlayPayload payload;
    payload.Title = name;
    payload.Priority = priority;
    return service->QueueOverlay("pivra", name, payload);
  }
  std::optional<std::string> Entered(std::chrono::milliseconds wait = 5s) { return entered_.ReceiveFor(wait).value; }
  void ReleaseAll() {
    holding_ = false;
    for (int i = 0; i < 8; ++i) (void)release_.TrySend(true);
  }
  std::vector<std::string> Shown(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu_);
        if (shown_.size() >= n) return shown_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mu_);
    return shown_;
  }

  std::shared_ptr<gameOverlay> service;

 private:
  std::atomic<bool> holding_{true};
  base::Channel<std::string> entered_{16};
  base::Channel<bool> release_{8};
  std::mutex mu_;
  std::vector<std::string> shown_;  // guarded by mu_
};

TEST(OverlayQueuesTest, RequestsFillTheirPriorityQueueAndAreServedHighestFirst) {
  struct Request {
    std::string name;
    overlays::OverlayPriority priority;
    std::string error;  // empty: queued
  };
  const struct {
    std::string title;
    std::vector<Request> requests;  // queued while the consumer presents "busy"
    std::vector<std::string> shown;  // after "busy"
  } cases[] = {
      {"a sixth request of one priority finds its queue full",
       {{"p1", 1, ""}, {"p2", 1, ""}, {"p3", 1, ""}, {"p4", 1, ""}, {"p5", 1, ""},
        {"p6", 1, "overlay queue (priority 1) is full"}},
       {"p1", "p2", "p3", "p4", "p5"}},
      {"priorities outside 0-2 are refused",
       {{"high", 3, "invalid overlay priority: 3"}, {"low", -1, "invalid overlay priority: -1"}, {"ok", 0, ""}},
       {"ok"}},
      {"queue 2 is served before queue 0", {{"low", 0, ""}, {"high", 2, ""}, {"middle", 1, ""}},
       {"high", "middle", "low"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Watched w;
    ASSERT_TRUE(w.Queue("busy", 0));
    ASSERT_EQ(w.Entered(), "busy");
    for (const auto& r : c.requests) {
      auto st = w.Queue(r.name, r.priority);
      if (r.error.empty()) {
        EXPECT_TRUE(st) << r.name << ": " << st.error().Text();
      } else {
        ASSERT_FALSE(st) << r.name;
        EXPECT_EQ(st.error().Text(), r.error);
      }
    }
    w.ReleaseAll();
    std::vector<std::string> expected = {"busy"};
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    EXPECT_EQ(w.Shown(expected.size()), expected);
  }
}

TEST(OverlayQueuesTest, InitGameOverlayAddsAConsumerOnTheSameQueues) {
  Watched w;
  ASSERT_TRUE(w.Queue("first", 1));
  ASSERT_TRUE(w.Queue("second", 1));
  ASSERT_EQ(w.Entered(), "first");
  EXPECT_FALSE(w.Entered(200ms));  // one consumer, busy
  ASSERT_TRUE(w.service->InitGameOverlay());
  EXPECT_EQ(w.Entered(), "second");  // the new one takes the waiting request meanwhile
}

}  // namespace overlay_notification_test
}  // namespace tova::overlay_notification
