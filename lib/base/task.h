// Tasks: named threads owned by a handle, with a process-wide hook for failures that escape them.
//
// StartTask(name, fn) runs fn on a new thread named `name` (the first 15 bytes, as Linux keeps
// them). fn takes no argument or a std::stop_token. The returned Task owns the thread: its
// destructor requests stop and joins, so nothing runs on after its owner is gone. Like any thread
// creation, StartTask throws std::system_error when the system has no thread left to give.
//
// An exception that escapes fn is caught at the thread's entry and handed, with the task's name
// and a stack trace, to the panic handler. The default handler prints them to standard error and
// aborts the process: an unhandled failure in a task ends the program. A handler installed with
// SetPanicHandler may do something else (log, report, restart); when it returns, the task's
// thread ends normally. The trace is taken where the exception was caught, at the task's entry.
//
// WaitGroup and Once come with this header (lib/base/sync.h).
#pragma once

#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "lib/base/sync.h"

namespace base {

using PanicHandler =
    std::function<void(std::string_view taskName, std::exception_ptr error, const std::string& stackTrace)>;

// Installs `handler` for every task (an empty one restores the default) and returns the previous
// one (empty when it was the default). Safe from any thread; a handler runs on the failing task.
PanicHandler SetPanicHandler(PanicHandler handler);
// Hands a failure to the current handler, as a task's entry does.
void ReportPanic(std::string_view taskName, std::exception_ptr error, const std::string& stackTrace);

// "what()" of a std::exception or base::Error, the text of a thrown string, else a fixed text.
std::string DescribeException(std::exception_ptr error);

// The calling thread's stack, one frame a line, innermost first, without this function's frame
// and `skip` more. Names are demangled. Functions of the executable are named because programs
// linking base export their symbols (-rdynamic); those with internal linkage stay unnamed.
std::string CurrentStackTrace(int skip = 0);

// Sets the calling thread's name as tools show it (truncated to 15 bytes).
void SetCurrentThreadName(std::string_view name);

class Task {
 public:
  Task() noexcept = default;
  Task(Task&&) noexcept = default;
  // Stops and joins the task held before.
  Task& operator=(Task&& other) noexcept;
  ~Task();

  void RequestStop() noexcept { thread_.request_stop(); }
  // Waits for the function to return. Does nothing when not joinable or when called on the task's
  // own thread (which cannot wait for itself).
  void Join();
  bool Joinable() const noexcept { return thread_.joinable(); }
  const std::string& Name() const noexcept { return name_; }
  std::stop_token StopToken() const noexcept { return thread_.get_stop_token(); }

 private:
  template <class F>
  friend Task StartTask(std::string name, F&& fn);

  std::string name_;
  std::jthread thread_;
};

namespace detail {
// The task thread's entry: names the thread and runs body under the panic handler.
void RunTask(const std::string& name, const std::function<void()>& body) noexcept;
}  // namespace detail

template <class F>
Task StartTask(std::string name, F&& fn) {
  using Fn = std::decay_t<F>;
  static_assert(std::is_invocable_v<Fn&, std::stop_token> || std::is_invocable_v<Fn&>,
                "a task function takes no argument or a std::stop_token");
  Task task;
  task.name_ = name;
  task.thread_ = std::jthread([name = std::move(name), fn = Fn(std::forward<F>(fn))](std::stop_token stop) mutable {
    detail::RunTask(name, [&] {
      if constexpr (std::is_invocable_v<Fn&, std::stop_token>) {
        fn(std::move(stop));
      } else {
        fn();
      }
    });
  });
  return task;
}

}  // namespace base
