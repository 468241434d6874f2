// Periodic and delayed jobs, each on a task of its own under crash recovery, so that a failing
// job is logged and reported but stops neither the program nor its schedule. One scheduler per
// process; it owns the tasks of its jobs (destroying it stops and waits for them).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "shared/clock_ticker/clock_ticker.h"
#include "shared/panicprotection/panicprotection.h"

namespace scheduler {

using Duration = std::chrono::nanoseconds;
using Job = std::function<void()>;
// Stops a schedule and waits until it has ended: a run under way finishes (it is not
// interrupted) and the stop callback has run when it returns, so what the job calls may be
// destroyed right after. Called from the schedule's own job or stop callback it only asks for the
// end (a task cannot wait for itself). Calling it again does nothing more; it holds no lock that
// the job or the stop callback may need, and neither may its caller.
using CancelFunc = std::function<void()>;

class IScheduler {
 public:
  virtual ~IScheduler() = default;
  // Runs the job once after the delay ("1m", "1h30m"). An unparsable text is returned and
  // nothing is scheduled.
  virtual base::Status ScheduleAfter(Job job, std::string_view delay) = 0;
  // Runs the job at once and then one period after each run ends, for the life of the process.
  virtual base::Status ScheduleEvery(Job job, std::string_view period) = 0;
  // Runs the job at once and then on each tick of a wall-clock ticker (period, accuracy) until
  // cancelled; then runs `shutdownCb` once. A job is not started once the cancellation is asked.
  virtual base::Result<CancelFunc> ScheduleEveryWithCancelAndShutdownCb(Job job, std::string_view period,
                                                                        Duration accuracy,
                                                                        std::function<void()> shutdownCb) = 0;
  virtual base::Result<CancelFunc> ScheduleEveryWithCancelCtx(Job job, std::string_view period, Duration accuracy) = 0;
};

class Scheduler : public IScheduler {
 public:
  explicit Scheduler(panicprotection::ICrashRecovery& recovery, clock_ticker::WallClock clock = {});
  ~Scheduler() override;

  base::Status ScheduleAfter(Job job, std::string_view delay) override;
  base::Status ScheduleEvery(Job job, std::string_view period) override;
  base::Result<CancelFunc> ScheduleEveryWithCancelAndShutdownCb(Job job, std::string_view period, Duration accuracy,
                                                                std::function<void()> shutdownCb) override;
  base::Result<CancelFunc> ScheduleEveryWithCancelCtx(Job job, std::string_view period, Duration accuracy) override;

 private:
  base::Result<CancelFunc> StartTicking(Job job, std::string_view period, Duration accuracy, const char* name,
                                        std::function<void()> shutdownCb);
  void Add(std::string taskName, std::function<void(std::stop_token)> body);

  panicprotection::ICrashRecovery& recovery_;
  clock_ticker::WallClock clock_;

  struct Entry {
    std::shared_ptr<std::atomic<bool>> ended;
    base::Task task;
  };
  std::mutex mu_;  // guards tasks_
  std::vector<Entry> tasks_;
};

}  // namespace scheduler
