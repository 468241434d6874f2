// What the suite takes from the machine when nothing posts: the real hub started on a fresh demo
// installation (as scripts/run does, under the machine's hub-ports lock), left to settle for
// 10 s, then the CPU time of each of its three programs (the hub, the core, the lighting
// service) read from /proc/<pid>/stat over 30 s, as a share of one core. Two runs: with the demo
// lighting playing on both simulated devices, and with lighting off (both devices switched off
// in the lighting store, as a user does in the lighting client). Goals: with the demo lighting
// at most 3% of one core for the three together; with lighting off at most 0.5%.
//
// And the three programs' CPU time per event at 1,000 events/s for 10 s, posted as
// bench/main_road posts them (its cpu_us_per_event is the same reading).
//
// Each idle run also counts the device reports written meanwhile (per second), which shows the
// lighting kept playing. Runs for about three minutes:
//   suite_idle
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <string>
#include <thread>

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
    const Cpu before = ReadCpu(programs);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Cpu spent = ReadCpu(programs) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t reportsAfter = DeviceReports(*road.suite);
    state.counters["hub_pct"] = 100 * spent.hub / seconds;
    state.counters["core_pct"] = 100 * spent.core / seconds;
    state.counters["glim_pct"] = 100 * spent.glim / seconds;
    state.counters["total_pct"] = 100 * spent.total() / seconds;
    state.counters["device_reports_per_s"] = static_cast<double>(reportsAfter - reportsBefore) / seconds;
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
    const Cpu before = ReadCpu(programs);
    Cpu spent;
    const Run run = Drive(road, 1000, 10, [&] { spent = ReadCpu(programs) - before; });
    const double events = static_cast<double>(run.posted);
    state.counters["cpu_us_per_event"] = events > 0 ? 1e6 * spent.total() / events : 0;
    state.counters["hub_us_per_event"] = events > 0 ? 1e6 * spent.hub / events : 0;
    state.counters["core_us_per_event"] = events > 0 ? 1e6 * spent.core / events : 0;
    state.counters["glim_us_per_event"] = events > 0 ? 1e6 * spent.glim / events : 0;
    state.counters["p99_us"] = run.p99us;
    state.counters["lost"] = static_cast<double>(run.lost);
  }
}
BENCHMARK(BM_CpuPerEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
