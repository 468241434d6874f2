// The device library's time source: the steady clock and sleeps used for pacing, retry pauses
// and device-file pauses, and the time-outs of waits for input reports (configurable per
// device). Tests install a fake that records sleeps and advances at once, so that timing rules
// are checked without waiting; a fake may also let a wait's time-out pass at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace devicelib {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds Now() = 0;  // steady, from an arbitrary start
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
  void SleepMs(uint32_t ms) { Sleep(std::chrono::milliseconds(ms)); }
  // Waits on `cv` with `lock` held until `ready()` holds or `d` has passed, and tells whether it
  // holds. This one waits in real time, as waits for another thread's notice must unless the
  // notice is known to come on the waiting thread (a simulated device answers at once).
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds d,
                       const std::function<bool()>& ready) {
    return cv.wait_for(lock, d, ready);
  }
};

// The process's clock: the real steady clock unless a test installed another.
Clock& GetClock();
// Installs a clock (null restores the real one); the caller keeps it alive while installed.
void SetClockForTesting(Clock* clock);

}  // namespace devicelib
