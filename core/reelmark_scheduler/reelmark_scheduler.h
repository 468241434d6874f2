// The clip service's scheduler: the shared scheduler over the core's crash recovery, so each run
// of a job is guarded by the core's panic protection ("Schedule Every", "Schedule After", re-raise
// off). Durations are texts such as "24h" or "1h30m". The clip service owns the scheduler;
// destroying it stops the schedules and waits for a run under way.
#pragma once

#include <memory>

#include "shared/clock_ticker/clock_ticker.h"
#include "shared/scheduler/scheduler.h"

namespace core::reelmark_scheduler {

using IScheduler = ::scheduler::IScheduler;

std::unique_ptr<IScheduler> NewScheduler(::clock_ticker::WallClock clock = {});

}  // namespace core::reelmark_scheduler
