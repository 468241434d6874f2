// The device library's time source: the steady clock and sleeps used for pacing, retry pauses
// and device-file pauses. Tests install a fake that records sleeps and advances at once, so that
// timing rules are checked without waiting. Waits for input reports use real time (their time-out
// is configurable per device).
#pragma once

#include <chrono>
#include <cstdint>

namespace devicelib {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds Now() = 0;  // steady, from an arbitrary start
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
  void SleepMs(uint32_t ms) { Sleep(std::chrono::milliseconds(ms)); }
};

// The process's clock: the real steady clock unless a test installed another.
Clock& GetClock();
// Installs a clock (null restores the real one); the caller keeps it alive while installed.
void SetClockForTesting(Clock* clock);

}  // namespace devicelib
