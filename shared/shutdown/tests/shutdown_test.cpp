#include "shared/shutdown/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "shared/executils/executils.h"

namespace shutdown {
namespace shutdown_test {

using namespace std::chrono_literals;

// Collects the stack's log lines and the calls of its exit function.
class ShutdownStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test", base::LogLevel::kFinest, log_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("test"); }

  StackConfig Config(Duration global = 10s, Duration perCallback = 5s) {
    return StackConfig{.exit = [this](int status) { exits_.push_back(status); },
                       .globalTimeout = global,
                       .callbackTimeout = perCallback,
                       .title = "Test",
                       .clock = &clock_};
  }
  // Messages of the stack (those that begin with its title), in order.
  std::vector<std::string> StackLines() {
    base::DefaultLogger().Flush();
    std::vector<std::string> out;
    for (const auto& r : log_->Records()) {
      if (r.message.starts_with("Test ")) out.push_back(r.message);
    }
    return out;
  }
  bool Logged(const std::string& line) {
    auto lines = StackLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  base::FakeClock clock_;
  std::shared_ptr<base::RecordingLogWriter> log_;
  std::vector<int> exits_;  // written by the kill timer's task, read after it is stopped
};

TEST(ExitFailedStartDeathTest, OneLineNamingTheProgramThenStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitFailedStart("glimSync", "opening database /x/database.db: file is not a database"),
              ::testing::ExitedWithCode(1), "^glimSync: opening database /x/database.db: file is not a database\n$");
}

TEST_F(ShutdownStackTest, CallbacksRunLastPushedFirstWithTheirLogLines) {
  std::vector<std::string> ran;
  std::mutex mu;
  auto stack = NewStackWithConfig(Config());
  for (const char* name : {"A", "B", "C"}) {
    stack->Push(name, [&, name] {
      std::lock_guard lock(mu);
      ran.push_back(name);
    });
  }
  stack->Shutdown("signal");
  stack->WaitFinished();
  EXPECT_EQ(ran, (std::vector<std::string>{"C", "B", "A"}));
  ASSERT_TRUE(clock_.WaitForWaiters(1));  // the kill timer has logged and gone to sleep

  const std::vector<std::string> want = {
      "Test shutting down: signal",
      "Test performing shutdown",
      "Test waiting for 10s before exiting",
      "Test calling shutdown handler: C",
      "Test shutdown handler C completed",
      "Test calling shutdown handler: B",
      "Test shutdown handler B completed",
      "Test calling shutdown handler: A",
      "Test shutdown handler A completed",
      "Test all shutdown handlers called",
  };
  auto lines = StackLines();
  // The kill timer logs from its own task: only its place after "performing shutdown" is fixed.
  auto timer = std::find(lines.begin(), lines.end(), "Test waiting for 10s before exiting");
  ASSERT_NE(timer, lines.end());
  EXPECT_GT(timer - lines.begin(), 1);
  std::vector<std::string> rest = lines;
  rest.erase(rest.begin() + (timer - lines.begin()));
  std::vector<std::string> wantRest = want;
  wantRest.erase(wantRest.begin() + 2);
  EXPECT_EQ(rest, wantRest);
  stack.reset();
  EXPECT_TRUE(exits_.empty());
}

// A log set-up that keeps the stack's lines out of DEBUG can tell them apart by their source:
// every line of a run, the kill timer's included, and nothing that merely mentions the title.
TEST_F(ShutdownStackTest, TheStacksOwnLinesAreRecognisedByTheirSource) {
  auto stack = NewStackWithConfig(Config());
  stack->Push("A", [] { base::LogDebug("Test calling shutdown handler: forged"); });
  stack->Shutdown("signal");
  stack->WaitFinished();
  ASSERT_TRUE(clock_.WaitForWaiters(1));  // the kill timer has logged
  base::DefaultLogger().Flush();
  std::vector<std::string> recognised, other;
  for (const auto& r : log_->Records()) {
    if (!r.message.starts_with("Test ")) continue;
    (IsStackLine(r) ? recognised : other).push_back(r.message);
  }
  std::sort(recognised.begin(), recognised.end());
  EXPECT_EQ(recognised, (std::vector<std::string>{
                            "Test all shutdown handlers called", "Test calling shutdown handler: A",
                            "Test performing shutdown", "Test shutdown handler A completed",
                            "Test shutting down: signal", "Test waiting for 10s before exiting"}));
  EXPECT_EQ(other, std::vector<std::string>{"Test calling shutdown handler: forged"});
  stack.reset();
}

TEST_F(ShutdownStackTest, EmptyStackFinishesAtOnceButTheKillTimerStillRuns) {
  auto stack = NewStackWithConfig(Config(10s));
  stack->Shutdown("main fn finished");
  stack->WaitFinished();
  EXPECT_TRUE(Logged("Test performing shutdown"));
  EXPECT_TRUE(Logged("Test all shutdown handlers called"));
  ASSERT_TRUE(clock_.WaitForWaiters(1));  // the kill timer
  clock_.Advance(10s);
  for (int i = 0; i < 200 && !Logged("Test timeout of 10s reached, exiting"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(Logged("Test timeout of 10s reached, exiting"));
  stack.reset();
  // Even after a complete run, a process still alive at the global limit did not end cleanly.
  EXPECT_EQ(exits_, std::vector<int>{kTimedOutExitStatus});
}

TEST_F(ShutdownStackTest, LaterRequestsOnlyLog) {
  std::atomic<int> runs{0};
  auto stack = NewStackWithConfig(Config());
  stack->Push("once", [&] {
    ++runs;
    stack->Shutdown("from inside a callback");
  });
  stack->Shutdown("x");
  stack->Shutdown("y");
  stack->WaitFinished();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Logged("Test shutting down: x"));
  EXPECT_TRUE(Logged("Test shutting down: y"));
  EXPECT_TRUE(Logged("Test shutting down: from inside a callback"));
  auto lines = StackLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Test performing shutdown"), 1);
}

TEST_F(ShutdownStackTest, OverrunIsAbandonedAfterExactlyItsOwnLimit) {
  std::latch release(1);
  std::atomic<bool> nextRan{false};
  std::atomic<bool> slowEnded{false};
  auto stack = NewStackWithConfig(Config(60s, 5s));
  stack->Push("next", [&] { nextRan = true; });
  stack->PushTimeout("patient", 10s, [&] {
    release.wait();  // held by the test across 7 s of fake time: inside its 10 s
  });
  stack->Push("slow", [&] {
    release.wait();
    slowEnded = true;
  });
  stack->Shutdown("signal");

  ASSERT_TRUE(clock_.WaitForWaiters(2));  // kill timer + the wait for "slow"
  clock_.Advance(5s - 1ns);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Logged("Test shutdown handler slow timed out after 5s"));
  clock_.Advance(1ns);
  ASSERT_TRUE(clock_.WaitForWaiters(2));  // now waiting for "patient"
  EXPECT_TRUE(Logged("Test shutdown handler slow timed out after 5s"));
  EXPECT_FALSE(slowEnded);  // abandoned, not interrupted

  clock_.Advance(7s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Logged("Test shutdown handler patient timed out after 10s"));
  release.count_down();
  stack->WaitFinished();
  EXPECT_TRUE(Logged("Test shutdown handler patient completed"));
  EXPECT_TRUE(nextRan);
  stack.reset();  // waits for the abandoned callback, which the latch has let go
  EXPECT_TRUE(slowEnded);
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ShutdownStackTest, GlobalLimitEndsTheRunInTheMiddle) {
  std::latch release(1);
  auto stack = NewStackWithConfig(Config(1800ms, 5s));
  stack->Push("never reached", [] {});
  stack->Push("hangs", [&] { release.wait(); });
  stack->Shutdown("signal");
  ASSERT_TRUE(clock_.WaitForWaiters(2));
  clock_.Advance(1800ms);
  for (int i = 0; i < 200 && !Logged("Test timeout of 1.8s reached, exiting"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(Logged("Test timeout of 1.8s reached, exiting"));
  EXPECT_FALSE(Logged("Test all shutdown handlers called"));
  release.count_down();
  clock_.Advance(5s);
  stack.reset();
  ASSERT_EQ(exits_.size(), 1u);
  EXPECT_NE(exits_[0], 0);
}

TEST_F(ShutdownStackTest, PushDuringTheRunWaitsForFinishedAndNeverRuns) {
  std::latch inCallback(1);
  std::latch release(1);
  std::atomic<bool> lateRan{false};
  std::atomic<bool> pushReturned{false};
  auto stack = NewStackWithConfig(Config());
  stack->Push("blocking", [&] {
    inCallback.count_down();
    release.wait();
  });
  stack->Shutdown("signal");
  inCallback.wait();
  std::thread pusher([&] {
    stack->Push("late", [&] { lateRan = true; });
    pushReturned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushReturned);
  release.count_down();
  stack->WaitFinished();
  pusher.join();
  EXPECT_TRUE(pushReturned);
  EXPECT_FALSE(lateRan);
}

TEST_F(ShutdownStackTest, FailingCallbackDoesNotHoldUpTheRun) {
  std::atomic<int> panics{0};
  auto previous = base::SetPanicHandler([&](std::string_view, std::exception_ptr, const std::string&) { ++panics; });
  std::atomic<bool> nextRan{false};
  auto stack = NewStackWithConfig(Config());
  stack->Push("next", [&] { nextRan = true; });
  stack->Push("throws", [] { throw std::runtime_error("boom"); });
  stack->Shutdown("signal");
  stack->WaitFinished();  // no fake time passes: the failure did not wait out its limit
  stack.reset();
  base::SetPanicHandler(previous);
  EXPECT_TRUE(nextRan);
  EXPECT_EQ(panics, 1);
  EXPECT_FALSE(Logged("Test shutdown handler throws completed"));
}

// --- the interrupt signal, in a program of its own ---

struct DemoRun {
  std::string out;
  int exitCode = -1;
};

// ThreadSanitizer runs a signal's handler only once the thread it hit is back in instrumented
// code: the demo's main thread waits in a raw futex call, so an interrupt is never handled there.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "interrupts wait for instrumented code under ThreadSanitizer"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// Starts the demo program, waits for "ready", sends it `interrupts` signals `sig` and collects
// its output until it ends.
DemoRun RunDemo(const std::string& mode, int interrupts, int sig = SIGINT) {
  executils::ExecModel exec;
  auto cmd = exec.Command(SHUTDOWN_DEMO, {mode});
  cmd->Stdout = executils::Stream::Pipe;
  cmd->Stderr = executils::Stream::Inherit;
  DemoRun run;
  if (!cmd->Start()) return run;
  char buf[4096];
  ssize_t n;
  bool signalled = false;
  while ((n = read(cmd->StdoutFd(), buf, sizeof buf)) > 0) {
    run.out.append(buf, static_cast<size_t>(n));
    if (!signalled && run.out.find("ready\n") != std::string::npos) {
      signalled = true;
      for (int i = 0; i < interrupts; ++i) {
        (void)cmd->Signal(sig);
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  (void)cmd->Wait();
  run.exitCode = cmd->ExitCode();
  return run;
}

size_t Pos(const std::string& out, const std::string& text) {
  size_t p = out.find(text);
  EXPECT_NE(p, std::string::npos) << "missing: " << text << "\n" << out;
  return p;
}

TEST(ShutdownSignalTest, InterruptOrTerminationRunsTheCallbacksAndExitsCleanly) {
  SKIP_UNDER_THREAD_SANITIZER();
  for (int sig : {SIGINT, SIGTERM}) {
  SCOPED_TRACE(strsignal(sig));
  DemoRun run = RunDemo("clean", 2, sig);  // the second signal is swallowed
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::string& o = run.out;
  EXPECT_EQ(o.find("Demo shutting down: signal"), o.rfind("Demo shutting down: signal"));
  const size_t order[] = {
      Pos(o, "Demo shutting down: signal"),
      Pos(o, "Demo performing shutdown"),
      Pos(o, "Demo calling shutdown handler: devices"),
      Pos(o, "devices shut down"),
      Pos(o, "Demo shutdown handler devices completed"),
      Pos(o, "Demo calling shutdown handler: slow"),
      Pos(o, "Demo shutdown handler slow timed out after 150ms"),
      Pos(o, "Demo calling shutdown handler: sub_apps"),
      Pos(o, "sub_apps stopped"),
      Pos(o, "Demo shutdown handler sub_apps completed"),
      Pos(o, "Demo calling shutdown handler: frontend"),
      Pos(o, "frontend closed"),
      Pos(o, "Demo shutdown handler frontend completed"),
      Pos(o, "Demo all shutdown handlers called"),
      Pos(o, "main fn finished"),
  };
  EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order))) << o;
  EXPECT_NE(o.find("[EROR] Demo shutdown handler slow timed out after 150ms"), std::string::npos);
  EXPECT_EQ(o.find("static destructor ran"), std::string::npos) << o;
  EXPECT_EQ(o.find("timeout of"), std::string::npos);
  }
}

TEST(ShutdownSignalTest, GlobalLimitEndsAHungShutdownWithAFailureStatus) {
  SKIP_UNDER_THREAD_SANITIZER();
  DemoRun run = RunDemo("hang", 1);
  EXPECT_EQ(run.exitCode, kTimedOutExitStatus) << run.out;
  Pos(run.out, "Demo waiting for 600ms before exiting");
  Pos(run.out, "Demo calling shutdown handler: stuck");
  Pos(run.out, "Demo timeout of 600ms reached, exiting");
  EXPECT_EQ(run.out.find("Demo all shutdown handlers called"), std::string::npos);
  EXPECT_EQ(run.out.find("static destructor ran"), std::string::npos) << run.out;
}

}  // namespace shutdown_test
}  // namespace shutdown
