// What the suite takes from the machine when nothing posts: the real hub started on a fresh demo
// installation (as scripts/run does, on a block of ports of its own), left to settle for
// 10 s, then the CPU time of each of its three programs (the hub, the core, the lighting
// service) over the window, as a share of one core. Two runs: with the demo lighting playing on
// both simulated devices, and with lighting off (both devices switched off in the lighting
// store, as a user does in the lighting client). Goals: with the demo lighting at most 1.5% of
// one core for the three together; with lighting off at most 0.05%.
//
// The idle readings come from each program's CPU-time clock (clock_getcpuclockid: nanoseconds,
// every thread, also those that ended meanwhile), since the clock ticks of /proc/<pid>/stat
// (10 ms each, per reading and program) are too coarse for these goals. Each run also gives, on
// standard error, every thread that woke (by name, from /proc/<pid>/task/*/schedstat, live
// threads only) with its share of a core and its wake-ups per second; as counters each
// program's context switches per second and the three programs' system calls per second (perf
// counters: -1 where the kernel does not allow them); and the machine's one-minute load average
// at the start and the end of the window: other load on the machine slows every wake-up, so
// readings taken under load read higher.
//
// And the three programs' CPU time, system calls and context switches per event, each and
// together, at 1,000 events/s for 10 s, posted as bench/main_road posts them (its
// cpu_us_per_event is the same reading), with each program's threads' CPU microseconds and
// wake-ups per event on standard error.
//
// Each idle run also counts the device reports written meanwhile (per second), which shows the
// lighting kept playing. The window is 30 s, or SUITE_IDLE_SECONDS; runs for about three
// minutes with the default:
//   suite_idle
//   SUITE_IDLE_SECONDS=120 suite_idle --benchmark_filter=BM_Idle
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/road.h"
#include "lib/base/format.h"

namespace {

using namespace road;

// Every device the lighting store knows is switched off, before the hub starts.
base::Status LightingOff(e2e::Suite& suite) {
  try {
    SQLite::Database store((suite.home() / "apps" / "drevon" / "data" / "glim" / "db" / "database.db").string(),
                           SQLite::OPEN_READWRITE);
    store.exec("UPDATE device_cache SET enabled = 0");
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("the lighting store: %s", e.what()));
  }
  return {};
}

size_t DeviceReports(e2e::Suite& suite) {
  size_t n = 0;
  for (const auto& l : e2e::ReadTrace(suite.trace())) n += l.kind == "output" || l.kind == "feature";
  return n;
}

int WindowSeconds() {
  const char* s = std::getenv("SUITE_IDLE_SECONDS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 30;
}

double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// range(0): 1 with the demo lighting, 0 with lighting off.
void BM_Idle(benchmark::State& state) {
  const bool lighting = state.range(0) == 1;
  auto started = StartRoad(lighting ? "idle-lit" : "idle-dark", lighting ? nullptr : LightingOff);
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  Road& road = **started;
  const Programs programs = Find(*road.suite);
  if (programs.core == 0 || programs.glim == 0) {
    state.SkipWithError("the core or the lighting service is not running");
    return;
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const size_t reportsBefore = DeviceReports(*road.suite);
    const double loadBefore = LoadAverage();
    const ThreadSamples threadsBefore = SampleThreads(programs);
    Watch watch(programs);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(WindowSeconds()));
    const SuiteCounts spent = watch.Read();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ThreadSamples threadsAfter = SampleThreads(programs);
    const size_t reportsAfter = DeviceReports(*road.suite);
    state.counters["hub_pct"] = 100 * spent.hub.cpuSeconds / seconds;
    state.counters["core_pct"] = 100 * spent.core.cpuSeconds / seconds;
    state.counters["glim_pct"] = 100 * spent.glim.cpuSeconds / seconds;
    state.counters["total_pct"] = 100 * spent.cpuSeconds() / seconds;
    auto perSecond = [&](std::int64_t n) { return n < 0 ? -1.0 : static_cast<double>(n) / seconds; };
    state.counters["hub_switches_per_s"] = perSecond(spent.hub.switches);
    state.counters["core_switches_per_s"] = perSecond(spent.core.switches);
    state.counters["glim_switches_per_s"] = perSecond(spent.glim.switches);
    state.counters["syscalls_per_s"] = spent.hub.syscalls < 0 || spent.core.syscalls < 0 || spent.glim.syscalls < 0
                                           ? -1.0
                                           : perSecond(spent.hub.syscalls + spent.core.syscalls + spent.glim.syscalls);
    state.counters["device_reports_per_s"] = static_cast<double>(reportsAfter - reportsBefore) / seconds;
    state.counters["load_start"] = loadBefore;
    state.counters["load_end"] = LoadAverage();
    PrintThreads(threadsBefore, threadsAfter, seconds);
  }
}
BENCHMARK(BM_Idle)->ArgName("lighting")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// The three programs' CPU time per event at 1,000 events/s for 10 s, the demo lighting playing.
void BM_CpuPerEvent(benchmark::State& state) {
  auto started = StartRoad("per-event");
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  Road& road = **started;
  const Programs programs = Find(*road.suite);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const ThreadSamples threadsBefore = SampleThreads(programs);
    Watch watch(programs);
    SuiteCounts spent;
    ThreadSamples threadsAfter;
    const Run run = Drive(road, 1000, 10, [&] {
      spent = watch.Read();
      threadsAfter = SampleThreads(programs);
    });
    const double events = static_cast<double>(run.posted);
    PrintThreads(threadsBefore, threadsAfter, 0, events);
    CountPerEvent(state, spent, events);
    state.counters["p99_us"] = run.p99us;
    state.counters["lost"] = static_cast<double>(run.lost);
    state.counters["load_end"] = LoadAverage();
  }
}
BENCHMARK(BM_CpuPerEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
