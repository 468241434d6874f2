#include "core/utils/power/wake_up_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace core::utils::power {
namespace wake_up_events_test {

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(WakeUpEvents, AResumeRaisesCodeOneOnATaskForCallbacksRegisteredBeforeAndAfterBind) {
  auto l = std::make_shared<listener>();
  wakeUpEvents events;
  std::atomic<int> early{0}, late{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::thread::id> ranOn{};
  ASSERT_TRUE(events.RegisterPowerEventCallback([&](int code) {
    ranOn = std::this_thread::get_id();
    released.wait();  // a slow refresh holds its task, not the power thread
    if (code == 1) ++early;
  }));
  events.Bind(l);
  ASSERT_TRUE(events.RegisterPowerEventCallback([&](int code) { late += code == 1; }));

  l->ExecuteCallbacks(kSystemWillSuspend);
  l->ExecuteCallbacks(kSystemDidResume);  // returns while the refresh is held
  ASSERT_TRUE(WaitUntil([&] { return ranOn.load() != std::thread::id{}; }));
  EXPECT_NE(ranOn.load(), std::this_thread::get_id());
  // Two more wake-ups while the first runs: run once more after it.
  l->ExecuteCallbacks(kSystemDidResume);
  l->ExecuteCallbacks(kSystemDidResume);
  release.set_value();
  ASSERT_TRUE(WaitUntil([&] { return early.load() == 2 && late.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(early.load(), 2);

  EXPECT_EQ(events.EnableUserIdleDetectionPolling(std::chrono::seconds(1), std::chrono::seconds(1)).error().Text(),
            "Cannot monitor the User Idle Events");
  events.Destroy();
  l->ExecuteCallbacks(kSystemDidResume);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(late.load(), 2);
}

}  // namespace wake_up_events_test
}  // namespace core::utils::power
