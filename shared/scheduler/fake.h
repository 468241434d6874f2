// A scheduler for tests that keeps each job instead of running it: the test runs the jobs
// itself, in the order they were scheduled ("after 1m", "every 4h" name each).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/scheduler/scheduler.h"

namespace scheduler {

class RecordingScheduler final : public IScheduler {
 public:
  std::vector<std::pair<std::string, Job>> jobs;
  base::Status ScheduleAfter(Job job, std::string_view delay) override {
    jobs.emplace_back("after " + std::string(delay), std::move(job));
    return {};
  }
  base::Status ScheduleEvery(Job job, std::string_view period) override {
    jobs.emplace_back("every " + std::string(period), std::move(job));
    return {};
  }
  base::Result<CancelFunc> ScheduleEveryWithCancelAndShutdownCb(Job, std::string_view, Duration,
                                                                std::function<void()>) override {
    return base::Fail("not used");
  }
  base::Result<CancelFunc> ScheduleEveryWithCancelCtx(Job, std::string_view, Duration) override {
    return base::Fail("not used");
  }
};

}  // namespace scheduler
