// Tasks, the panic handler hook and stack traces.
#include "lib/base/task.h"
#include "lib/base/stack_frames.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/base/error.h"

namespace base {

namespace {

// A function-local static is built on first use, so a handler can be installed even while other
// files' statics are still being initialised.
std::mutex& HandlerMutex() {
  static std::mutex mu;
  return mu;
}

PanicHandler& InstalledHandler() {  // guarded by HandlerMutex()
  // Empty until a handler is installed; ReportPanic takes empty to mean the default one.
  static PanicHandler handler;
  return handler;
}

[[noreturn]] void DefaultPanicHandler(std::string_view taskName, std::exception_ptr error,
                                      const std::string& stackTrace) {
  const std::string text = DescribeException(error);
  std::fprintf(stderr, "panic in task \"%.*s\": %s\n%s", static_cast<int>(taskName.size()), taskName.data(),
               text.c_str(), stackTrace.c_str());
  // abort() need not flush stdio streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// "module(mangled+0x1f) [0x...]" with the mangled name demangled, when there is one.
std::string Demangle(const char* frame) {
  std::string line(frame);
  const size_t open = line.find('(');
  // The search starts at the parenthesis, so a '+' in the module's path is not taken for the
  // offset. "app(_Z3foov+0x1f)" gives "app(foo()+0x1f)"; "app(+0x1f)" has no name and comes back
  // unchanged, as does a name that does not demangle, such as main.
  const size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}

}  // namespace

PanicHandler SetPanicHandler(PanicHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  // Taking the old handler and storing the new one happen under one lock, so of two concurrent
  // callers each gets back exactly the handler it replaced.
  PanicHandler previous = std::move(InstalledHandler());
  InstalledHandler() = std::move(handler);
  return previous;
}

void ReportPanic(std::string_view taskName, std::exception_ptr error, const std::string& stackTrace) {
  PanicHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    // The handler is copied and then called without the lock, so it may call SetPanicHandler
    // itself without deadlocking.
    handler = InstalledHandler();
  }
  if (!handler) DefaultPanicHandler(taskName, error, stackTrace);
  try {
    handler(taskName, error, stackTrace);
  } catch (...) {
    // A handler that fails itself leaves nothing sound to fall back on.
    DefaultPanicHandler(taskName, std::current_exception(), stackTrace);
  }
}

std::string DescribeException(std::exception_ptr error) {
  if (!error) return "no exception";
  try {
    // Rethrowing is how the type behind an exception_ptr is found: the catch clauses below sort it
    // out, and the text is copied into the result before the exception can go away.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const Error& e) {
    return e.Text();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "null string";
  } catch (...) {
    return "unknown exception";
  }
}

// Not inlined, so that the frames to leave out are always the same ones.
__attribute__((noinline)) std::vector<void*> CurrentStackFrames(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  // With skip 0 and 10 frames captured, frames 1 to 9 are returned. A negative skip counts as 0,
  // and on a stack deeper than kMaxFrames the outermost frames are lost.
  const int first = 1 + (skip > 0 ? skip : 0);  // frame 0 is this function
  if (first >= n) return {};
  return std::vector<void*>(frames + first, frames + n);
}

std::string FormatStackFrames(const std::vector<void*>& frames) {
  const int n = static_cast<int>(frames.size());
  if (n == 0) return {};
  // backtrace_symbols returns one malloc'ed block holding both the pointers and the strings, so
  // only the array is freed. It is null when memory runs out, and each frame then prints as "?".
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames.data(), n), std::free);
  std::string out;
  for (int i = 0; i < n; i++) {
    out += "  #";
    out += std::to_string(i);
    out += ' ';
    out += symbols ? Demangle(symbols.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

// The result matches `frames` index by index: a frame that cannot be resolved still gets an entry.
std::vector<StackFrameLocation> LocateStackFrames(const std::vector<void*>& frames) {
  const int n = static_cast<int>(frames.size());
  std::vector<StackFrameLocation> out;
  if (n == 0) return out;
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames.data(), n), std::free);
  for (int i = 0; i < n; i++) {
    StackFrameLocation where;
    where.function = symbols ? Demangle(symbols.get()[i]) : std::string("?");
    // Cuts the trailing absolute address: "app(foo()+0x1f) [0x5010]" becomes "app(foo()+0x1f)".
    if (const size_t bracket = where.function.rfind(" ["); bracket != std::string::npos) where.function.resize(bracket);
    Dl_info info{};
    // The offset is relative to where the module is loaded: address 0x5010 in a module based at
    // 0x4000 gives 0x1010.
    if (dladdr(frames[static_cast<size_t>(i)], &info) != 0 && info.dli_fbase != nullptr) {
      where.offset = static_cast<long>(static_cast<const char*>(frames[static_cast<size_t>(i)]) -
                                       static_cast<const char*>(info.dli_fbase));
    }
    out.push_back(std::move(where));
  }
  return out;
}

__attribute__((noinline)) std::string CurrentStackTrace(int skip) {
  // The extra 1 drops this function's own frame on top of the one CurrentStackFrames drops, which
  // is why this one must not be inlined either.
  return FormatStackFrames(CurrentStackFrames(1 + (skip > 0 ? skip : 0)));
}

void SetCurrentThreadName(std::string_view name) {
  char buf[16];
  // Linux rejects a longer name outright instead of shortening it, so a 20-byte name is cut to 15
  // bytes plus the terminator.
  const size_t len = name.size() < sizeof(buf) - 1 ? name.size() : sizeof(buf) - 1;
  name.copy(buf, len);
  buf[len] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // Stop is requested before joining: a function that runs until its token fires would otherwise
    // never return.
    RequestStop();
    Join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() {
  RequestStop();
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // The task dropped its own handle: it cannot wait for itself, and it is still running, so
    // letting the thread go is the only way out (it ends when its function returns).
    thread_.detach();
    return;
  }
  Join();
}

void Task::Join() {
  // Also covers a second call, since a joined thread is no longer joinable.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

namespace detail {

// Being noexcept, it lets nothing out of the thread: an exception escaping the catch block would
// terminate the process.
void RunTask(const std::string& name, const std::function<void()>& body) noexcept {
  SetCurrentThreadName(name);
  try {
    body();
  } catch (...) {
    ReportPanic(name, std::current_exception(), CurrentStackTrace());
  }
}

}  // namespace detail

}  // namespace base
