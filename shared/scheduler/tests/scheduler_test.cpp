/*
 * Drives the scheduler's real tasks with a fake clock, so that periods of hours pass at once. A
 * test schedules a job, waits in real time for the task to run it, advances the clock and then
 * checks the counters and the names of the guarded calls. Where nothing should happen, a short
 * real sleep gives a wrong run the time to show up. The clock and the recorder belong to the
 * fixture and so outlive the scheduler that each test creates.
 */
#include "shared/scheduler/scheduler.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/log.h"

namespace scheduler {
namespace scheduler_test {

using namespace std::chrono_literals;

// The process's guards, recording the name of every guarded call.
class RecordingRecovery : public panicprotection::ICrashRecovery {
 public:
  void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise) override {
    {
      // The name is noted before the work runs, so a job that throws is listed too. The lock is
      // released first, so Names() does not have to wait for a long job.
      std::lock_guard lock(mu_);
      names_.emplace_back(name);
      reraises_ += reraise ? 1 : 0;
    }
    real_.CallWithPanicProtection(work, name, reraise);
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  int Reraises() {
    std::lock_guard lock(mu_);
    return reraises_;
  }

 private:
  panicprotection::CrashRecovery real_;
  std::mutex mu_;
  std::vector<std::string> names_;
  int reraises_ = 0;
};

// Waits (in real time) until `pred` holds.
template <class P>
bool Eventually(P pred) {
  // Allows at least two seconds, 1000 pauses of 2 ms, but returns as soon as the condition holds.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failing jobs log their panics; keep them out of the test output.
    base::DefaultLogger().AddFilter("stdout", base::LogLevel::kCritical, std::make_shared<base::RecordingLogWriter>());
  }
  void TearDown() override {
    base::DefaultLogger().AddFilter("stdout", base::LogLevel::kTrace, std::make_shared<base::ConsoleLogWriter>(1));
  }

  base::FakeClock fake_;
  RecordingRecovery recovery_;
};

TEST_F(SchedulerTest, InvalidDurationsScheduleNothing) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  std::atomic<int> runs{0};
  auto every = s.ScheduleEvery([&] { ++runs; }, "soon");
  ASSERT_FALSE(every);
  EXPECT_EQ(every.error().Text(), "time: invalid duration \"soon\"");
  // The duration format has no unit for days, and the "1" below has no unit at all.
  EXPECT_FALSE(s.ScheduleAfter([&] { ++runs; }, "1d"));
  auto ticking = s.ScheduleEveryWithCancelCtx([&] { ++runs; }, "1", 1s);
  ASSERT_FALSE(ticking.has_value());
  // Accuracy must be strictly below the period, so the equal pair of 1s and 1s is refused.
  auto accuracy = s.ScheduleEveryWithCancelAndShutdownCb([&] { ++runs; }, "1s", 1s, [] {});
  ASSERT_FALSE(accuracy.has_value());
  EXPECT_EQ(accuracy.error().Text(), "accuracy must be less than duration");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(recovery_.Names().empty());
}

TEST_F(SchedulerTest, EveryRunsAtOnceThenAPeriodAfterEachRunAndSurvivesFailures) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  std::atomic<int> runs{0};
  ASSERT_TRUE(s.ScheduleEvery(
      [&] {
        if (++runs == 2) throw std::runtime_error("job failed");
      },
      "24h"));
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  // The task must be asleep on the fake clock before time moves; if it began its wait after the
  // advance, it would count its 24 hours from the later time.
  ASSERT_TRUE(fake_.WaitForWaiters(1));
  // One nanosecond short of the period must not start a run; the single nanosecond added below
  // must.
  fake_.Advance(24h - 1ns);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
  fake_.Advance(1ns);
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));  // this run fails
  ASSERT_TRUE(fake_.WaitForWaiters(1));
  fake_.Advance(24h);
  ASSERT_TRUE(Eventually([&] { return runs == 3; }));  // the schedule goes on
  EXPECT_EQ(recovery_.Names(), (std::vector<std::string>{"Schedule Every", "Schedule Every", "Schedule Every"}));
  EXPECT_EQ(recovery_.Reraises(), 0);
}

TEST_F(SchedulerTest, AfterRunsOnceAfterTheDelay) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  std::atomic<int> runs{0};
  ASSERT_TRUE(s.ScheduleAfter([&] { ++runs; }, "1m"));
  ASSERT_TRUE(fake_.WaitForWaiters(1));
  fake_.Advance(59s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 0);
  fake_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  fake_.Advance(10min);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(recovery_.Names(), std::vector<std::string>{"Schedule After"});
}

TEST_F(SchedulerTest, CancelStopsTheJobAndRunsTheShutdownCallbackOnce) {
  // 1765800000 is a multiple of 60, so the clock starts on a whole minute and the sixty steps
  // below end exactly on the next one.
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1765800000));
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, start));
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  auto cancel = s.ScheduleEveryWithCancelAndShutdownCb([&] { ++runs; }, "1m", 1s, [&] { ++stops; });
  ASSERT_TRUE(cancel.has_value()) << cancel.error().Text();
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));  // at once, before the first tick
  // Time moves in steps of the ticker's accuracy, with a real pause after each so that the
  // ticker's side can keep up.
  for (int i = 0; i < 60; ++i) {
    fake_.Advance(1s);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));  // on the whole minute
  (*cancel)();
  (*cancel)();  // again: nothing
  ASSERT_TRUE(Eventually([&] { return stops == 1; }));
  for (int i = 0; i < 120; ++i) fake_.Advance(1s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(recovery_.Names(),
            (std::vector<std::string>{"ScheduleEveryWithCancelAndShutdownCb", "ScheduleEveryWithCancelAndShutdownCb",
                                      "ScheduleEveryWithCancelAndShutdownCb: shutdownCb"}));
}

TEST_F(SchedulerTest, CancelCtxVariantUsesItsOwnName) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  std::atomic<int> runs{0};
  auto cancel = s.ScheduleEveryWithCancelCtx([&] { ++runs; }, "4h", 1min);
  ASSERT_TRUE(cancel.has_value());
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  (*cancel)();
  std::this_thread::sleep_for(20ms);
  // One run and nothing else: this variant passes no stop callback, so no guarded call is recorded
  // for one.
  EXPECT_EQ(recovery_.Names(), std::vector<std::string>{"ScheduleEveryWithCancelCtx"});
}

// The owner of what a job calls destroys it right after cancelling: the cancel must not return
// while the job or the stop callback still runs.
TEST_F(SchedulerTest, CancelReturnsOnlyAfterTheRunInProgressAndTheStopCallback) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  std::promise<void> running, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelReturned{false};
  std::atomic<bool> returnedDuringJob{false}, returnedDuringStop{false};
  std::atomic<int> runs{0}, stops{0};
  auto cancel = s.ScheduleEveryWithCancelAndShutdownCb(
      [&] {
        // Setting the promise a second time would throw, so a later run would only be counted.
        if (++runs > 1) return;
        running.set_value();
        released.wait();
        // Leaves time for a cancel that wrongly returns early to set its flag before the flag is
        // read; the stop callback does the same.
        std::this_thread::sleep_for(20ms);
        returnedDuringJob = cancelReturned.load();
      },
      "1m", 1s,
      [&] {
        std::this_thread::sleep_for(20ms);
        returnedDuringStop = cancelReturned.load();
        ++stops;
      });
  ASSERT_TRUE(cancel.has_value()) << cancel.error().Text();
  running.get_future().wait();
  // The cancel blocks until the job is released, which this thread does below, so it needs a
  // thread of its own.
  std::thread canceller([&] {
    (*cancel)();
    cancelReturned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cancelReturned);
  release.set_value();
  canceller.join();
  EXPECT_FALSE(returnedDuringJob);
  EXPECT_FALSE(returnedDuringStop);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(runs, 1);
  (*cancel)();  // again, after the end: returns at once
  EXPECT_EQ(stops, 1);
}

// A job or a stop callback that cancels its own schedule is not left waiting for itself.
TEST_F(SchedulerTest, CancelFromTheScheduleItselfAsksForTheEndWithoutWaiting) {
  Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
  // The job starts at once, possibly before the schedule call has returned its cancel function, so
  // the job and the stop callback wait on futures for it.
  std::promise<scheduler::CancelFunc> fromJob, fromStop;
  std::shared_future<scheduler::CancelFunc> jobCancel = fromJob.get_future().share();
  std::shared_future<scheduler::CancelFunc> stopCancel = fromStop.get_future().share();
  std::atomic<int> runs{0}, stops{0};
  auto cancel = s.ScheduleEveryWithCancelAndShutdownCb(
      [&] {
        ++runs;
        jobCancel.get()();
      },
      "1m", 1s,
      [&] {
        stopCancel.get()();
        ++stops;
      });
  ASSERT_TRUE(cancel.has_value()) << cancel.error().Text();
  fromJob.set_value(*cancel);
  fromStop.set_value(*cancel);
  // The job's cancel ends the loop after one run, and the stop callback's own cancel returns at
  // once, so stops is reached; a cancel that waited for itself would time out here.
  ASSERT_TRUE(Eventually([&] { return stops == 1; }));
  (*cancel)();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(stops, 1);
}

// A cancel right after scheduling races the task's start: whichever wins, no run starts or goes
// on once the cancel has returned.
TEST_F(SchedulerTest, NoRunAfterACancelRightAfterScheduling) {
  for (int i = 0; i < 20; ++i) {
    Scheduler s(recovery_, clock_ticker::FakeWallClock(fake_, std::chrono::system_clock::now()));
    std::atomic<int> started{0}, finished{0};
    auto cancel = s.ScheduleEveryWithCancelCtx(
        [&] {
          ++started;
          // A run that takes a moment makes it likelier that the cancel arrives in the middle of
          // one.
          std::this_thread::sleep_for(1ms);
          ++finished;
        },
        "1m", 1s);
    ASSERT_TRUE(cancel.has_value());
    (*cancel)();
    // If the cancel won the race both counters are 0; if the task won, both are 1. A finished
    // count below started would mean that the cancel returned during a run.
    int seen = started;
    EXPECT_EQ(finished.load(), seen);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(started.load(), seen);
  }
}

}  // namespace scheduler_test
}  // namespace scheduler
