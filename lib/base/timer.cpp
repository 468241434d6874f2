// Clocks, Timer, Ticker and Debouncer.
#include "lib/base/timer.h"

#include <atomic>
#include <stdexcept>

#include "lib/base/futex.h"

namespace base {

namespace {

// Lets code wait for a deadline and fires callbacks or channel values when it arrives. Timer,
// Ticker and Debouncer each run one task that holds mu_, acts on the state when it is due and
// otherwise waits through the clock. Calls from other threads change that state under mu_, bump
// version_ and notify, which makes the task recompute its deadline. Callbacks run with mu_
// released, so state is updated before the call and read again after it.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  // One futex wait on a word of the sleep's own, which a stop request sets and wakes.
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    // Stop is tested before the deadline, so a sleep whose stop was already requested returns
    // false even if its deadline has passed.
    if (stop.stop_requested()) return false;
    if (Now() >= deadline) return true;
    std::atomic<uint32_t> stopped{0};
    // The callback's destructor waits for a callback running elsewhere, so `stopped` outlives
    // its wake.
    std::stop_callback onStop(stop, [&stopped] {
      stopped.store(1, std::memory_order_release);
      futex::WakeAll(stopped);
    });
    while (stopped.load(std::memory_order_acquire) == 0 && futex::Wait(stopped, 0, deadline)) {
    }
    return !stop.stop_requested();
  }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                 std::stop_token stop, const std::function<bool()>& pred) override {
    // A wait without a deadline takes the untimed overload, so TimePoint::max() never enters a
    // timed wait.
    if (deadline == TimePoint::max()) return cv.wait(lock, std::move(stop), pred);
    return cv.wait_until(lock, std::move(stop), deadline, pred);
  }
};

constexpr Clock::TimePoint kNever = Clock::TimePoint::max();

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

// Nobody else knows the local condition variable and the predicate is always false, so only the
// deadline or a stop request ends the sleep. The loop goes back to waiting if WaitUntil returns
// before either.
bool Clock::SleepUntil(TimePoint deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  const std::function<bool()> never = [] { return false; };
  while (!stop.stop_requested() && Now() < deadline) WaitUntil(lock, cv, deadline, stop, never);
  return !stop.stop_requested();
}

bool Clock::SleepFor(Duration d, std::stop_token stop) {
  // The deadline is fixed once here, so waking early inside SleepUntil does not lengthen the
  // sleep.
  return SleepUntil(detail::DeadlineAfter(*this, d), std::move(stop));
}

// FakeClock: each parked wait registers a stop_source that Advance triggers once the deadline is
// reached; the wait itself is condition_variable_any's stop-token wait, which cannot miss that
// request. Lock order: the waiter's lock -> mu_ -> the condition variable's own mutex.

FakeClock::FakeClock(TimePoint start) : now_(start) {}
FakeClock::~FakeClock() = default;

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                          std::stop_token stop, const std::function<bool()>& pred) {
  // A wait that is already satisfied never parks, so Waiters() does not count it.
  if (pred()) return true;
  std::stop_source wake;
  // Funnels the caller's stop into the same source that a reached deadline triggers, so the wait
  // below needs one token. If stop was already requested, the callback runs right here. Being
  // declared after wake, it is destroyed first.
  std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
  std::list<Parked>::iterator it;
  {
    std::lock_guard<std::mutex> g(mu_);
    it = parked_.insert(parked_.end(), Parked{deadline, wake, false});
    live_++;
    // Covers a deadline that the clock had already reached before this wait parked; no later
    // Advance need come to wake it.
    FireDueLocked();
    waitersChanged_.notify_all();
  }
  cv.wait(lock, wake.get_token(), pred);
  {
    std::lock_guard<std::mutex> g(mu_);
    // FireDueLocked has already taken a fired entry out of live_. One that ended through pred or
    // stop is still counted and is removed here.
    if (!it->fired) live_--;
    parked_.erase(it);
    waitersChanged_.notify_all();
  }
  return pred();
}

// Needs mu_ held. The fired flag makes each entry leave live_ once, although it stays in parked_
// until its own waiter erases it.
void FakeClock::FireDueLocked() {
  for (Parked& p : parked_) {
    if (!p.fired && p.deadline != kNever && p.deadline <= now_) {
      p.fired = true;
      live_--;
      p.wake.request_stop();
    }
  }
}

void FakeClock::Advance(Duration d) {
  std::lock_guard<std::mutex> g(mu_);
  // A zero or negative step leaves the time unchanged, which keeps the clock monotonic.
  if (d > Duration::zero()) now_ += d;
  FireDueLocked();
  waitersChanged_.notify_all();
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard<std::mutex> g(mu_);
  if (t > now_) now_ = t;
  FireDueLocked();
  waitersChanged_.notify_all();
}

size_t FakeClock::Waiters() const {
  std::lock_guard<std::mutex> g(mu_);
  return live_;
}

bool FakeClock::WaitForWaiters(size_t n, std::chrono::nanoseconds realTimeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait releases mu_, so other threads can park meanwhile, and it is timed in real time
  // because the fake clock may be standing still.
  return waitersChanged_.wait_for(lock, realTimeout, [&] { return live_ >= n; });
}

// Timer

Timer::Timer(Duration d, Clock& clock) : Timer(d, nullptr, clock) {}

// armed_ and deadline_ are set before the task starts, so Run finds them complete; the delay
// counts from construction.
Timer::Timer(Duration d, std::function<void()> fn, Clock& clock)
    : clock_(clock), fn_(std::move(fn)), armed_(true), deadline_(detail::DeadlineAfter(clock, d)) {
  task_ = StartTask("timer", [this](std::stop_token stop) { Run(std::move(stop)); });
}

Timer::~Timer() {
  // The stop request ends the wait in Run, and Join then lets a running callback finish before the
  // members it uses go away.
  task_.RequestStop();
  task_.Join();
}

bool Timer::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Run clears armed_ before it fires, so this is false once a callback has started as well as
  // when the timer was already stopped.
  const bool wasArmed = armed_;
  armed_ = false;
  version_++;
  (void)c_.TryReceive();  // a fired value nobody read yet belongs to the old arming
  cv_.notify_all();
  return wasArmed;
}

bool Timer::Reset(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool wasArmed = armed_;
  armed_ = true;
  deadline_ = detail::DeadlineAfter(clock_, d);
  version_++;
  (void)c_.TryReceive();
  cv_.notify_all();
  return wasArmed;
}

void Timer::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    if (armed_ && clock_.Now() >= deadline_) {
      // Cleared before the callback, so a Reset made while fn_ runs arms the timer again and is
      // not overwritten afterwards.
      armed_ = false;
      if (fn_) {
        // Released so that fn_ may itself call Stop or Reset, which lock mu_.
        lock.unlock();
        fn_();
        lock.lock();
      } else {
        // Sent under mu_ so that Stop and Reset, which drain under mu_, never leave a stale value.
        (void)c_.TrySend(clock_.Now());
      }
      continue;
    }
    // Read under the same lock as armed_ and deadline_, so a change made after this point differs
    // from seen and ends the wait.
    const uint64_t seen = version_;
    clock_.WaitUntil(lock, cv_, armed_ ? deadline_ : kNever, stop, [&] { return version_ != seen; });
  }
}

// Ticker

Ticker::Ticker(Duration period, Clock& clock) : Ticker(period, nullptr, clock) {}

Ticker::Ticker(Duration period, std::function<void(TimePoint)> fn, Clock& clock)
    : clock_(clock), fn_(std::move(fn)), period_(period) {
  // Run divides by period_, so zero must never get that far.
  if (period <= Duration::zero()) throw std::invalid_argument("non-positive ticker period");
  next_ = detail::DeadlineAfter(clock_, period_);
  task_ = StartTask("ticker", [this](std::stop_token stop) { Run(std::move(stop)); });
}

Ticker::~Ticker() {
  task_.RequestStop();
  task_.Join();
}

void Ticker::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  version_++;
  (void)c_.TryReceive();
  cv_.notify_all();
}

void Ticker::Reset(Duration period) {
  // Checked before anything changes, so a rejected period leaves the running schedule as it was.
  if (period <= Duration::zero()) throw std::invalid_argument("non-positive ticker period");
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  period_ = period;
  next_ = detail::DeadlineAfter(clock_, period_);
  version_++;
  cv_.notify_all();
}

void Ticker::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    const TimePoint now = clock_.Now();
    if (running_ && now >= next_) {
      // Skip every tick that is already past: the next one keeps the phase of the schedule.
      const auto missed = (now - next_) / period_;
      // With a period of 10, next_ at 100 and now at 135, missed is 3 and next_ becomes 140: one
      // tick is delivered and the grid of tens is kept.
      next_ += period_ * (missed + 1);
      if (fn_) {
        lock.unlock();
        fn_(now);
        lock.lock();
      } else {
        (void)c_.TrySend(now);  // full: the receiver has not taken the last tick; drop this one
      }
      continue;
    }
    const uint64_t seen = version_;
    clock_.WaitUntil(lock, cv_, running_ ? next_ : kNever, stop, [&] { return version_ != seen; });
  }
}

// Debouncer

Debouncer::Debouncer(Duration delay, std::function<void()> fn, Clock& clock)
    : clock_(clock), delay_(delay), fn_(std::move(fn)) {
  task_ = StartTask("debouncer", [this](std::stop_token stop) { Run(std::move(stop)); });
}

Debouncer::~Debouncer() { Stop(); }

void Debouncer::Trigger() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  pending_ = true;
  // Each trigger moves the deadline. With a delay of 50, triggers at 0 and 30 give one call at 80.
  last_ = clock_.Now();
  version_++;
  cv_.notify_all();
}

void Debouncer::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  pending_ = false;
  version_++;
  cv_.notify_all();
}

void Debouncer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    pending_ = false;
    version_++;
    cv_.notify_all();
  }
  // mu_ must be free by now, because Run has to take it again to leave its wait or return from
  // fn_.
  task_.RequestStop();
  task_.Join();
}

void Debouncer::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    Clock::TimePoint deadline = kNever;
    if (pending_) {
      deadline = last_ + delay_;
      if (clock_.Now() >= deadline) {
        // Cleared before mu_ is released, so a Trigger during fn_ sets it again and leads to
        // another call.
        pending_ = false;
        lock.unlock();
        fn_();
        lock.lock();
        continue;
      }
    }
    const uint64_t seen = version_;
    clock_.WaitUntil(lock, cv_, deadline, stop, [&] { return version_ != seen; });
  }
}

}  // namespace base
