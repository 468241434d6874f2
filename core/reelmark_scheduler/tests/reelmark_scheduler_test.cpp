#include "core/reelmark_scheduler/reelmark_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "lib/base/timer.h"

namespace reelmark_scheduler_test {

using namespace std::chrono_literals;

TEST(ReelmarkScheduler, EveryRunsAtOnceThenAfterEachPeriod) {
  base::FakeClock fake;
  auto scheduler = core::reelmark_scheduler::NewScheduler(clock_ticker::FakeWallClock(fake, {}));
  std::atomic<int> runs{0};
  ASSERT_TRUE(scheduler->ScheduleEvery(
      [&] {
        ++runs;
        throw std::runtime_error("a failing run does not end the schedule");
      },
      "24h"));
  ASSERT_TRUE(fake.WaitForWaiters(1));
  EXPECT_EQ(runs.load(), 1);  // at once
  fake.Advance(23h);
  EXPECT_EQ(runs.load(), 1);
  fake.Advance(1h);
  for (int i = 0; i < 1000 && runs.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs.load(), 2);

  auto bad = scheduler->ScheduleEvery([] {}, "daily");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(scheduler->ScheduleAfter([] {}, "soon"));
}

TEST(ReelmarkScheduler, AfterRunsOnceAfterTheDelay) {
  base::FakeClock fake;
  auto scheduler = core::reelmark_scheduler::NewScheduler(clock_ticker::FakeWallClock(fake, {}));
  std::atomic<int> runs{0};
  ASSERT_TRUE(scheduler->ScheduleAfter([&] { ++runs; }, "1m"));
  ASSERT_TRUE(fake.WaitForWaiters(1));
  fake.Advance(59s);
  EXPECT_EQ(runs.load(), 0);
  fake.Advance(1s);
  for (int i = 0; i < 1000 && runs.load() < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs.load(), 1);
  fake.Advance(1h);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace reelmark_scheduler_test
