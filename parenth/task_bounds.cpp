// Bounds on evaluation: step allowances, deadlines, task groups and waits that end with them.
#include "parenth/task_bounds.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/time.h"
#include "parenth/eval.h"

namespace parenth {

using SteadyClock = std::chrono::steady_clock;

namespace internal {
constinit thread_local BoundedEvaluation::State* currentBound = nullptr;
}  // namespace internal

namespace {

using internal::currentBound;
using internal::kStepsPerClockRead;

std::mutex finderMu;
TaskGroupFinder& Finder() {
  static auto* f = new TaskGroupFinder();
  return *f;
}

base::Status Trip(BoundedEvaluation::State& s, base::Error err) {
  s.tripped = err;
  s.quick = 0;
  return std::unexpected(std::move(err));
}

base::Error TimeError(const BoundedEvaluation::State& s) {
  return base::Error(base::Sprintf("Evaluation time limit of %s exceeded", base::DurationString(s.time)));
}

}  // namespace

int TaskGroup::Live() const {
  std::lock_guard g(mu_);
  return live_;
}

std::optional<std::stop_token> TaskGroup::TryAdd() {
  std::lock_guard g(mu_);
  if (live_ >= limit_) return std::nullopt;
  ++live_;
  return source_.get_token();
}

void TaskGroup::Done() {
  std::lock_guard g(mu_);
  if (live_ > 0) --live_;
}

std::stop_token TaskGroup::Token() const {
  std::lock_guard g(mu_);
  return source_.get_token();
}

void TaskGroup::StopAll() {
  std::lock_guard g(mu_);
  source_.request_stop();
  source_ = std::stop_source();
}

namespace {

// The group's memory budget, counted on this task from now on.
void InstallMeter(BoundedEvaluation::State& s) {
  if (!s.group || s.group->Bounds().memory < 0) return;
  s.meter.used = &s.group->MemoryCount();
  s.meter.limit = s.group->Bounds().memory;
  s.meter.quick = &s.quick;
  s.metered = true;
  s.previousMeter = std::exchange(internal::currentMeter, &s.meter);
}

}  // namespace

BoundedEvaluation::BoundedEvaluation(const EvaluationLimits& limits)
    : state_(std::make_unique<State>()), previous_(currentBound) {
  state_->steps = limits.steps;
  state_->time = limits.time;
  if (limits.time > std::chrono::nanoseconds::zero()) state_->deadline = SteadyClock::now() + limits.time;
  state_->group = limits.group;
  if (limits.group) state_->stop = limits.group->Token();
  InstallMeter(*state_);
  currentBound = state_.get();
}

BoundedEvaluation::BoundedEvaluation(std::shared_ptr<TaskGroup> group, std::stop_token stop)
    : state_(std::make_unique<State>()), previous_(currentBound) {
  state_->group = std::move(group);
  state_->stop = std::move(stop);
  if (state_->group) {
    const GroupBounds& b = state_->group->Bounds();
    state_->steps = b.taskSteps;
    state_->time = b.taskTime;
    if (b.taskTime > std::chrono::nanoseconds::zero()) state_->deadline = SteadyClock::now() + b.taskTime;
  }
  InstallMeter(*state_);
  currentBound = state_.get();
}

BoundedEvaluation::~BoundedEvaluation() {
  currentBound = previous_;
  State& s = *state_;
  if (!s.metered) return;
  internal::currentMeter = s.previousMeter;
  // What the evaluation still holds when it ends is no longer counted as running: the count is
  // of the evaluations under way, so a game's events do not add up what each leaves behind.
  s.meter.used->fetch_sub(s.meter.flushed, std::memory_order_relaxed);
  // What an evaluation over its budget held is free again: handed back to the system rather
  // than kept by the allocator for the process's lifetime.
  if (s.meter.over) ::malloc_trim(0);
}

std::optional<base::Error> BoundedEvaluation::Tripped() const {
  // A budget crossed by the last thing the evaluation did is a trip that no check saw yet.
  if (!state_->tripped && state_->meter.over) return base::Error(std::string(kOutOfMemoryText));
  return state_->tripped;
}

bool EvaluationBounded() { return currentBound != nullptr; }

std::shared_ptr<TaskGroup> CurrentTaskGroup() { return currentBound != nullptr ? currentBound->group : nullptr; }

std::stop_token CurrentStopToken() { return currentBound != nullptr ? currentBound->stop : std::stop_token(); }

void SetTaskGroupFinder(TaskGroupFinder finder) {
  std::lock_guard g(finderMu);
  Finder() = std::move(finder);
}

std::shared_ptr<TaskGroup> FindTaskGroup(const SymbolTableFrame* env) {
  TaskGroupFinder finder;
  {
    std::lock_guard g(finderMu);
    finder = Finder();
  }
  return finder ? finder(env) : nullptr;
}

base::Result<bool> BoundedWait(base::Select& select, std::chrono::nanoseconds wait) {
  std::optional<SteadyClock::time_point> until;
  if (wait >= std::chrono::nanoseconds::zero()) until = base::detail::DeadlineAfter(base::SystemClock(), wait);
  BoundedEvaluation::State* s = currentBound;
  bool stopped = false, timedOut = false;
  if (s != nullptr) {
    if (s->tripped) return std::unexpected(*s->tripped);
    if (s->deadline && (!until || *s->deadline < *until)) until = *s->deadline;
    if (s->stop.stop_possible()) select.Stop(s->stop, [&] { stopped = true; });
  }
  if (until) select.Until(*until, [&] { timedOut = true; });
  (void)select.Run();
  if (!stopped && !timedOut) return true;
  if (s != nullptr) {
    if (stopped) return std::unexpected(Trip(*s, base::Error(std::string(kStoppedText))).error());
    if (s->deadline && SteadyClock::now() >= *s->deadline) return std::unexpected(Trip(*s, TimeError(*s)).error());
  }
  return false;
}

namespace internal {

base::Status CheckBoundSlow() {
  BoundedEvaluation::State& s = *currentBound;
  if (s.tripped) [[unlikely]] return std::unexpected(*s.tripped);
  if (s.meter.over) [[unlikely]] return Trip(s, base::Error(std::string(kOutOfMemoryText)));
  // A step counted already (see `quick`) is checked here for the stop signal only.
  const bool counted = s.quick > 0;
  if (counted) {
    --s.quick;
  } else if (s.steps >= 0) {
    if (s.steps == 0) return Trip(s, base::Error(std::string(kOutOfStepsText)));
    --s.steps;
  }
  if (s.stop.stop_requested()) [[unlikely]] return Trip(s, base::Error(std::string(kStoppedText)));
  if (!counted && s.deadline && ++s.tick % kStepsPerClockRead == 0 && SteadyClock::now() >= *s.deadline) {
    return Trip(s, TimeError(s));
  }
  if (s.quick == 0) {
    // The steps up to the end of the allowance and up to the next clock read pass with the stop
    // check alone: they are counted now.
    std::uint32_t grant = 1u << 20;
    if (s.steps >= 0 && s.steps < grant) grant = static_cast<std::uint32_t>(s.steps);
    if (s.deadline) grant = std::min(grant, kStepsPerClockRead - 1 - s.tick % kStepsPerClockRead);
    if (s.steps > 0) s.steps -= grant;
    if (s.deadline) s.tick += grant;
    s.quick = grant;
  }
  return {};
}

}  // namespace internal

}  // namespace parenth
