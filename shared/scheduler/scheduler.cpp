// The scheduler's job loops.
#include "shared/scheduler/scheduler.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "lib/base/channel.h"
#include "lib/base/time.h"

namespace scheduler {

// The recovery object is held by reference and must outlive the scheduler, since running jobs call
// through it.
Scheduler::Scheduler(panicprotection::ICrashRecovery& recovery, clock_ticker::WallClock clock)
    : recovery_(recovery), clock_(std::move(clock)) {}

Scheduler::~Scheduler() {
  std::vector<Entry> tasks;
  {
    // The tasks are moved out so that mu_ is free while they are joined: a job still running may
    // call Add, which would otherwise wait for the lock while this waits for the job.
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  // Destroying each Task asks it to stop and waits for it.
}

void Scheduler::Add(std::string taskName, std::function<void(std::stop_token)> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  base::Task task = base::StartTask(std::move(taskName), [body = std::move(body), ended](std::stop_token stop) {
    // A destructor sets the flag, so it is set even if body leaves by an exception.
    struct Mark {
      std::atomic<bool>& e;
      ~Mark() { e = true; }
    } mark{*ended};
    body(std::move(stop));
  });
  // A job may schedule another one from its own task: its flag is still false then, so the
  // clean-up does not make it wait for itself.
  std::lock_guard lock(mu_);
  // Join the tasks of jobs that have ended, so one-shot jobs do not accumulate.
  std::erase_if(tasks_, [](const Entry& e) { return e.ended->load(); });
  tasks_.push_back(Entry{std::move(ended), std::move(task)});
}

base::Status Scheduler::ScheduleAfter(Job job, std::string_view delayText) {
  auto delay = base::ParseDuration(delayText);
  if (!delay) return base::Fail(delay.error());
  Add("Schedule After", [this, job = std::move(job), d = *delay](std::stop_token stop) {
    // False means that the stop came first, so a job still pending at shutdown is dropped.
    if (!clock_.Waits().SleepFor(d, stop)) return;
    recovery_.CallWithPanicProtection(job, "Schedule After", false);
  });
  return {};
}

base::Status Scheduler::ScheduleEvery(Job job, std::string_view periodText) {
  auto period = base::ParseDuration(periodText);
  if (!period) return base::Fail(period.error());
  Add("Schedule Every", [this, job = std::move(job), d = *period](std::stop_token stop) {
    // The wait starts when a run ends: with a period of 60 minutes and runs of 10, the starts lie
    // 70 minutes apart.
    do {
      recovery_.CallWithPanicProtection(job, "Schedule Every", false);
    } while (clock_.Waits().SleepFor(d, stop));
  });
  return {};
}

namespace {

// The end of one ticking schedule, shared by its task and its cancel function.
struct TickingEnd {
  std::stop_source cancel;
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id runner;  // the schedule's task, once it runs; guarded by mu
  bool ended = false;      // the task has returned; guarded by mu

  void Started() {
    std::lock_guard lock(mu);
    runner = std::this_thread::get_id();
  }
  void Ended() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
  void Cancel() {
    cancel.request_stop();
    // Before Started() runner is the id of no thread, so a cancel that comes that early waits for
    // the end like any other.
    std::unique_lock lock(mu);
    if (runner == std::this_thread::get_id()) return;  // from the job or the stop callback
    cv.wait(lock, [this] { return ended; });
  }
};

}  // namespace

base::Result<CancelFunc> Scheduler::StartTicking(Job job, std::string_view periodText, Duration accuracy,
                                                 const char* name, std::function<void()> shutdownCb) {
  auto period = base::ParseDuration(periodText);
  if (!period) return base::Fail(period.error());
  auto made = clock_ticker::ClockTicker::NewClockTicker(*period, accuracy, clock_);
  if (!made) return base::Fail(made.error());
  // Shared rather than unique, because std::function needs a callable that can be copied.
  std::shared_ptr<clock_ticker::ClockTicker> ticker = std::move(*made);

  auto end = std::make_shared<TickingEnd>();
  Add(name, [this, job = std::move(job), ticker, end, name = std::string(name),
             shutdownCb = std::move(shutdownCb)](std::stop_token stop) mutable {
    end->Started();
    // Declared ahead of onStop and the loop, so it is destroyed after them and Cancel() is
    // released only once the shutdown callback has run.
    struct Ended {
      TickingEnd& e;
      ~Ended() { e.Ended(); }
    } ended{*end};
    // The scheduler going away cancels too.
    std::stop_source& cancel = end->cancel;
    std::stop_callback onStop(stop, [&cancel] { cancel.request_stop(); });
    for (;;) {
      // Select may take a tick although a cancel is pending, so this is tested before each run. A
      // cancel before the first run skips the job altogether but still reaches shutdownCb.
      if (cancel.stop_requested()) break;
      recovery_.CallWithPanicProtection(job, name, false);
      bool ticked = false;
      base::Select()
          .Recv(ticker->Ch(), [&](std::optional<clock_ticker::WallTime> t) { ticked = t.has_value(); })
          .Stop(cancel.get_token())
          .Run();
      // A stop leaves ticked false, and so does a receive without a value.
      if (!ticked) break;
    }
    ticker->Stop();
    if (shutdownCb) recovery_.CallWithPanicProtection(shutdownCb, name + ": shutdownCb", false);
  });
  // Captures end but not the scheduler, so it can be called after the scheduler is gone; the wait
  // then finds ended already true.
  return CancelFunc([end] { end->Cancel(); });
}

base::Result<CancelFunc> Scheduler::ScheduleEveryWithCancelAndShutdownCb(Job job, std::string_view period,
                                                                         Duration accuracy,
                                                                         std::function<void()> shutdownCb) {
  return StartTicking(std::move(job), period, accuracy, "ScheduleEveryWithCancelAndShutdownCb",
                      std::move(shutdownCb));
}

base::Result<CancelFunc> Scheduler::ScheduleEveryWithCancelCtx(Job job, std::string_view period, Duration accuracy) {
  return StartTicking(std::move(job), period, accuracy, "ScheduleEveryWithCancelCtx", nullptr);
}

}  // namespace scheduler
