// The guards, the stack window and the task panic handler.
#include "shared/panicprotection/panicprotection.h"

#include "lib/base/stack_frames.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/base/log.h"

namespace panicprotection {

namespace {

constexpr size_t kStackBufferBytes = 100000;
constexpr int kGuardStackDepth = 14;
// Frames of this package say nothing about the failure; the window does not count them.
constexpr std::string_view kOwnFramesMarker = "panicprotection::";

std::mutex& HookMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::shared_ptr<IPanicReporter>& Hook() {
  static auto* hook = new std::shared_ptr<IPanicReporter>();
  return *hook;
}

std::atomic<int64_t> g_reraiseDelayNs{3'000'000'000};

// Failures a guard raised again and no guard has caught since. A task's entry that sees one of
// these knows nothing above the guard caught it, so the process must end.
std::mutex& ReraisedMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::vector<std::exception_ptr>& Reraised() {
  static auto* v = new std::vector<std::exception_ptr>();
  return *v;
}
void MarkReraised(const std::exception_ptr& e) {
  std::lock_guard lock(ReraisedMu());
  Reraised().push_back(e);
}
// Forgets `e`; true when it was a re-raised failure.
bool TakeReraised(const std::exception_ptr& e) {
  std::lock_guard lock(ReraisedMu());
  auto& v = Reraised();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it == e) {
      v.erase(it);
      return true;
    }
  }
  return false;
}

// The error handed to the reporter: a thrown text becomes an error with that text, a thrown
// error is itself, anything else an error with empty text.
base::Error ReportError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const base::Error& err) {
    return err;
  } catch (const std::exception& ex) {
    return base::Error(ex.what());
  } catch (const std::string& s) {
    return base::Error(s);
  } catch (const char* s) {
    return base::Error(s ? s : "");
  } catch (...) {
    return base::Error("");
  }
}

void Report(const std::exception_ptr& e, const Flags* flags, IPanicReporter* reporter) {
  std::shared_ptr<IPanicReporter> hook;
  if (reporter == nullptr) {
    std::lock_guard lock(HookMu());
    hook = Hook();
    reporter = hook.get();
  }
  if (reporter == nullptr) return;
  base::Error err = ReportError(e);
  reporter->CapturePanic(err.Text(), err, flags);
}

StackLines SplitLines(std::string text) {
  if (text.size() > kStackBufferBytes) text.resize(kStackBufferBytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  StackLines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.emplace_back(text, start, nl - start);
    start = nl + 1;
  }
  return lines;
}

void LogLines(int level, std::string_view message, const StackLines& window) {
  base::LogLevel lv;
  switch (level) {
    case 0: lv = base::LogLevel::kCritical; break;
    case 1: lv = base::LogLevel::kError; break;
    case 2: lv = base::LogLevel::kDebug; break;
    case 3: lv = base::LogLevel::kInfo; break;
    default: return;
  }
  std::string lines;
  for (const auto& l : window) {
    lines += '\t';
    lines += l;
    lines += "\r\n";
  }
  base::DefaultLogger().Logf(lv, "%s\r\nStack trace:\r\n%s", message, lines);
}

// The name of the exception being handled (call inside a catch block).
std::string CurrentExceptionType() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (t == nullptr) return "unknown";
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t->name();
  std::free(name);
  return out;
}

// The stack of a caught failure: a "panic(<value>)" line and a line naming the exception's
// type stand where the failure was raised (those frames are unwound by now), followed by the
// live frames, innermost first. Skip-to-panic then starts the window right after them.
StackLines FailureStack(const std::string& value, StackLines frames) {
  StackLines lines{"panic(" + value + ")", "	thrown " + CurrentExceptionType()};
  lines.insert(lines.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
  return lines;
}

// What every guard does with a caught failure, short of raising it again. Call inside the catch
// block (the stack names the exception being handled).
std::string Recover(const std::exception_ptr& e, std::string_view name, StackLines frames,
                    const ParentStack& parent, const Flags* flags, IPanicReporter* reporter = nullptr) {
  const StackLines parentStack = parent.Lines();
  const std::string value = DescribePanicValue(e);
  StackLines current = FailureStack(value, std::move(frames));
  base::LogInfo("CallWithPanicProtection panic recovery: %s", value);
  std::string message = "Run-time panic in " + std::string(name) + ": " + value;
  StackLines lines = current;
  lines.insert(lines.end(), parentStack.begin(), parentStack.end());
  LogLines(0, message, StackWindow(lines, kGuardStackDepth, true));
  Report(e, flags, reporter);
  return message;
}

// The start-up guard running on this task that ends the process itself, while its work runs.
struct StartupGuard {
  std::string name;
  StartupEnd end;
};
thread_local StartupGuard* t_startup = nullptr;

// Logs, reports and ends the process for the start-up guard `g`, on the failing task's stack.
[[noreturn]] void EndStartup(StartupGuard& g, const std::exception_ptr& e) {
  t_startup = nullptr;  // a failure while ending is not handed back here
  try {
    std::rethrow_exception(e);
  } catch (...) {
    // Inside a handler, so that the stack names the exception.
    (void)Recover(e, g.name, CaptureStack(), ParentStack(), nullptr);
  }
  std::this_thread::sleep_for(std::chrono::nanoseconds(g_reraiseDelayNs.load()));
  base::DefaultLogger().Flush(std::chrono::seconds(2));
  g.end(DescribePanicValue(e));
  std::abort();  // `end` returned, which it must not
}

}  // namespace

void SetReportHook(std::shared_ptr<IPanicReporter> reporter) {
  std::lock_guard lock(HookMu());
  Hook() = std::move(reporter);
}

void SetReraiseDelay(std::chrono::nanoseconds delay) { g_reraiseDelayNs.store(delay.count()); }

StackLines CaptureStack() { return SplitLines(base::CurrentStackTrace(1)); }

__attribute__((noinline)) ParentStack ParentStack::Capture(int skip) {
  ParentStack stack;
  stack.frames_ = base::CurrentStackFrames(1 + (skip > 0 ? skip : 0));
  return stack;
}

ParentStack ParentStack::OnThisTask() {
  ParentStack stack;
  stack.onFailure_ = true;
  return stack;
}

StackLines ParentStack::Lines() const { return SplitLines(base::FormatStackFrames(frames_)); }

StackLines StackWindow(const StackLines& lines, int depth, bool skipToPanic) {
  const size_t n = lines.size();
  size_t s = 5;
  if (skipToPanic) {
    for (size_t k = 0; k < n; ++k) {
      if (lines[k].size() >= 6 && lines[k].starts_with("panic(")) {
        s = n >= k + 3 ? k + 2 : k;
        break;
      }
    }
  }
  StackLines out;
  if (s >= n) return out;
  // Widen the window by one for each of our own frames inside it.
  size_t e = s;
  int counted = 0;
  while (e < n && counted < depth) {
    if (lines[e].find(kOwnFramesMarker) == std::string::npos) ++counted;
    ++e;
  }
  if (n > e + 3) {
    out.assign(lines.begin() + static_cast<std::ptrdiff_t>(s), lines.begin() + static_cast<std::ptrdiff_t>(e));
    out.insert(out.end(), lines.end() - 3, lines.end());
  } else {
    out.assign(lines.begin() + static_cast<std::ptrdiff_t>(s), lines.end());
  }
  return out;
}

void LogStackWithParentStack(int depth, int level, std::string_view message, bool skipToPanic,
                             const StackLines& parentStack) {
  if (level < 0 || level > 3) return;
  StackLines lines = CaptureStack();
  lines.insert(lines.end(), parentStack.begin(), parentStack.end());
  LogLines(level, message, StackWindow(lines, depth, skipToPanic));
}

std::string DescribePanicValue(std::exception_ptr value) {
  try {
    std::rethrow_exception(value);
  } catch (const base::Error& e) {
    return e.Text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "<nil>";
  } catch (bool b) {
    return b ? "true" : "false";
  } catch (int v) {
    return std::to_string(v);
  } catch (long v) {
    return std::to_string(v);
  } catch (long long v) {
    return std::to_string(v);
  } catch (unsigned v) {
    return std::to_string(v);
  } catch (unsigned long v) {
    return std::to_string(v);
  } catch (double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  } catch (...) {
    return base::DescribeException(value);
  }
}

namespace detail {

// Kept out of line: a stack taken on the caller's task starts at the frame that called the guard.
__attribute__((noinline)) std::optional<std::string> Guard(const std::function<void()>& work, std::string_view name,
                                                           bool reraise, const ParentStack& parentStack,
                                                           const Flags* flags, IPanicReporter* reporter) {
  try {
    work();
    return std::nullopt;
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    TakeReraised(e);  // an inner guard's re-raise stops here, at an enclosing guard
    // The guard's own frame left out, the caller's stack is what taking it on entry would give.
    const ParentStack taken = parentStack.TakenOnFailure() ? ParentStack::Capture(1) : ParentStack();
    std::string message =
        Recover(e, name, CaptureStack(), parentStack.TakenOnFailure() ? taken : parentStack, flags, reporter);
    if (reraise) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(g_reraiseDelayNs.load()));
      base::DefaultLogger().Flush(std::chrono::seconds(2));
      // Inside a start-up that ends the process itself, the failure goes no further up.
      if (t_startup != nullptr) EndStartup(*t_startup, e);
      MarkReraised(e);
      std::rethrow_exception(e);
    }
    return message;
  }
}

}  // namespace detail

void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise) {
  detail::Guard(work, name, reraise, ParentStack::OnThisTask(), nullptr);
}

std::optional<std::string> CallStartupWithPanicProtection(const std::function<void()>& work, std::string_view name) {
  try {
    detail::Guard(work, name, true, ParentStack::OnThisTask(), nullptr);
    return std::nullopt;
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    TakeReraised(e);
    return DescribePanicValue(e);
  }
}

void RunStartupWithPanicProtection(const std::function<void()>& work, std::string_view name, StartupEnd end) {
  StartupGuard guard{std::string(name), std::move(end)};
  StartupGuard* outer = t_startup;
  t_startup = &guard;
  try {
    work();
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    TakeReraised(e);
    EndStartup(guard, e);
  }
  t_startup = outer;
}

void RaiseStartupFailure(std::exception_ptr failure) {
  if (t_startup != nullptr) EndStartup(*t_startup, failure);
  std::rethrow_exception(failure);
}

void InstallTaskPanicHandler() {
  base::SetPanicHandler([](std::string_view taskName, std::exception_ptr e, const std::string& trace) {
    if (TakeReraised(e)) {
      // A guard raised it again and nothing caught it: the process ends as an unrecovered
      // failure does. The guard has logged and reported it already.
      const std::string value = DescribePanicValue(e);
      base::DefaultLogger().Flush(std::chrono::seconds(2));
      std::fprintf(stderr, "panic: %s\n\ntask %.*s:\n%s", value.c_str(), static_cast<int>(taskName.size()),
                   taskName.data(), trace.c_str());
      std::fflush(stderr);
      std::abort();
    }
    Recover(e, taskName, SplitLines(trace), {}, nullptr);
  });
}

}  // namespace panicprotection
