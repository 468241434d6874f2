#include "shared/clock_ticker/clock_ticker.h"

#include <thread>

#include <gtest/gtest.h>

namespace clock_ticker {
namespace clock_ticker_test {

using namespace std::chrono_literals;

WallTime At(int64_t unixSeconds, Duration extra = {}) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(unixSeconds) + extra));
}

TEST(ClockTickerTest, ArgumentChecksInOrder) {
  const std::tuple<Duration, Duration, const char*> cases[] = {
      {1s, 1s, "accuracy must be less than duration"},
      {1s, 2s, "accuracy must be less than duration"},
      {1s, 999us, "accuracy cannot be less than a millisecond"},
      {400us, 500us, "accuracy must be less than duration"},
  };
  for (const auto& [tick, accuracy, want] : cases) {
    auto t = ClockTicker::NewClockTicker(tick, accuracy);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Text(), want);
  }
  auto ok = ClockTicker::NewClockTicker(1s, 1ms);
  ASSERT_TRUE(ok.has_value());
  (*ok)->Stop();
  (*ok)->Stop();  // again: nothing
}

TEST(ClockTickerTest, TruncateCountsFromYearOne) {
  const int64_t noon = 1765800000;  // a whole hour
  EXPECT_EQ(Truncate(At(noon, 59s + 300ms), 1min), At(noon));
  EXPECT_EQ(Truncate(At(noon, 1500ms), 1s), At(noon, 1s));
  EXPECT_EQ(Truncate(At(noon), 1h), At(noon));
  // 7 s does not divide the time since 1970 and since year 1 alike: year 1 is the reference.
  const int64_t sinceYearOne = noon + 62135596800LL;
  EXPECT_EQ(Truncate(At(noon), 7s), At(noon - sinceYearOne % 7));
}

// Waits (in real time) until `done` holds; false after 10 s.
template <class F>
bool WaitFor(F done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; !done(); std::this_thread::sleep_for(100us)) {
    if (std::chrono::steady_clock::now() > until) return false;
  }
  return true;
}

// Moves the fake clock in accuracy steps; after each, waits until the ticker's look at the clock
// is parked again and its loop has taken that look, so no step overtakes the ticker however
// loaded the machine is.
void Step(base::FakeClock& fake, ClockTicker& ticker, Duration by, Duration step = 1s) {
  for (Duration done{}; done < by; done += step) {
    fake.Advance(step);
    ASSERT_TRUE(fake.WaitForWaiters(1));
    ASSERT_TRUE(WaitFor([&] { return ticker.Idle(); }));
  }
}

TEST(ClockTickerTest, TicksAlignToTheAccuracyAndNeverPileUp) {
  base::FakeClock fake;
  const int64_t base = 1765800000;
  // Created 0.3 s after a whole minute: targets are whole minutes.
  auto made = ClockTicker::NewClockTicker(1min, 1s, FakeWallClock(fake, At(base, 300ms)));
  ASSERT_TRUE(made.has_value());
  auto& ticker = **made;

  Step(fake, ticker, 59s);
  EXPECT_FALSE(ticker.Ch().TryReceive().ok());
  Step(fake, ticker, 1s);
  auto first = ticker.Ch().ReceiveFor(5s);  // real time: the tick is due now
  ASSERT_TRUE(first.ok());
  EXPECT_GE(*first, At(base, 60s));
  EXPECT_LT(*first, At(base, 61s));

  Step(fake, ticker, 60s);
  auto second = ticker.Ch().ReceiveFor(5s);
  ASSERT_TRUE(second.ok());
  EXPECT_GE(*second, At(base, 120s));
  EXPECT_LT(*second, At(base, 121s));

  // Three periods unread: exactly one tick waits.
  Step(fake, ticker, 180s);
  EXPECT_TRUE(ticker.Ch().ReceiveFor(5s).ok());
  EXPECT_FALSE(ticker.Ch().TryReceive().ok());

  // Stopped: the loop is gone, so the clock moves on without waiting for it.
  ticker.Stop();
  for (int i = 0; i < 120; ++i) {
    fake.Advance(1s);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(ticker.Ch().TryReceive().ok());
}

}  // namespace clock_ticker_test
}  // namespace clock_ticker
