// Bounds on evaluation a host cannot trust to end (game handler code): a step allowance and a
// deadline per bounded evaluation, and task groups that cap how many tasks (`fork`,
// `schedule`) one owner's code keeps alive, bound each of them, end them all at once, and
// keep the memory the owner's evaluations hold under a budget.
//
// A bound belongs to the task that installs it (`BoundedEvaluation`) and is checked by the
// evaluator at every evaluation and every function call, and by the built-ins that wait
// (sleeping, joining, reading a channel). Once it trips it stays tripped for the rest of the
// scope: every further evaluation fails with the same error, so no error handler in the code can
// keep it going. Tasks started under a bound, or by code whose environment belongs to a group
// (`SetTaskGroupFinder`), carry the group's stop signal, its steps and deadline of a task and
// its memory budget.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "parenth/internal/memory_meter.h"

namespace parenth {

class SymbolTableFrame;

inline constexpr std::string_view kStoppedText = "Evaluation stopped: its tasks were ended";
inline constexpr std::string_view kOutOfMemoryText = "Evaluation memory budget exhausted";

// What one owner's evaluations may use beyond their own steps and time: each task its code
// starts runs under `taskSteps` and `taskTime` (negative, zero: none), and the owner's bounded
// evaluations running at a time, its tasks included, hold at most `memory` bytes (negative:
// no budget): what they allocate and do not free again before they end, counted on their tasks
// (see internal/memory_meter.h).
struct GroupBounds {
  std::int64_t taskSteps = -1;
  std::chrono::nanoseconds taskTime{0};
  std::int64_t memory = -1;
};

// The tasks one owner's code started. Guarded by its own lock; never held while code runs.
class TaskGroup {
 public:
  TaskGroup(std::string name, int limit, GroupBounds bounds = {})
      : name_(std::move(name)), limit_(limit), bounds_(bounds) {}

  const std::string& Name() const { return name_; }
  int Limit() const { return limit_; }
  const GroupBounds& Bounds() const { return bounds_; }
  int Live() const;
  // The bytes the owner's bounded evaluations running now hold (within a chunk per task).
  std::int64_t MemoryInUse() const { return memoryUsed_.load(std::memory_order_relaxed); }
  std::atomic<std::int64_t>& MemoryCount() { return memoryUsed_; }

  // Counts one more live task and gives the stop signal it carries; nothing when `Limit` tasks
  // are live already.
  std::optional<std::stop_token> TryAdd();
  // One task counted by TryAdd ended.
  void Done();
  // The stop signal of what starts from now on (a bounded evaluation of the owner).
  std::stop_token Token() const;
  // Ends every task live now and every evaluation that carries the current signal; tasks
  // started afterwards run again.
  void StopAll();

 private:
  const std::string name_;
  const int limit_;
  const GroupBounds bounds_;
  std::atomic<std::int64_t> memoryUsed_{0};
  mutable std::mutex mu_;
  int live_ = 0;               // guarded by mu_
  std::stop_source source_;    // guarded by mu_
};

// What a bounded evaluation may use.
struct EvaluationLimits {
  std::int64_t steps = -1;                      // evaluations and calls; negative: no allowance
  std::chrono::nanoseconds time{0};             // wall time from the start; zero: no deadline
  std::shared_ptr<TaskGroup> group;             // its stop signal ends the evaluation; may be null
};

// Installs a bound on the calling task for the scope's lifetime and restores the one it found.
// Not movable; one task only.
class BoundedEvaluation {
 public:
  explicit BoundedEvaluation(const EvaluationLimits& limits);
  // The bound of a task started by a group member: the group's signal, its bounds of a task
  // and its memory budget.
  BoundedEvaluation(std::shared_ptr<TaskGroup> group, std::stop_token stop);
  ~BoundedEvaluation();
  BoundedEvaluation(const BoundedEvaluation&) = delete;
  BoundedEvaluation& operator=(const BoundedEvaluation&) = delete;

  // The error the bound tripped with, once it has.
  std::optional<base::Error> Tripped() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

// True while the calling task runs under a bound.
bool EvaluationBounded();
// The group of the calling task's bound, or null.
std::shared_ptr<TaskGroup> CurrentTaskGroup();
// The calling task's stop signal (an empty token outside a group).
std::stop_token CurrentStopToken();

// How the evaluator finds the group of code running in `env` outside any bound; installed once
// by the host. Null: no groups.
using TaskGroupFinder = std::function<std::shared_ptr<TaskGroup>(const SymbolTableFrame* env)>;
void SetTaskGroupFinder(TaskGroupFinder finder);
std::shared_ptr<TaskGroup> FindTaskGroup(const SymbolTableFrame* env);

// Waits with `select` (already holding its cases and no time-out of its own) until one of its
// cases is ready, `wait` has passed (a negative wait: no limit), or the calling task's bound
// ends: its deadline passes or its group is stopped. The bound's error in that last case, else
// true when a case was chosen and false when `wait` ran out.
base::Result<bool> BoundedWait(base::Select& select, std::chrono::nanoseconds wait);

// A bound's state, owned by its `BoundedEvaluation` and used by the task that installed it.
struct BoundedEvaluation::State {
  std::int64_t steps = -1;
  std::chrono::nanoseconds time{0};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<TaskGroup> group;
  std::stop_token stop;
  std::uint32_t tick = 0;
  // Steps that may pass with no check but the stop signal's: already counted in `steps` and
  // `tick`, and never more than leave the allowance and the next clock read as they would be.
  std::uint32_t quick = 0;
  std::optional<base::Error> tripped;
  // Installed while the group has a memory budget; `previousMeter` is the one it replaced.
  internal::MemoryMeter meter;
  bool metered = false;
  internal::MemoryMeter* previousMeter = nullptr;
};

namespace internal {
// Reading the clock at every step would cost more than the step; a loop notices its deadline
// within this many steps.
inline constexpr std::uint32_t kStepsPerClockRead = 128;

// The evaluator's check; see the file comment.
extern constinit thread_local BoundedEvaluation::State* currentBound;
base::Status CheckBoundSlow();
// One step of the check that cannot trip the bound (a step the last full check already counted
// as passing, and no stop asked for); false, with nothing counted, when the full check must
// decide. The evaluator makes this check at every step.
inline bool QuickBoundStep(BoundedEvaluation::State& s) noexcept {
  if (s.quick == 0 || s.stop.stop_requested()) return false;
  --s.quick;
  return true;
}
inline base::Status CheckBound() {
  if (currentBound == nullptr || QuickBoundStep(*currentBound)) [[likely]] return {};
  return CheckBoundSlow();
}
}  // namespace internal

}  // namespace parenth
