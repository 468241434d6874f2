// The real clock and the process-wide clock pointer.
#include "driver/devicelib/clock.h"

#include <atomic>
#include <thread>

namespace devicelib {

namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  void Sleep(std::chrono::nanoseconds d) override {
    if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  }
};

SteadyClock steady;
std::atomic<Clock*> current{&steady};

}  // namespace

Clock& GetClock() { return *current.load(std::memory_order_acquire); }
void SetClockForTesting(Clock* clock) { current.store(clock ? clock : &steady, std::memory_order_release); }

}  // namespace devicelib
