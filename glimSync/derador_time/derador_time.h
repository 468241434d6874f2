// The renderer's time base: milliseconds since rendering started as a uint32 (the unit of every
// graphic start time and wave state), and the idle timer that says whether the user has been
// inactive for longer than the configuration's idle time and by how much. Both restart when
// they would leave uint32 (about 49.7 days, or a clock that went back), and tell registered
// callbacks so that graphics restart in step.
//
// Time source: the live renderer reads a real clock (a steady base::Clock, so a wall-clock
// change never fakes a rollover); the preview renderer a manual clock it sets frame by frame.
// Durations are nanoseconds truncated to milliseconds; all time arithmetic saturates.
//
// Concurrency: `baseMutex` guards the start time, `idleMutex` the last input and the time-out.
// The render loop reads while event handlers reset the idle timer. A rollover is re-checked
// under the exclusive lock, so concurrent readers that both saw it restart the counter and
// call the callbacks once; callbacks run after the lock is released, in the order added. The
// callback lists are filled before the tracker is shared and are not guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "lib/base/sync.h"
#include "lib/base/timer.h"

namespace glimSync::derador_time {

using TimePoint = base::Clock::TimePoint;

// The time source.
class clock {
 public:
  virtual ~clock() = default;
  virtual void ManuallySetNow(TimePoint t) = 0;
  virtual TimePoint Now() const = 0;
};

// Reads `source` (the process's steady clock by default); ManuallySetNow does nothing.
std::unique_ptr<clock> NewRealClock(base::Clock& source = base::SystemClock());
// Shows `now` until ManuallySetNow replaces it.
std::unique_ptr<clock> NewManualClock(TimePoint now = TimePoint{});

// The tracker as the renderer reaches it.
class Service {
 public:
  virtual ~Service() = default;
  virtual uint32_t GetElapsedMs() = 0;
  // Idle, and the milliseconds spent idle beyond the time-out.
  virtual std::pair<bool, uint32_t> GetIdleElapsedMs() = 0;
  virtual void SetStartTime(TimePoint t) = 0;
  virtual void ResetIdleTimer() = 0;
  virtual void ManuallySetIdleTimer(TimePoint t) = 0;
  virtual void AddStartTimeRolloverCallback(std::function<void(uint32_t)> fn) = 0;
  virtual void AddIdleLastInputTimeRolloverCallback(std::function<void(uint32_t)> fn) = 0;
  virtual int64_t GetIdleTimeout() = 0;
  // 0 switches idle detection off; a negative time-out counts as 0.
  virtual void UpdateIdleTimeout(int64_t ms) = 0;
  virtual void ManuallySetNow(TimePoint t) = 0;
};

// A tracker whose start time and last input are two successive readings of `c`, time-out 0.
std::unique_ptr<Service> NewService(std::unique_ptr<clock> c);

class deradorRealTimeTracker final : public Service {
 public:
  explicit deradorRealTimeTracker(std::unique_ptr<clock> c);

  uint32_t GetElapsedMs() override;
  std::pair<bool, uint32_t> GetIdleElapsedMs() override;
  void SetStartTime(TimePoint t) override;
  void ResetIdleTimer() override;
  void ManuallySetIdleTimer(TimePoint t) override;
  void AddStartTimeRolloverCallback(std::function<void(uint32_t)> fn) override;
  void AddIdleLastInputTimeRolloverCallback(std::function<void(uint32_t)> fn) override;
  int64_t GetIdleTimeout() override;
  void UpdateIdleTimeout(int64_t ms) override;
  void ManuallySetNow(TimePoint t) override;

 private:
  std::unique_ptr<clock> clock_;
  base::RWMutex baseMutex_;
  TimePoint renderStartTime_;  // guarded by baseMutex_
  base::RWMutex idleMutex_;
  TimePoint idleLastInputTime_;  // guarded by idleMutex_
  int64_t idleTimeoutMs_ = 0;    // guarded by idleMutex_
  std::vector<std::function<void(uint32_t)>> renderStartTimeRolloverCallbacks_;
  std::vector<std::function<void(uint32_t)>> idleLastInputTimeRolloverCallbacks_;
};

}  // namespace glimSync::derador_time
