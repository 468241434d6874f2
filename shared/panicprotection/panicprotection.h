// Named guards around risky work: a failure (an exception) escaping the work is caught, logged
// with a trimmed stack that also shows where the work was started, handed to the process's panic
// reporter, and then either swallowed or raised again after a delay (3 s) so that the log and
// the report reach their destinations first.
//
// Raising again on the calling task rethrows the same exception to the caller, where only an
// enclosing guard catches it. A re-raised failure that nothing catches ends the process
// abnormally: out of main through std::terminate, out of a task through the task panic handler
// that InstallTaskPanicHandler sets (which prints "panic: <value>" and aborts).
//
// InstallTaskPanicHandler also makes every base::Task behave as if started under a guard with
// re-raise off: an exception escaping a task is logged and reported under the task's name, and
// only that task ends.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"

namespace panicprotection {

// Text keys and values passed unchanged to the reporter with one guard's failures.
using Flags = std::map<std::string, std::string>;

// Where guards report failures (the error-report service's client, once the program sets one).
class IPanicReporter {
 public:
  virtual ~IPanicReporter() = default;
  // `message` is the report error's text; `flags` is null except for guards that carry flags.
  virtual void CapturePanic(const std::string& message, const base::Error& err, const Flags* flags) = 0;
};

// Sets the process-wide reporter (null: reports go nowhere). Set it once, before guards run.
void SetReportHook(std::shared_ptr<IPanicReporter> reporter);

// The wait before a failure is raised again (3 s unless changed; tests shorten it).
void SetReraiseDelay(std::chrono::nanoseconds delay);

// Routes exceptions escaping any base::Task through the guard's log and report (see above).
void InstallTaskPanicHandler();

using StackLines = std::vector<std::string>;

// The calling task's stack trace, cut at 100000 bytes, one frame a line. The stack logged for a
// caught failure begins with two lines that stand for the frames already unwound,
// "panic(<value>)" and "\tthrown <exception type>", so that skip-to-panic starts the window at
// the innermost live frame.
StackLines CaptureStack();

// A starter's stack, kept as return addresses: taking it costs little, and its lines are made
// only when a failure is logged. Every guard takes one, so this stays off the hot path.
class ParentStack {
 public:
  ParentStack() = default;
  // The caller's stack, `skip` more frames left out.
  static ParentStack Capture(int skip = 0);
  // For work guarded on the caller's own task: nothing is taken now, since the caller's frames
  // are still live when a failure is caught, and the guard takes them then.
  static ParentStack OnThisTask();
  bool TakenOnFailure() const { return onFailure_; }
  StackLines Lines() const;

 private:
  std::vector<void*> frames_;
  bool onFailure_ = false;
};

// Logs "<message>\r\nStack trace:\r\n" and a window of the current task's stack followed by
// `parentStack`: `depth` lines from the start line (lines of this package do not count), then
// the last 3 lines when more than 3 would be left out. Levels: 0 Critical, 1 Error, 2 Debug,
// 3 Info; any other logs nothing.
void LogStackWithParentStack(int depth, int level, std::string_view message, bool skipToPanic,
                             const StackLines& parentStack);

// The window rule alone, over given lines (what LogStackWithParentStack prints, one per line).
StackLines StackWindow(const StackLines& lines, int depth, bool skipToPanic);

// "%v" of a failure value: what() of std::exception and base::Error, a thrown text, a thrown
// number, else a description of its type.
std::string DescribePanicValue(std::exception_ptr value);

namespace detail {
// The guard around work already running on the caller's task. Returns the message
// "Run-time panic in <name>: <value>" when the work failed (after re-raising, if asked, which
// then does not return). A failure is reported to `reporter`, or to the process-wide one when
// it is null (a service with a report hook of its own passes its hook here).
std::optional<std::string> Guard(const std::function<void()>& work, std::string_view name, bool reraise,
                                 const ParentStack& parentStack, const Flags* flags,
                                 IPanicReporter* reporter = nullptr);
}  // namespace detail

// Runs `work` on the calling task.
void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise);

// A program's start-up guard ("main"): `work` as CallWithPanicProtection with re-raise on, but
// the re-raised failure comes back here, after the guard has logged, reported and waited,
// instead of ending the process through std::terminate: a start that fails (a damaged file, a
// port taken) is not a crash and leaves no core dump. Returns the failure's text ("%v" of it),
// or nothing when `work` returned; the caller then ends the process (shutdown::ExitFailedStart).
std::optional<std::string> CallStartupWithPanicProtection(const std::function<void()>& work, std::string_view name);

// Ends the process after a failed start; never returns. Given the failure's text.
using StartupEnd = std::function<void(const std::string& failure)>;

// As above, for a start-up whose work has tasks of its own running on what it built: a failure
// must not unwind the work, whose locals those tasks still use. A re-raising guard on this task
// (once its own log, report and delay are done) and RaiseStartupFailure hand the failure to this
// guard where it stands: it is logged as "Run-time panic in <name>: <value>" with that stack,
// reported, and `end` is called with its text after the delay. A failure thrown any other way
// reaches the guard as above, and `end` is called as well. Returns only when `work` returned;
// `end` must not return.
void RunStartupWithPanicProtection(const std::function<void()>& work, std::string_view name, StartupEnd end);

// A start-up step's fatal failure: handed in place to the enclosing start-up guard of this task
// that ends the process itself (RunStartupWithPanicProtection), else thrown.
[[noreturn]] void RaiseStartupFailure(std::exception_ptr failure);
template <class E>
[[noreturn]] void RaiseStartupFailure(E failure) {
  RaiseStartupFailure(std::make_exception_ptr(std::move(failure)));
}

// As above; returns the work's own error, or the error "Run-time panic in <name>: <value>" when
// it failed. `work` returns void or base::Status.
template <class F>
base::Status CallWithPanicProtectionReturnErrorOnPanic(F&& work, std::string_view name, bool reraise) {
  base::Status result;
  auto run = [&] {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
    } else {
      result = work();
    }
  };
  if (auto msg = detail::Guard(run, name, reraise, ParentStack::OnThisTask(), nullptr)) return base::Fail(*msg);
  return result;
}

// Runs `work` on a new task named `name` and returns its handle at once; the handle owns the
// task (its destructor asks it to stop and waits for it). `work` takes nothing or a
// std::stop_token.
template <class F>
[[nodiscard]] base::Task CallWithPanicProtectionInNewTaskWithFlags(F work, std::string name, bool reraise,
                                                                   Flags flags) {
  // The starter's stack, taken before the task exists, so the log shows who started it.
  ParentStack parent = ParentStack::Capture();
  std::string guardName = name;
  return base::StartTask(std::move(name), [work = std::move(work), guardName = std::move(guardName), reraise,
                                           parent = std::move(parent), flags = std::move(flags)](
                                              std::stop_token stop) mutable {
    const Flags* f = flags.empty() ? nullptr : &flags;
    detail::Guard(
        [&] {
          if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            work(stop);
          } else {
            work();
          }
        },
        guardName, reraise, parent, f);
  });
}

template <class F>
[[nodiscard]] base::Task CallWithPanicProtectionInNewTask(F work, std::string name, bool reraise) {
  return CallWithPanicProtectionInNewTaskWithFlags(std::move(work), std::move(name), reraise, Flags{});
}

// The one-operation crash-recovery service that other packages are handed (the scheduler).
class ICrashRecovery {
 public:
  virtual ~ICrashRecovery() = default;
  virtual void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise) = 0;
};

// The process's guards as an ICrashRecovery.
class CrashRecovery : public ICrashRecovery {
 public:
  void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise) override {
    panicprotection::CallWithPanicProtection(work, name, reraise);
  }
};

}  // namespace panicprotection
