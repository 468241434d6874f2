/*
 * Checks elapsed time, idle detection and their restarts at the edges of the uint32 range, mostly
 * on a manual clock so that each reading is exact. The table tests build a fresh tracker per case,
 * so recorded callback calls never carry over from one case to the next. The remaining tests cover
 * the setters, a tracker on a fake base clock, and several threads meeting the same rollover.
 */
#include "glimSync/derador_time/derador_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace glimSync::derador_time {
namespace derador_time_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const TimePoint T = TimePoint{} + std::chrono::hours(1000);

struct Tracked {
  // Borrowed: the service owns the clock, so this pointer is valid only as long as s.
  clock* c;
  std::unique_ptr<Service> s;
  std::vector<uint32_t> startCalls, idleCalls;
};

// Returns a heap object because the callbacks capture its address; a Tracked moved to another
// place would leave them writing to the old one.
std::unique_ptr<Tracked> OnManualClock(TimePoint start) {
  auto t = std::make_unique<Tracked>();
  auto c = NewManualClock(start);
  t->c = c.get();
  t->s = NewService(std::move(c));
  Tracked* raw = t.get();
  t->s->AddStartTimeRolloverCallback([raw](uint32_t v) { raw->startCalls.push_back(v); });
  // Adds 1000 to tell the second callback from the first, so one rollover must record exactly 0,
  // 1000 and the order of the calls is checked too.
  t->s->AddStartTimeRolloverCallback([raw](uint32_t v) { raw->startCalls.push_back(v + 1000); });
  t->s->AddIdleLastInputTimeRolloverCallback([raw](uint32_t v) { raw->idleCalls.push_back(v); });
  return t;
}

struct ElapsedCase {
  const char* name;
  nanoseconds now;  // relative to the start
  uint32_t want;
  bool rollover;
};

TEST(RenderTime, ElapsedOnAManualClock) {
  const std::vector<ElapsedCase> cases = {
      {"1500 ms", milliseconds(1500), 1500, false},
      {"999999 ns truncates to 0", nanoseconds(999'999), 0, false},
      {"the largest uint32", milliseconds(4294967295LL), 4294967295u, false},
      {"2^32 ms rolls over", milliseconds(4294967296LL), 0, true},
      {"1 ms before the start rolls over", -milliseconds(1), 0, true},
      {"less than 1 ms before the start is 0", -nanoseconds(999'999), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = OnManualClock(T);
    t->s->ManuallySetNow(T + c.now);
    EXPECT_EQ(t->s->GetElapsedMs(), c.want);
    EXPECT_EQ(t->startCalls, c.rollover ? (std::vector<uint32_t>{0, 1000}) : std::vector<uint32_t>{});
    // The restart moved the start to the current reading: the same clock now reads 0, no calls.
    EXPECT_EQ(t->s->GetElapsedMs(), c.want);
    EXPECT_EQ(t->startCalls.size(), c.rollover ? 2u : 0u);
  }
}

TEST(RenderTime, SetStartTime) {
  auto t = OnManualClock(T);
  // Moving the start back has the same effect as moving the clock on: T minus (T - 10 s) is 10000
  // ms.
  t->s->SetStartTime(T - 10s);
  EXPECT_EQ(t->s->GetElapsedMs(), 10000u);
}

struct IdleCase {
  const char* name;
  int64_t timeoutMs;
  TimePoint lastInput;
  TimePoint now;
  bool idle;
  uint32_t beyond;
  bool rollover;
};

TEST(IdleTimer, Table) {
  const std::vector<IdleCase> cases = {
      {"time-out 0 is never idle", 0, T - std::chrono::hours(100), T, false, 0, false},
      {"negative time-out counts as 0", -5, T - std::chrono::hours(100), T, false, 0, false},
      {"59999 ms after input", 60000, T, T + 59999ms, false, 0, false},
      {"exactly the time-out", 60000, T, T + 60000ms, true, 0, false},
      {"30 s beyond", 60000, T, T + 90000ms, true, 30000, false},
      {"input 2^32 ms ago restarts the timer", 60000, T, T + milliseconds(4294967296LL), true, 0, true},
      {"input in the future restarts the timer", 60000, T + 5ms, T, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = OnManualClock(T);
    t->s->UpdateIdleTimeout(c.timeoutMs);
    t->s->ManuallySetIdleTimer(c.lastInput);
    t->s->ManuallySetNow(c.now);
    // The three setters above only store values, so this read alone decides the case. For input at
    // T and now at T + 90000 ms, the time-out of 60000 ends at T + 60000 ms, leaving 30000 beyond
    // it.
    auto [idle, beyond] = t->s->GetIdleElapsedMs();
    EXPECT_EQ(idle, c.idle);
    EXPECT_EQ(beyond, c.beyond);
    EXPECT_EQ(t->idleCalls, c.rollover ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
    if (c.rollover) {
      // The last input now lies one time-out back: still idle, 0 beyond, no second call.
      t->s->ManuallySetNow(c.now + 250ms);
      // The restart put the last input at c.now - 60000 ms, so 60250 ms have now passed, 250 more
      // than the time-out.
      EXPECT_EQ(t->s->GetIdleElapsedMs(), std::make_pair(true, 250u));
      EXPECT_EQ(t->idleCalls.size(), 1u);
    }
  }
}

TEST(IdleTimer, ResetAndTimeout) {
  auto t = OnManualClock(T);
  t->s->UpdateIdleTimeout(1000);
  EXPECT_EQ(t->s->GetIdleTimeout(), 1000);
  t->s->ManuallySetNow(T + 5s);
  EXPECT_TRUE(t->s->GetIdleElapsedMs().first);
  t->s->ResetIdleTimer();
  t->s->ManuallySetNow(T + 5s + 999ms);
  // The reset took T + 5 s as the last input, so 999 ms have passed, one short of the time-out.
  EXPECT_EQ(t->s->GetIdleElapsedMs(), std::make_pair(false, 0u));
  t->s->UpdateIdleTimeout(-1);
  EXPECT_EQ(t->s->GetIdleTimeout(), 0);
}

TEST(RealClock, ReadsItsSourceAndIgnoresManualSets) {
  // Declared before the service because the real clock keeps a reference to it and must not
  // outlive it.
  base::FakeClock fake;
  auto s = NewService(NewRealClock(fake));
  fake.Advance(1500ms);
  EXPECT_EQ(s->GetElapsedMs(), 1500u);
  s->ManuallySetNow(fake.Now() + std::chrono::hours(5));
  EXPECT_EQ(s->GetElapsedMs(), 1500u);
  s->UpdateIdleTimeout(1000);
  // The last input is still the construction time, 1500 ms ago, which is 500 beyond the time-out.
  EXPECT_EQ(s->GetIdleElapsedMs(), std::make_pair(true, 500u));
}

TEST(RenderTime, ConcurrentReadersSeeOneRollover) {
  auto c = NewManualClock(T);
  clock* raw = c.get();
  auto s = NewService(std::move(c));
  // Atomic because the callback runs outside the tracker's lock, on whichever reader thread made
  // the restart.
  std::atomic<int> calls{0};
  s->AddStartTimeRolloverCallback([&](uint32_t) { ++calls; });
  raw->ManuallySetNow(T + milliseconds(4294967296LL));
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 100; ++j) EXPECT_EQ(s->GetElapsedMs(), 0u);
    });
  }
  // Another reader can return 0 while the callback is still running, so the count is final only
  // after all threads have joined.
  for (auto& th : readers) th.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace derador_time_test
}  // namespace glimSync::derador_time
