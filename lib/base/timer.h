// Time sources and the things that fire on them: Clock (the real steady clock and a fake one that
// tests move by hand), Timer, Ticker and Debouncer.
//
// Everything that waits for time waits through a Clock, so the same code runs on the real clock
// in production and on a FakeClock in tests, where time passes only when the test calls Advance.
// Timer, Ticker and Debouncer each own one task that sleeps on their clock; their callbacks run
// on that task (an exception escaping one reaches the panic handler, see task.h). Deadlines are
// computed from recorded times, not from when the task happens to wake, so a FakeClock jump has
// the same effect however the threads are scheduled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>

#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace base {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;

  // Waits on `cv` with `lock` held on entry and on return, like condition_variable_any::wait,
  // until pred() holds, the clock reaches `deadline` (TimePoint::max(): no deadline) or `stop` is
  // requested; returns pred(). pred is evaluated with the lock held, so whoever makes it true must
  // do that under the same lock and then notify `cv`.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                         std::stop_token stop, const std::function<bool()>& pred) = 0;

  // Sleeps until `deadline`; false when `stop` was requested first. The real clock sleeps on a
  // word of its own, one system call per sleep; other clocks wait through WaitUntil.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop = {});
  bool SleepFor(Duration d, std::stop_token stop = {});
};

// The process-wide real clock (std::chrono::steady_clock).
Clock& SystemClock();

// A clock that stands still until Advance or Set moves it. Waits whose deadline is reached wake
// at once. Safe to use from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(1));
  ~FakeClock() override;

  TimePoint Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                 std::stop_token stop, const std::function<bool()>& pred) override;

  void Advance(Duration d);
  // Moves the clock to `t`; a time before Now() is ignored (the clock is monotonic).
  void Set(TimePoint t);

  // Waits currently parked on this clock whose deadline has not been reached (including waits
  // without a deadline). Tests use it to know that a task has gone back to sleep.
  size_t Waiters() const;
  // Blocks (in real time, at most `realTimeout`) until Waiters() >= n; false on time-out.
  bool WaitForWaiters(size_t n, std::chrono::nanoseconds realTimeout = std::chrono::seconds(10));

 private:
  struct Parked {
    TimePoint deadline;
    std::stop_source wake;
    bool fired = false;
  };
  void FireDueLocked();

  mutable std::mutex mu_;
  std::condition_variable waitersChanged_;  // with mu_
  TimePoint now_;                           // guarded by mu_
  std::list<Parked> parked_;                // guarded by mu_
  size_t live_ = 0;                         // entries of parked_ not yet fired; guarded by mu_
};

// Fires once, a duration after it is started or reset. The channel form sends the firing time on
// C() (capacity 1); the callback form calls fn on the timer's task instead. After Stop or Reset
// returns, no value from the earlier arming is left in or later sent to C().
class Timer {
 public:
  using Duration = Clock::Duration;
  using TimePoint = Clock::TimePoint;

  explicit Timer(Duration d, Clock& clock = SystemClock());
  Timer(Duration d, std::function<void()> fn, Clock& clock = SystemClock());
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  Channel<TimePoint>& C() { return c_; }

  // True when this call kept a pending firing from happening. Does not wait for a callback that
  // already started.
  bool Stop();
  // Arms the timer again for `d` from now; true when it was still pending.
  bool Reset(Duration d);

 private:
  void Run(std::stop_token stop);

  Clock& clock_;
  std::function<void()> fn_;
  Channel<TimePoint> c_{1};
  std::mutex mu_;  // before c_'s lock
  std::condition_variable_any cv_;
  bool armed_ = false;    // guarded by mu_
  TimePoint deadline_;    // guarded by mu_
  uint64_t version_ = 0;  // guarded by mu_; bumped on Stop/Reset to wake the task
  Task task_;             // last: starts after the state above exists, stops first
};

// Fires every period. The channel form sends the tick time on C() (capacity 1); a tick that finds
// the previous one unread is dropped, as are ticks missed while the task was late, so a slow
// receiver sees at most one pending tick and the schedule keeps its phase. The callback form
// calls fn on the ticker's task; ticks that pass while fn runs are dropped the same way.
// The period must be positive (std::invalid_argument otherwise).
class Ticker {
 public:
  using Duration = Clock::Duration;
  using TimePoint = Clock::TimePoint;

  explicit Ticker(Duration period, Clock& clock = SystemClock());
  Ticker(Duration period, std::function<void(TimePoint)> fn, Clock& clock = SystemClock());
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker();

  Channel<TimePoint>& C() { return c_; }

  // No tick is sent after Stop returns, and an unread one is dropped.
  void Stop();
  // Restarts the schedule: the next tick is `period` from now.
  void Reset(Duration period);

 private:
  void Run(std::stop_token stop);

  Clock& clock_;
  std::function<void(TimePoint)> fn_;
  Channel<TimePoint> c_{1};
  std::mutex mu_;  // before c_'s lock
  std::condition_variable_any cv_;
  bool running_ = true;   // guarded by mu_
  Duration period_;       // guarded by mu_
  TimePoint next_;        // guarded by mu_
  uint64_t version_ = 0;  // guarded by mu_
  Task task_;
};

// Calls fn once, `delay` after the last of a burst of Trigger calls, on its own task. A Trigger
// while fn runs schedules one more call. Cancel drops a pending call; Stop also ignores later
// triggers and ends the task, waiting for a running fn (so never call Stop from fn).
class Debouncer {
 public:
  using Duration = Clock::Duration;

  Debouncer(Duration delay, std::function<void()> fn, Clock& clock = SystemClock());
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  ~Debouncer();

  void Trigger();
  void Cancel();
  void Stop();

 private:
  void Run(std::stop_token stop);

  Clock& clock_;
  const Duration delay_;
  std::function<void()> fn_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;   // guarded by mu_
  bool stopped_ = false;   // guarded by mu_
  Clock::TimePoint last_;  // last trigger; guarded by mu_
  uint64_t version_ = 0;   // guarded by mu_
  Task task_;
};

}  // namespace base
