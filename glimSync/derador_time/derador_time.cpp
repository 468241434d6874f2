/*
 * Turns clock readings into two uint32 millisecond values: the time since a start point and the
 * time idle beyond a time-out. Readings pass through saturating helpers before the range check.
 * Both getters try under a shared lock first and take the exclusive lock only when a value has
 * left uint32; they then move the reference point and call the registered callbacks with no lock
 * held. The setters replace a reference point or the time-out without calling callbacks.
 */
#include "glimSync/derador_time/derador_time.h"

#include <limits>
#include <mutex>
#include <shared_mutex>

namespace glimSync::derador_time {

namespace {

constexpr int64_t kMaxU32 = 4294967295;
constexpr int64_t kNsPerMs = 1'000'000;

class realClock final : public clock {
 public:
  explicit realClock(base::Clock& source) : source_(source) {}
  void ManuallySetNow(TimePoint) override {}
  TimePoint Now() const override { return source_.Now(); }

 private:
  base::Clock& source_;
};

class manualClock final : public clock {
 public:
  explicit manualClock(TimePoint now) : now_(now) {}
  // The preview task sets the clock and reads it on its own; the lock keeps a stray reader safe.
  void ManuallySetNow(TimePoint t) override {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
};

int64_t Ticks(TimePoint t) { return t.time_since_epoch().count(); }

// An overflow can only go the way b pushes: subtracting a negative b overflows upwards and gives
// the maximum, subtracting a positive one gives the minimum.
int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// Nanoseconds from `from` to `to`, saturated.
int64_t NsBetween(TimePoint from, TimePoint to) { return SatSub(Ticks(to), Ticks(from)); }
// Division truncates towards zero, so a start up to 999999 ns in the future gives 0 rather than -1
// and does not count as out of range.
int64_t MsBetween(TimePoint from, TimePoint to) { return NsBetween(from, to) / kNsPerMs; }

int64_t MsToNs(int64_t ms) {
  int64_t r;
  if (__builtin_mul_overflow(ms, kNsPerMs, &r)) return ms < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

TimePoint MinusMs(TimePoint t, int64_t ms) { return TimePoint(base::Clock::Duration(SatSub(Ticks(t), MsToNs(ms)))); }

bool OutOfU32(int64_t ms) { return ms < 0 || ms > kMaxU32; }

uint32_t ToU32(int64_t ms) { return ms < 0 ? 0 : ms > kMaxU32 ? uint32_t(kMaxU32) : uint32_t(ms); }

}  // namespace

std::unique_ptr<clock> NewRealClock(base::Clock& source) { return std::make_unique<realClock>(source); }
std::unique_ptr<clock> NewManualClock(TimePoint now) { return std::make_unique<manualClock>(now); }

std::unique_ptr<Service> NewService(std::unique_ptr<clock> c) { return std::make_unique<deradorRealTimeTracker>(std::move(c)); }

deradorRealTimeTracker::deradorRealTimeTracker(std::unique_ptr<clock> c) : clock_(std::move(c)) {
  renderStartTime_ = clock_->Now();
  idleLastInputTime_ = clock_->Now();
}

uint32_t deradorRealTimeTracker::GetElapsedMs() {
  {
    // Released at the end of this block, before the exclusive lock is requested; asking for that
    // one while still holding this one would make the thread wait for itself.
    std::shared_lock lock(baseMutex_);
    int64_t elapsed = MsBetween(renderStartTime_, clock_->Now());
    if (!OutOfU32(elapsed)) return uint32_t(elapsed);
  }
  bool rolled = false;
  {
    std::unique_lock lock(baseMutex_);
    // Another reader may have restarted the counter meanwhile.
    int64_t elapsed = MsBetween(renderStartTime_, clock_->Now());
    if (!OutOfU32(elapsed)) return uint32_t(elapsed);
    renderStartTime_ = clock_->Now();
    rolled = true;
  }
  if (rolled) {
    // With baseMutex_ released, a callback can call SetStartTime or another getter without
    // blocking on it.
    for (const auto& fn : renderStartTimeRolloverCallbacks_) fn(0);
  }
  return 0;
}

std::pair<bool, uint32_t> deradorRealTimeTracker::GetIdleElapsedMs() {
  bool rolled = false;
  std::pair<bool, uint32_t> result{false, 0};
  // Steps 4 and 5 on the values read under either lock.
  auto evaluate = [this](TimePoint idleStart, int64_t timeoutMs) -> std::pair<bool, uint32_t> {
    if (NsBetween(idleLastInputTime_, clock_->Now()) < MsToNs(timeoutMs)) return {false, 0};
    // With a time-out of 60000 and input 90000 ms ago, idleStart lies 30000 ms after the input,
    // giving 30000. A running clock can reach the time-out between the reading behind idleStart
    // and the one tested above; the difference is then negative and ToU32 makes it 0.
    return {true, ToU32(MsBetween(idleLastInputTime_, idleStart))};
  };
  {
    std::shared_lock lock(idleMutex_);
    if (idleTimeoutMs_ <= 0) return {false, 0};
    int64_t sinceInput = MsBetween(idleLastInputTime_, clock_->Now());
    TimePoint idleStart = MinusMs(clock_->Now(), idleTimeoutMs_);
    if (!OutOfU32(sinceInput)) return evaluate(idleStart, idleTimeoutMs_);
  }
  {
    std::unique_lock lock(idleMutex_);
    // Read again because UpdateIdleTimeout may have run between the two locks.
    if (idleTimeoutMs_ <= 0) return {false, 0};
    int64_t sinceInput = MsBetween(idleLastInputTime_, clock_->Now());
    TimePoint idleStart = MinusMs(clock_->Now(), idleTimeoutMs_);
    if (OutOfU32(sinceInput)) {
      // Moving the last input to one time-out ago, not to now, keeps the user idle: evaluate then
      // finds the full time-out elapsed and reports 0 beyond it.
      idleLastInputTime_ = idleStart;
      rolled = true;
    }
    result = evaluate(idleStart, idleTimeoutMs_);
  }
  if (rolled) {
    for (const auto& fn : idleLastInputTimeRolloverCallbacks_) fn(result.second);
  }
  return result;
}

void deradorRealTimeTracker::SetStartTime(TimePoint t) {
  std::unique_lock lock(baseMutex_);
  // A start still 1 ms or more ahead of the clock at the next GetElapsedMs makes that call restart
  // the counter.
  renderStartTime_ = t;
}

void deradorRealTimeTracker::ResetIdleTimer() {
  TimePoint now = clock_->Now();
  std::unique_lock lock(idleMutex_);
  idleLastInputTime_ = now;
}

void deradorRealTimeTracker::ManuallySetIdleTimer(TimePoint t) {
  std::unique_lock lock(idleMutex_);
  idleLastInputTime_ = t;
}

void deradorRealTimeTracker::AddStartTimeRolloverCallback(std::function<void(uint32_t)> fn) {
  renderStartTimeRolloverCallbacks_.push_back(std::move(fn));
}

void deradorRealTimeTracker::AddIdleLastInputTimeRolloverCallback(std::function<void(uint32_t)> fn) {
  idleLastInputTimeRolloverCallbacks_.push_back(std::move(fn));
}

int64_t deradorRealTimeTracker::GetIdleTimeout() {
  std::shared_lock lock(idleMutex_);
  return idleTimeoutMs_;
}

void deradorRealTimeTracker::UpdateIdleTimeout(int64_t ms) {
  std::unique_lock lock(idleMutex_);
  // Stored unchecked by the lighting API: a negative time-out would make every moment idle.
  idleTimeoutMs_ = ms < 0 ? 0 : ms;
}

void deradorRealTimeTracker::ManuallySetNow(TimePoint t) { clock_->ManuallySetNow(t); }

}  // namespace glimSync::derador_time
