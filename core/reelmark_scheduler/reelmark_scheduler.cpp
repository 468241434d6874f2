// The clip scheduler over the core's protection.
#include "core/reelmark_scheduler/reelmark_scheduler.h"

namespace core::reelmark_scheduler {

namespace {

// The core's guards as the scheduler's crash recovery. It holds nothing and is never destroyed,
// so it outlives every scheduler made here.
::panicprotection::ICrashRecovery& CoreProtection() {
  static auto* protection = new ::panicprotection::CrashRecovery();
  return *protection;
}

}  // namespace

std::unique_ptr<IScheduler> NewScheduler(::clock_ticker::WallClock clock) {
  return std::make_unique<::scheduler::Scheduler>(CoreProtection(), std::move(clock));
}

}  // namespace core::reelmark_scheduler
