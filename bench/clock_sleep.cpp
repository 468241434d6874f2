// What one wait of a periodic task costs its thread: a 10 ms sleep on the real clock with a stop
// token that can end it, as the lighting render loop waits between frames. Reports the thread's
// CPU time per sleep and wake (cpu_us); the wall time is the sleep itself.
#include <time.h>

#include <chrono>
#include <stop_token>

#include <benchmark/benchmark.h>

#include "lib/base/timer.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void BM_SleepWithStop10ms(benchmark::State& state) {
  std::stop_source stop;
  base::Clock& clock = base::SystemClock();
  const double before = ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(clock.SleepUntil(clock.Now() + std::chrono::milliseconds(10), stop.get_token()));
  }
  state.counters["cpu_us"] = 1e6 * (ThreadCpuSeconds() - before) / double(state.iterations());
}
BENCHMARK(BM_SleepWithStop10ms)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
