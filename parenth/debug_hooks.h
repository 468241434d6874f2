// The meeting point of the evaluator and the console's debugger: the process-wide debugging
// state, the one hook through which the evaluator opens the debugger, and `ProcessError`.
//
// The evaluator reads this state at every evaluation, so its fast path is a single relaxed
// load (`DebuggerState::Engaged`): while the console has not started, no trace is on, nothing is
// stepping or watched and no entry breakpoint is set, evaluation pays nothing else.
//
// Who does what:
// - The console sets `ConsoleActive` (via `SetConsoleActive`) and installs its `DebugRepl` in
//   `DebugReplHook` before the first evaluation that may stop. While the hook is null the
//   evaluator never stops and `ProcessError` only makes errors.
// - The debugger and the debugging built-ins change the flags through the setters below (they
//   keep `Engaged` right) and the entry breakpoints through `AddEntryBreak` / `RemoveEntryBreak`.
// - The evaluator acts on `StepPending`, `WatchEnvironment`, `EntryBreakNames`,
//   `ForcedReturnValue` and `EvalTrace`, clearing what it consumes.
// - `ProcessError` (eval.cpp) is what every built-in reports its errors through.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"
#include "parenth/environment.h"
#include "parenth/internal/analysed.h"
#include "parenth/internal/spinlock.h"
#include "parenth/set.h"

namespace parenth {

// Runs the debugger on an environment until a command leaves it.
using DebugReplFn = void (*)(SymbolTableFrame* env);

class DebuggerState {
 public:
  // Flags. Plain reads are relaxed loads; every task may read and write them.
  bool ConsoleActive() const { return consoleActive_.load(std::memory_order_relaxed); }
  bool StepPending() const { return stepPending_.load(std::memory_order_relaxed); }
  bool InDebuggerEval() const { return inDebuggerEval_.load(std::memory_order_relaxed); }
  bool BreakOnError() const { return breakOnError_.load(std::memory_order_relaxed); }
  bool DebugLogging() const { return debugLogging_.load(std::memory_order_relaxed); }
  bool EvalTrace() const { return evalTrace_.load(std::memory_order_relaxed); }

  void SetConsoleActive(bool v) { Change(consoleActive_, v); }
  void SetStepPending(bool v) { Change(stepPending_, v); }
  void SetInDebuggerEval(bool v) { Change(inDebuggerEval_, v); }
  void SetBreakOnError(bool v) { Change(breakOnError_, v); }
  void SetDebugLogging(bool v) { debugLogging_.store(v, std::memory_order_relaxed); }
  void SetEvalTrace(bool v) { Change(evalTrace_, v); }

  // The environment `:u` waits for (its caller is where the debugger opens again); null when none.
  // `HasWatchEnvironment` is the lock-free test the evaluator makes first.
  bool HasWatchEnvironment() const { return hasWatch_.load(std::memory_order_relaxed); }
  Ref<SymbolTableFrame> WatchEnvironment() const {
    std::lock_guard g(lock_);
    return watch_;
  }
  void SetWatchEnvironment(Ref<SymbolTableFrame> env) {
    Ref<SymbolTableFrame> old;
    {
      std::lock_guard f(flagsMu_);
      {
        std::lock_guard g(lock_);
        old = std::exchange(watch_, std::move(env));
        hasWatch_.store(watch_ != nullptr, std::memory_order_relaxed);
      }
      Recompute();
    }
  }

  // The value `:r` forces on the next application to complete; null when none. `Take` gives it
  // and clears it.
  bool HasForcedReturnValue() const { return hasForced_.load(std::memory_order_relaxed); }
  void SetForcedReturnValue(DataPtr v) {
    std::lock_guard g(lock_);
    forced_ = std::move(v);
    hasForced_.store(forced_ != nullptr, std::memory_order_relaxed);
  }
  DataPtr TakeForcedReturnValue() {
    std::lock_guard g(lock_);
    hasForced_.store(false, std::memory_order_relaxed);
    return std::exchange(forced_, nullptr);
  }

  // Names of user functions whose calls stop in the debugger.
  void AddEntryBreak(const std::string& name) {
    std::lock_guard f(flagsMu_);
    entryBreaks_.Add(name);
    Recompute();
  }
  void RemoveEntryBreak(const std::string& name) {
    std::lock_guard f(flagsMu_);
    entryBreaks_.Remove(name);
    Recompute();
  }
  bool HasEntryBreak(const std::string& name) const {
    return hasEntryBreaks_.load(std::memory_order_relaxed) && entryBreaks_.Has(name);
  }
  std::vector<std::string> EntryBreakNames() const { return entryBreaks_.List(); }

  // The debugger's `DebugRepl`; null until the console installs it.
  std::atomic<DebugReplFn> DebugReplHook{nullptr};

  // True when the evaluator has anything to do for the debugger, the trace or a step budget.
  bool Engaged() const { return engaged_.load(std::memory_order_relaxed); }
  // True when evaluation must also show every sub-expression one by one (stepping, the trace,
  // a watched environment, entry breakpoints, a step budget); false when only the console's
  // list of expressions is kept.
  bool Detailed() const { return detailed_.load(std::memory_order_relaxed); }

  // The number of tasks that run with an evaluation step budget (`SetEvaluationStepBudget`).
  void AddBudgetedTask(int delta) {
    std::lock_guard f(flagsMu_);
    budgetedTasks_ += delta;
    Recompute();
  }
  bool AnyBudgetedTask() const { return hasBudgets_.load(std::memory_order_relaxed); }

 private:
  void Change(std::atomic<bool>& flag, bool v) {
    if (flag.load(std::memory_order_relaxed) == v) return;
    std::lock_guard f(flagsMu_);
    flag.store(v, std::memory_order_relaxed);
    Recompute();
  }
  // Under `flagsMu_`, so that two changes cannot leave `engaged_` stale.
  void Recompute() {
    hasEntryBreaks_.store(entryBreaks_.Size() > 0, std::memory_order_relaxed);
    hasBudgets_.store(budgetedTasks_ > 0, std::memory_order_relaxed);
    const bool shown = StepPending() || EvalTrace() || hasWatch_.load(std::memory_order_relaxed) ||
                       hasEntryBreaks_.load(std::memory_order_relaxed);
    const bool detailed = shown || budgetedTasks_ > 0;
    detailed_.store(detailed, std::memory_order_relaxed);
    engaged_.store(ConsoleActive() || detailed, std::memory_order_relaxed);
    // Analysed bodies spend a budget's steps themselves and note for the console what they
    // evaluate; only what is shown as it happens needs the tree walk: a break, a step, the
    // trace, a watch, or an error that opens the debugger.
    internal::SetWalkBit(internal::kWalkForDebugger, shown || (ConsoleActive() && BreakOnError()));
    internal::SetWalkBit(internal::kListForConsole, ConsoleActive() && !InDebuggerEval());
  }

  std::atomic<bool> consoleActive_{false}, stepPending_{false}, inDebuggerEval_{false}, breakOnError_{false},
      debugLogging_{false}, evalTrace_{false};
  std::atomic<bool> hasWatch_{false}, hasForced_{false}, hasEntryBreaks_{false}, hasBudgets_{false}, detailed_{false},
      engaged_{false};
  std::mutex flagsMu_;
  int budgetedTasks_ = 0;  // under flagsMu_
  mutable internal::SpinLock lock_;
  Ref<SymbolTableFrame> watch_;
  DataPtr forced_;
  set::Set<std::string> entryBreaks_;
};

// The one process-wide state. Inline: the evaluator asks for it at every step.
inline DebuggerState& Debugger() {
  static DebuggerState* const state = new DebuggerState;
  return *state;
}

// Reports a built-in's error. When `BreakOnError` and `ConsoleActive` are set and the debugger
// is installed: writes "ERROR!  <message>\n" to standard output, runs the debugger on `env`, and
// gives a fresh empty list as the (successful) value. Otherwise gives an error with the text.
base::Result<DataPtr> ProcessError(std::string message, SymbolTableFrame* env);

}  // namespace parenth
