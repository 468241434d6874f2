// Tasks: ownership and stop, thread names, the panic handler hook and the default handler.
#include "lib/base/task.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "lib/base/channel.h"

namespace base {
namespace task_test {

using ::testing::HasSubstr;
using ::testing::Not;

// Restores the default handler however a test ends.
class PanicHandlerScope {
 public:
  explicit PanicHandlerScope(PanicHandler h) : previous_(SetPanicHandler(std::move(h))) {}
  ~PanicHandlerScope() { SetPanicHandler(std::move(previous_)); }

 private:
  PanicHandler previous_;
};

std::string ThreadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

TEST(TaskTest, DestructorStopsAndJoins) {
  std::atomic<bool> sawStop{false};
  {
    Task t = StartTask("looper", [&](std::stop_token stop) {
      Channel<int> never;
      (void)never.Receive(stop);  // blocks until the owner lets go
      sawStop = stop.stop_requested();
    });
    EXPECT_TRUE(t.Joinable());
    EXPECT_EQ(t.Name(), "looper");
  }
  EXPECT_TRUE(sawStop.load());
}

TEST(TaskTest, MoveKeepsOneOwnerAndAssignmentJoinsTheOld) {
  std::atomic<int> finished{0};
  auto body = [&](std::stop_token stop) {
    Channel<int> never;
    (void)never.Receive(stop);
    finished++;
  };
  Task a = StartTask("a", body);
  Task b = std::move(a);
  EXPECT_FALSE(a.Joinable());
  EXPECT_TRUE(b.Joinable());
  b = StartTask("c", body);  // stops and joins "a" before taking "c"
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(b.Name(), "c");
  b.RequestStop();
  b.Join();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(b.Joinable());
  b.Join();  // harmless once joined
}

TEST(TaskTest, ThreadIsNamedAndTruncatedTo15Bytes) {
  std::string shortName, longName;
  StartTask("short", [&] { shortName = ThreadName(); }).Join();
  StartTask("a-very-long-task-name", [&] { longName = ThreadName(); }).Join();
  EXPECT_EQ(shortName, "short");
  EXPECT_EQ(longName, "a-very-long-tas");
}

TEST(TaskTest, EscapingExceptionReachesPanicHandlerWithName) {
  std::string name, text, trace;
  int calls = 0;
  PanicHandlerScope scope([&](std::string_view taskName, std::exception_ptr e, const std::string& st) {
    calls++;
    name = taskName;
    text = DescribeException(e);
    trace = st;
  });
  StartTask("worker-7", [] { throw std::runtime_error("disk on fire"); }).Join();
  StartTask("worker-8", [] { throw Error::New("typed failure"); }).Join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(name, "worker-8");
  EXPECT_EQ(text, "typed failure");
  EXPECT_THAT(trace, HasSubstr("#1 "));  // the frames of the task's entry, where it was caught
}

TEST(TaskTest, DescribeExceptionTexts) {
  EXPECT_EQ(DescribeException(std::make_exception_ptr(std::logic_error("x"))), "x");
  EXPECT_EQ(DescribeException(std::make_exception_ptr(std::string("s"))), "s");
  EXPECT_EQ(DescribeException(std::make_exception_ptr(42)), "unknown exception");
  EXPECT_EQ(DescribeException(nullptr), "no exception");
}

// A formatter that records the stack it is called on: fmt's exported C++ functions sit on that
// stack, so mangled names are present even in an executable linked without -rdynamic.
struct TraceHere {};
std::string capturedTrace;

}  // namespace task_test
}  // namespace base

template <>
struct fmt::formatter<base::task_test::TraceHere> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(base::task_test::TraceHere, fmt::format_context& ctx) const {
    base::task_test::capturedTrace = base::CurrentStackTrace();
    return ctx.out();
  }
};

// Records the stack from a function of the test program itself, with external linkage (names in
// an anonymous namespace never reach the dynamic symbol table): it is named only when the program
// exports its symbols.
namespace base::trace_probe {
void CaptureTrace(std::string& out);
[[gnu::noinline]] void CaptureTrace(std::string& out) {
  out = CurrentStackTrace();
  asm volatile("" ::: "memory");  // no tail call: keep this frame on the stack
}
}  // namespace base::trace_probe

namespace base {
namespace task_test {

TEST(TaskTest, StackTraceIsDemangled) {
  (void)fmt::format("{}", TraceHere{});
  EXPECT_THAT(capturedTrace, HasSubstr("#0 "));
  EXPECT_THAT(capturedTrace, HasSubstr("(fmt::"));
  EXPECT_THAT(capturedTrace, Not(HasSubstr("(_ZN3fmt")));
}

TEST(TaskTest, StackTraceNamesFunctionsOfTheProgram) {
  std::string trace;
  trace_probe::CaptureTrace(trace);
  EXPECT_THAT(trace, HasSubstr("#0 "));
  EXPECT_THAT(trace, HasSubstr("(base::trace_probe::CaptureTrace(std::"));
}

TEST(TaskDeathTest, DefaultHandlerPrintsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(StartTask("doomed", [] { throw std::runtime_error("unhandled oops"); }).Join(),
               "panic in task \"doomed\": unhandled oops");
}

}  // namespace task_test
}  // namespace base
