// A ticker aligned to the wall clock: it looks at the clock once per accuracy interval and
// fires when the clock reaches the next target, each target a multiple of the accuracy, so
// ticks land on whole minutes or hours instead of drifting with the consumer's work. A consumer
// that falls behind finds one tick waiting, never a backlog.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace clock_ticker {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

// Where wall time is read and where waits happen. Empty members mean the real clocks.
struct WallClock {
  base::Clock* clock = nullptr;
  std::function<WallTime()> now;

  base::Clock& Waits() const { return clock ? *clock : base::SystemClock(); }
  WallTime Now() const { return now ? now() : std::chrono::system_clock::now(); }
};

// A wall clock that shows `start` when `fake` shows its present time and moves only with it.
WallClock FakeWallClock(base::FakeClock& fake, WallTime start);

// `t` rounded down to a multiple of `d` counted from January 1 of year 1, 00:00:00 UTC (for
// intervals that divide a day, the same as counting from the Unix epoch). `d` <= 0: `t`.
WallTime Truncate(WallTime t, Duration d);

class ClockTicker {
 public:
  // Fails with "accuracy must be less than duration" or "accuracy cannot be less than a
  // millisecond" (tested in that order).
  static base::Result<std::unique_ptr<ClockTicker>> NewClockTicker(Duration tick, Duration accuracy,
                                                                  WallClock clock = {});
  ~ClockTicker();  // Stop, then waits for the tick loop
  ClockTicker(const ClockTicker&) = delete;
  ClockTicker& operator=(const ClockTicker&) = delete;

  // The tick times (wall clock), capacity 1.
  base::Channel<WallTime>& Ch();
  // Ends the ticks; later calls do nothing.
  void Stop();
  // True while the tick loop has taken every look at the clock and waits for the next one.
  // Tests that move a fake clock wait for it before moving it again.
  bool Idle();

 private:
  ClockTicker(Duration tick, Duration accuracy, WallClock clock);
  void Loop(std::stop_token stop);

  base::RWMutex mu_;  // guards the fields below against Stop while the loop reads them
  base::Channel<WallTime> out_{1};
  const Duration tick_;
  const Duration accuracy_;
  WallClock clock_;
  WallTime firstTarget_;
  base::Channel<bool> done_{0};  // closed once by Stop
  base::Once stopOnce_;
  std::unique_ptr<base::Ticker> accuracyTimer_;
  base::Task loop_;  // last: stopped and joined first
};

}  // namespace clock_ticker
