#include "shared/panicprotection/panicprotection.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "shared/panicprotection/guarded_tasks.h"
#include "shared/panicprotection/tests/recording_reporter.h"

namespace panicprotection {

// Outside the unnamed namespace: exported, so stack traces can name it.
base::Task StartedFromHere(std::atomic<bool>& done);  // no earlier declaration otherwise
[[gnu::noinline]] base::Task StartedFromHere(std::atomic<bool>& done) {
  return CallWithPanicProtectionInNewTaskWithFlags(
      [&done] {
        struct Done {
          std::atomic<bool>& d;
          ~Done() { d = true; }  // work arranged to run on its way out still runs
        } mark{done};
        throw std::runtime_error("in task");
      },
      "listener", false, Flags{{"isDeviceConnectionPanicv2", "true"}, {"device", "305419896"}});
}

void GuardedFromHere();
[[gnu::noinline]] void GuardedFromHere() {
  CallWithPanicProtection([] { throw std::out_of_range("index 3 out of range [0:2]"); }, "frames", false);
}

namespace panicprotection_test {

using namespace std::chrono_literals;

class PanicProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter_ = std::make_shared<RecordingReporter>();
    SetReportHook(reporter_);
    SetReraiseDelay(50ms);
    NewLog();
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("test");
    SetReportHook(nullptr);
  }
  void NewLog() {
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test", base::LogLevel::kFinest, log_);
  }
  std::vector<base::LogRecord> Lines() {
    base::DefaultLogger().Flush();
    return log_->Records();
  }

  std::shared_ptr<RecordingReporter> reporter_;
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(PanicProtectionTest, NormalWorkLogsAndReportsNothing) {
  int runs = 0;
  CallWithPanicProtection([&] { ++runs; }, "quiet", true);
  EXPECT_TRUE(CallWithPanicProtectionReturnErrorOnPanic([&] { ++runs; }, "quiet", false));
  auto own = CallWithPanicProtectionReturnErrorOnPanic([]() -> base::Status { return base::Fail("own error"); },
                                                       "quiet", false);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().Text(), "own error");
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(reporter_->Reports().empty());
}

struct ValueCase {
  const char* what;
  std::function<void()> raise;
  std::string shown;       // the value as the messages print it
  std::string reportText;  // the report error's text
};

TEST_F(PanicProtectionTest, FailureIsLoggedAndReportedByValueKind) {
  const ValueCase cases[] = {
      {"exception", [] { throw std::runtime_error("index out of range"); }, "index out of range", "index out of range"},
      {"text", [] { throw std::string("explicit panic"); }, "explicit panic", "explicit panic"},
      {"C text", [] { throw "raw text"; }, "raw text", "raw text"},
      {"number", [] { throw 42; }, "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewLog();
    const size_t before = reporter_->Reports().size();
    auto st = CallWithPanicProtectionReturnErrorOnPanic(c.raise, "job", false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Run-time panic in job: " + c.shown);

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, base::LogLevel::kInfo);
    EXPECT_EQ(lines[0].message, "CallWithPanicProtection panic recovery: " + c.shown);
    EXPECT_EQ(lines[1].level, base::LogLevel::kCritical);
    EXPECT_TRUE(lines[1].message.starts_with("Run-time panic in job: " + c.shown + "\r\nStack trace:\r\n\t"))
        << lines[1].message;
    EXPECT_TRUE(lines[1].message.ends_with("\r\n"));

    auto reports = reporter_->Reports();
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().message, c.reportText);
    EXPECT_EQ(reports.back().err.Text(), c.reportText);
    EXPECT_FALSE(reports.back().flags.has_value());
  }
}

TEST_F(PanicProtectionTest, ThrownErrorIsReportedAsItself) {
  const base::Error sentinel = base::Error::New("device gone");
  CallWithPanicProtection([&] { throw sentinel; }, "dev", false);
  auto reports = reporter_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].err.Is(sentinel));
  EXPECT_EQ(reports[0].message, "device gone");
}

TEST_F(PanicProtectionTest, NewTaskFailureEndsOnlyTheTaskAndShowsTheStarter) {
  std::atomic<bool> done{false};
  base::Task task = StartedFromHere(done);
  task.Join();
  EXPECT_TRUE(done);
  auto reports = reporter_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].flags.has_value());
  EXPECT_EQ(reports[0].flags->at("device"), "305419896");
  EXPECT_EQ(reports[0].flags->at("isDeviceConnectionPanicv2"), "true");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].message.starts_with("Run-time panic in listener: in task\r\n"));
  // The parent stack, taken on the starting task, names the function that started the task.
  EXPECT_NE(lines[1].message.find("StartedFromHere"), std::string::npos) << lines[1].message;
}

TEST_F(PanicProtectionTest, TraceStartsAtTheGuardAndShowsItsCaller) {
  GuardedFromHere();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string& text = lines[1].message;
  const std::string head = "Run-time panic in frames: index 3 out of range [0:2]\r\nStack trace:\r\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The marker lines standing for the unwound frames are skipped; the window begins with the
  // innermost live frame and reaches the function that called the guard.
  EXPECT_EQ(text.find("panic("), std::string::npos);
  EXPECT_TRUE(text.substr(head.size()).starts_with("\t  #0 ")) << text;
  EXPECT_NE(text.find("GuardedFromHere"), std::string::npos) << text;
}

TEST_F(PanicProtectionTest, ReraiseOnCallingTaskRethrowsTheSameFailureAfterTheDelay) {
  auto start = std::chrono::steady_clock::now();
  const std::runtime_error* seen = nullptr;
  try {
    CallWithPanicProtection([] { throw std::runtime_error("config unable to init: no path"); }, "main", true);
    FAIL() << "not raised again";
  } catch (const std::runtime_error& e) {
    seen = &e;
    EXPECT_STREQ(e.what(), "config unable to init: no path");
  }
  EXPECT_NE(seen, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(reporter_->Reports().size(), 1u);
}

TEST_F(PanicProtectionTest, NestedReraiseIsReportedTwiceAndStopsAtTheOuterGuard) {
  auto start = std::chrono::steady_clock::now();
  auto st = CallWithPanicProtectionReturnErrorOnPanic(
      [] { CallWithPanicProtection([] { throw std::string("connector init"); }, "inner", true); }, "outer", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Run-time panic in outer: connector init");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  auto reports = reporter_->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].message, "connector init");
  EXPECT_EQ(reports[1].message, "connector init");
}

TEST_F(PanicProtectionTest, TaskPanicHandlerGuardsPlainTasks) {
  InstallTaskPanicHandler();
  {
    base::Task t = base::StartTask("plain worker", [] { throw std::logic_error("failed type check"); });
  }
  base::SetPanicHandler({});
  auto reports = reporter_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "failed type check");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message.substr(0, lines[1].message.find('\r')), "Run-time panic in plain worker: failed type check");
}

TEST(PanicProtectionDeathTest, ReraiseInNewTaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReraiseDelay(10ms);
        InstallTaskPanicHandler();
        base::Task t = CallWithPanicProtectionInNewTask([] { throw std::runtime_error("fatal in task"); },
                                                        "server", true);
        t.Join();
        std::exit(0);  // not reached
      },
      ::testing::KilledBySignal(SIGABRT), "panic: fatal in task");
}

TEST(PanicProtectionDeathTest, ReraiseOnTheMainTaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReraiseDelay(10ms);
        try {
          CallWithPanicProtection([] { throw std::runtime_error("start-up failed"); }, "main", true);
        } catch (...) {
          std::terminate();  // as leaving main with it would
        }
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "start-up failed");
}

// A start-up's failure comes back to its caller after the guard's wait, instead of ending the
// process through std::terminate.
TEST(StartupGuardTest, AStartUpFailureComesBackAsItsText) {
  SetReraiseDelay(10ms);
  EXPECT_EQ(CallStartupWithPanicProtection([] {}, "main"), std::nullopt);
  auto failed = CallStartupWithPanicProtection([] { throw std::runtime_error("the database x is damaged"); }, "main");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "the database x is damaged");
  // An inner guard's re-raise is the same failure, once.
  failed = CallStartupWithPanicProtection(
      [] { CallWithPanicProtection([] { throw std::runtime_error("inner"); }, "inner", true); }, "main");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "inner");
}

// A start-up that ends the process itself takes its failures where they stand: the work's locals
// (which its tasks may still use) are not unwound before the end, which gets the failure's text
// after both guards have logged it. A failure thrown past every guard still reaches the end.
TEST(StartupGuardDeathTest, FailuresEndTheStartUpWithoutUnwindingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* want;  // what standard error shows, in order
  } cases[] = {
      {"inner guard", [] { CallWithPanicProtection([] { throw std::runtime_error("no devices"); }, "inner", true); },
       "Run-time panic in inner: no devices.*Run-time panic in main: no devices.*end: no devices\n$"},
      {"raised step", [] { RaiseStartupFailure(std::runtime_error("no user")); },
       "Run-time panic in main: no user.*end: no user\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          SetReraiseDelay(10ms);
          base::DefaultLogger().AddFilter("stderr", base::LogLevel::kCritical,
                                          std::make_shared<base::ConsoleLogWriter>(2));
          struct Local {
            ~Local() { std::fprintf(stderr, "unwound\n"); }
          };
          RunStartupWithPanicProtection(
              [&] {
                Local inUse;
                c.raise();
              },
              "main",
              [](const std::string& failure) {
                base::DefaultLogger().Flush();
                std::fprintf(stderr, "end: %s\n", failure.c_str());
                std::_Exit(3);
              });
          std::_Exit(0);  // not reached
        },
        ::testing::ExitedWithCode(3),
        ::testing::AllOf(::testing::ContainsRegex(c.want), ::testing::Not(::testing::HasSubstr("unwound"))))
        << c.name;
  }
  // Thrown past every guard: unwound, logged and ended all the same.
  EXPECT_EXIT(
      {
        SetReraiseDelay(10ms);
        RunStartupWithPanicProtection([] { throw std::runtime_error("bad flag"); }, "main",
                                      [](const std::string& failure) {
                                        std::fprintf(stderr, "end: %s\n", failure.c_str());
                                        std::_Exit(3);
                                      });
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "end: bad flag");
  // Outside such a start-up, a raised step is thrown as any failure is.
  EXPECT_THROW(RaiseStartupFailure(std::runtime_error("thrown")), std::runtime_error);
}

StackLines Numbered(int n) {
  StackLines v;
  for (int i = 0; i < n; ++i) v.push_back("f" + std::to_string(i));
  return v;
}

TEST(StackWindowTest, Rules) {
  // No panic line: from line 5, depth lines, then the last 3.
  EXPECT_EQ(StackWindow(Numbered(30), 4, true), (StackLines{"f5", "f6", "f7", "f8", "f27", "f28", "f29"}));
  // At most 3 lines left out: everything from the start is printed.
  EXPECT_EQ(StackWindow(Numbered(12), 4, true), (StackLines{"f5", "f6", "f7", "f8", "f9", "f10", "f11"}));
  EXPECT_EQ(StackWindow(Numbered(13), 4, true), (StackLines{"f5", "f6", "f7", "f8", "f10", "f11", "f12"}));
  // Nothing after the start.
  EXPECT_TRUE(StackWindow(Numbered(5), 4, true).empty());

  // A "panic(" line moves the start two lines past it; without skip-to-panic it is ignored.
  StackLines withPanic = Numbered(30);
  withPanic[8] = "panic({0x1, 0x2})";
  EXPECT_EQ(StackWindow(withPanic, 2, true), (StackLines{"f10", "f11", "f27", "f28", "f29"}));
  EXPECT_EQ(StackWindow(withPanic, 2, false), (StackLines{"f5", "f6", "f27", "f28", "f29"}));
  // Too close to the end to skip past it: start at the panic line itself.
  StackLines late = Numbered(8);
  late[6] = "panic(x)";
  EXPECT_EQ(StackWindow(late, 2, true), (StackLines{"panic(x)", "f7"}));
  // Shorter than 6 characters never counts.
  StackLines shortLine = Numbered(30);
  shortLine[1] = "panic";
  EXPECT_EQ(StackWindow(shortLine, 1, true).front(), "f5");

  // Our own frames widen the window instead of counting.
  StackLines own = Numbered(30);
  own[6] = "  #6 prog(panicprotection::detail::Guard()+0x10)";
  own[7] = "  #7 prog(panicprotection::CallWithPanicProtection()+0x10)";
  EXPECT_EQ(StackWindow(own, 3, false), (StackLines{"f5", own[6], own[7], "f8", "f9", "f27", "f28", "f29"}));
}

TEST_F(PanicProtectionTest, LogStackLevels) {
  LogStackWithParentStack(3, 1, "swallowed error", false, {"parent-a", "parent-b"});
  LogStackWithParentStack(3, 7, "never", false, {});
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::LogLevel::kError);
  EXPECT_TRUE(lines[0].message.starts_with("swallowed error\r\nStack trace:\r\n"));
  // The parent's last lines form the tail.
  EXPECT_TRUE(lines[0].message.ends_with("\tparent-b\r\n")) << lines[0].message;
}

}  // namespace panicprotection_test
}  // namespace panicprotection

namespace panicprotection {
namespace panicprotection_test {

// A failure in one guarded task is logged under its label and ends only that task; the set's
// destruction waits for a task still running.
TEST(GuardedTasksTest, FailuresAreContainedAndDestructionWaits) {
  auto reporter = std::make_shared<RecordingReporter>();
  SetReportHook(reporter);
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("guarded", base::LogLevel::kFinest, log);
  std::atomic<bool> finished{false};
  {
    GuardedTasks tasks;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    tasks.Start("config hook", [] { throw std::runtime_error("callback failed"); });
    tasks.Start("slow hook", [gate, &finished] {
      gate.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still running when the set goes
      finished = true;
    });
    release.set_value();
  }
  EXPECT_TRUE(finished) << "the set's destruction waited for the running task";
  auto reports = reporter->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "callback failed");
  base::DefaultLogger().Flush();
  bool logged = false;
  for (const auto& r : log->Records()) logged |= r.message.starts_with("Run-time panic in config hook: callback failed");
  EXPECT_TRUE(logged);
  base::DefaultLogger().RemoveFilter("guarded");
  SetReportHook(nullptr);
}

}  // namespace panicprotection_test
}  // namespace panicprotection
