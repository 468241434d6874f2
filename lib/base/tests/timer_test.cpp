// Clocks, Timer, Ticker and Debouncer, driven by a FakeClock so no test waits for real time.
#include "lib/base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace timer_test {

using namespace std::chrono_literals;

// Generous real-time bound for "this must arrive"; only a broken build ever waits this long.
constexpr auto kArrive = 10s;

// The task of the object under test is parked again on the fake clock: nothing more happens until
// the clock moves.
void Settle(FakeClock& clock) { ASSERT_TRUE(clock.WaitForWaiters(1)); }

TEST(FakeClockTest, SleepEndsWhenAdvancedOrStopped) {
  FakeClock clock;
  const Clock::TimePoint t0 = clock.Now();
  bool slept = false;
  Task sleeper = StartTask("sleep", [&] { slept = clock.SleepFor(1s); });
  Settle(clock);
  clock.Advance(600ms);
  Settle(clock);  // still asleep
  clock.Set(t0 + 1s);
  sleeper.Join();
  EXPECT_TRUE(slept);
  EXPECT_EQ(clock.Now(), t0 + 1s);
  clock.Set(t0);  // backwards is ignored
  EXPECT_EQ(clock.Now(), t0 + 1s);

  std::stop_source stop;
  Task stopped = StartTask("sleep", [&] { slept = clock.SleepFor(1h, stop.get_token()); });
  Settle(clock);
  stop.request_stop();
  stopped.Join();
  EXPECT_FALSE(slept);
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(SystemClockTest, RealTimerFires) {
  Timer t(1ms);
  EXPECT_TRUE(t.C().ReceiveFor(kArrive).ok());
  EXPECT_TRUE(SystemClock().SleepFor(0ms));
}

TEST(SystemClockTest, SleepReachesItsDeadlineOrEndsOnStop) {
  Clock& clock = SystemClock();
  const Clock::TimePoint t0 = clock.Now();
  EXPECT_TRUE(clock.SleepUntil(t0 + 20ms));
  EXPECT_GE(clock.Now(), t0 + 20ms);
  EXPECT_TRUE(clock.SleepUntil(t0 - 1s));  // already past

  std::stop_source stop;
  bool slept = true;
  Clock::TimePoint woke;
  Task sleeper = StartTask("sleep", [&] {
    slept = clock.SleepFor(1h, stop.get_token());
    woke = clock.Now();
  });
  std::this_thread::sleep_for(20ms);
  const Clock::TimePoint stoppedAt = clock.Now();
  stop.request_stop();
  sleeper.Join();
  EXPECT_FALSE(slept);
  EXPECT_GE(woke, stoppedAt);
  EXPECT_FALSE(clock.SleepFor(1h, stop.get_token()));  // requested before the sleep
}

TEST(TimerTest, FiresOnceAtItsDeadline) {
  FakeClock clock;
  const Clock::TimePoint t0 = clock.Now();
  Timer t(1s, clock);
  Settle(clock);
  clock.Advance(999ms);
  Settle(clock);
  EXPECT_EQ(t.C().TryReceive().status, RecvStatus::kEmpty);
  clock.Advance(1ms);
  RecvResult<Clock::TimePoint> fired = t.C().ReceiveFor(kArrive);
  ASSERT_TRUE(fired.ok());
  EXPECT_EQ(*fired, t0 + 1s);
  clock.Advance(5s);
  Settle(clock);
  EXPECT_EQ(t.C().TryReceive().status, RecvStatus::kEmpty);
  EXPECT_FALSE(t.Stop());  // already fired
}

TEST(TimerTest, StopAndResetLeaveNoStaleValue) {
  FakeClock clock;
  Timer t(100ms, clock);
  clock.Advance(50ms);
  EXPECT_TRUE(t.Stop());
  clock.Advance(1s);
  Settle(clock);
  EXPECT_EQ(t.C().TryReceive().status, RecvStatus::kEmpty);

  EXPECT_FALSE(t.Reset(100ms));
  clock.Advance(100ms);
  while (t.C().Len() == 0) std::this_thread::yield();  // fired, not read
  EXPECT_FALSE(t.Reset(100ms));                        // drops the unread value
  EXPECT_EQ(t.C().TryReceive().status, RecvStatus::kEmpty);
  const Clock::TimePoint rearmed = clock.Now();
  clock.Advance(100ms);
  RecvResult<Clock::TimePoint> fired = t.C().ReceiveFor(kArrive);
  ASSERT_TRUE(fired.ok());
  EXPECT_EQ(*fired, rearmed + 100ms);

  EXPECT_FALSE(t.Reset(1s));
  clock.Advance(500ms);
  EXPECT_TRUE(t.Reset(1s));  // pending: Reset pushes it out to 1s from now
  clock.Advance(600ms);
  Settle(clock);
  EXPECT_EQ(t.C().TryReceive().status, RecvStatus::kEmpty);
  clock.Advance(400ms);
  EXPECT_TRUE(t.C().ReceiveFor(kArrive).ok());
}

TEST(TimerTest, CallbackForm) {
  FakeClock clock;
  Channel<int> calls(10);
  Timer t(
      10ms, [&] { (void)calls.TrySend(1); }, clock);
  clock.Advance(10ms);
  EXPECT_TRUE(calls.ReceiveFor(kArrive).ok());
  EXPECT_EQ(t.C().Len(), 0u);  // the callback form sends nothing
  Settle(clock);
  clock.Advance(1s);
  Settle(clock);
  EXPECT_EQ(calls.Len(), 0u);
}

TEST(TickerTest, TicksEveryPeriodAndDropsWhatASlowReceiverMisses) {
  FakeClock clock;
  const Clock::TimePoint t0 = clock.Now();
  Ticker ticker(100ms, clock);
  Settle(clock);
  clock.Advance(99ms);
  Settle(clock);
  EXPECT_EQ(ticker.C().TryReceive().status, RecvStatus::kEmpty);
  clock.Advance(1ms);
  auto tick = ticker.C().ReceiveFor(kArrive);
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(*tick, t0 + 100ms);

  // Nobody reads for a while: one tick waits, the rest are dropped.
  clock.Advance(500ms);  // one wake-up at 600ms
  Settle(clock);
  clock.Advance(100ms);  // 700ms: the channel is still full
  Settle(clock);
  tick = ticker.C().TryReceive();
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(*tick, t0 + 600ms);
  EXPECT_EQ(ticker.C().TryReceive().status, RecvStatus::kEmpty);

  // The schedule kept its phase.
  clock.Advance(50ms);
  Settle(clock);
  EXPECT_EQ(ticker.C().Len(), 0u);
  clock.Advance(50ms);
  tick = ticker.C().ReceiveFor(kArrive);
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(*tick, t0 + 800ms);
}

TEST(TickerTest, StopAndReset) {
  FakeClock clock;
  Ticker ticker(10ms, clock);
  clock.Advance(10ms);
  while (ticker.C().Len() == 0) std::this_thread::yield();
  ticker.Stop();
  EXPECT_EQ(ticker.C().Len(), 0u);  // the unread tick went with it
  clock.Advance(1s);
  Settle(clock);
  EXPECT_EQ(ticker.C().Len(), 0u);

  const Clock::TimePoint restarted = clock.Now();
  ticker.Reset(30ms);
  clock.Advance(29ms);
  Settle(clock);
  EXPECT_EQ(ticker.C().Len(), 0u);
  clock.Advance(1ms);
  auto tick = ticker.C().ReceiveFor(kArrive);
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(*tick, restarted + 30ms);

  EXPECT_THROW(Ticker(0ms, clock), std::invalid_argument);
}

TEST(TickerTest, CallbackFormGetsTickTimes) {
  FakeClock clock;
  const Clock::TimePoint t0 = clock.Now();
  Channel<Clock::TimePoint> seen(10);
  Ticker ticker(
      20ms, [&](Clock::TimePoint t) { (void)seen.TrySend(t); }, clock);
  for (int i = 1; i <= 3; i++) {
    Settle(clock);
    clock.Advance(20ms);
    auto t = seen.ReceiveFor(kArrive);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, t0 + i * 20ms);
  }
}

TEST(DebouncerTest, CallsOnceAfterTheLastOfABurst) {
  FakeClock clock;
  Channel<Clock::TimePoint> calls(10);
  Debouncer d(
      100ms, [&] { (void)calls.TrySend(clock.Now()); }, clock);
  const Clock::TimePoint t0 = clock.Now();
  d.Trigger();
  clock.Advance(60ms);
  d.Trigger();
  clock.Advance(60ms);
  d.Trigger();  // t0+120ms: the call is due at t0+220ms
  clock.Advance(99ms);
  Settle(clock);
  EXPECT_EQ(calls.Len(), 0u);
  clock.Advance(1ms);
  auto call = calls.ReceiveFor(kArrive);
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(*call, t0 + 220ms);
  Settle(clock);
  clock.Advance(1s);
  Settle(clock);
  EXPECT_EQ(calls.Len(), 0u);  // once per burst

  d.Trigger();  // a new burst, a new call
  clock.Advance(100ms);
  EXPECT_TRUE(calls.ReceiveFor(kArrive).ok());
}

TEST(DebouncerTest, CancelDropsAndStopEnds) {
  FakeClock clock;
  std::atomic<int> calls{0};
  Debouncer d(
      100ms, [&] { calls++; }, clock);
  d.Trigger();
  d.Cancel();
  clock.Advance(200ms);
  Settle(clock);
  EXPECT_EQ(calls.load(), 0);

  d.Trigger();
  clock.Advance(50ms);
  d.Stop();  // pending call dropped, task ended
  d.Trigger();
  clock.Advance(1s);
  EXPECT_EQ(clock.Waiters(), 0u);
  EXPECT_EQ(calls.load(), 0);
}

TEST(SelectTest, TimerChannelInSelect) {
  FakeClock clock;
  Timer t(30ms, clock);
  Channel<int> work;
  int pos = -5;
  Task selector = StartTask("select", [&] { pos = Select(clock).Recv(work, [] {}).Recv(t.C(), [] {}).Run(); });
  ASSERT_TRUE(clock.WaitForWaiters(2));  // the timer's task and the select
  clock.Advance(30ms);
  selector.Join();
  EXPECT_EQ(pos, 1);
}

}  // namespace timer_test
}  // namespace base
