// What the suite takes from the machine when nothing posts: the real hub started on a fresh demo
// installation (as scripts/run does, under the machine's hub-ports lock), left to settle for
// 10 s, then the CPU time of each of its three programs (the hub, the core, the lighting
// service) over the window, as a share of one core. Two runs: with the demo lighting playing on
// both simulated devices, and with lighting off (both devices switched off in the lighting
// store, as a user does in the lighting client). Goals: with the demo lighting at most 3% of one
// core for the three together; with lighting off at most 0.5%.
//
// The idle readings come from each program's CPU-time clock (clock_getcpuclockid: nanoseconds,
// every thread, also those that ended meanwhile), since the clock ticks of /proc/<pid>/stat
// (10 ms each, per reading and program) are too coarse for a 0.5% goal. Each run also names the
// threads that spent most (from /proc/<pid>/task/*/schedstat, live threads only) on standard
// error, and gives the machine's one-minute load average at the start and the end of the window:
// other load on the machine slows every wake-up, so readings taken under load read higher.
//
// And the three programs' CPU time per event at 1,000 events/s for 10 s, posted as
// bench/main_road posts them (its cpu_us_per_event is the same reading), with each program's
// threads that spent most, in CPU microseconds per event, on standard error.
//
// Each idle run also counts the device reports written meanwhile (per second), which shows the
// lighting kept playing. The window is 30 s, or SUITE_IDLE_SECONDS; runs for about three
// minutes with the default:
//   suite_idle
//   SUITE_IDLE_SECONDS=120 suite_idle --benchmark_filter=BM_Idle
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <time.h>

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

// The process's CPU time in seconds, all its threads, those that ended included; 0 for a
// program not found.
double ProcessCpu(int pid) {
  if (pid <= 0) return 0;
  clockid_t id;
  if (clock_getcpuclockid(pid, &id) != 0) return 0;
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

Cpu ReadFineCpu(const Programs& p) { return {ProcessCpu(p.hub), ProcessCpu(p.core), ProcessCpu(p.glim)}; }

double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// Live threads of `pid`: thread id to (name, nanoseconds on a CPU).
using Threads = std::map<int, std::pair<std::string, double>>;

Threads ReadThreads(int pid) {
  Threads out;
  if (pid <= 0) return out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const int tid = std::atoi(e.path().filename().c_str());
    std::string name;
    std::getline(std::ifstream(e.path() / "comm"), name);
    double ns = 0;
    if (std::ifstream(e.path() / "schedstat") >> ns) out[tid] = {name, ns};
  }
  return out;
}

// The threads that spent most between two readings, by name (threads of one name summed),
// on one line: as "name 1.23%" of one core over `seconds`, or with `events` as "name 123" CPU
// microseconds per event.
std::string TopThreads(const Threads& before, const Threads& after, double seconds, double events = 0) {
  std::map<std::string, double> byName;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    byName[t.first] += t.second - (it != before.end() ? it->second.second : 0);
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [name, ns] : byName) sorted.emplace_back(ns, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string line;
  for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
    line += events > 0 ? base::Sprintf("  %s %.0f", sorted[i].second, 1e-3 * sorted[i].first / events)
                       : base::Sprintf("  %s %.3f%%", sorted[i].second, 100 * sorted[i].first * 1e-9 / seconds);
  }
  return line;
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
    const Threads threadsBefore[] = {ReadThreads(programs.hub), ReadThreads(programs.core), ReadThreads(programs.glim)};
    const Cpu before = ReadFineCpu(programs);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(WindowSeconds()));
    const Cpu spent = ReadFineCpu(programs) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Threads threadsAfter[] = {ReadThreads(programs.hub), ReadThreads(programs.core), ReadThreads(programs.glim)};
    const size_t reportsAfter = DeviceReports(*road.suite);
    state.counters["hub_pct"] = 100 * spent.hub / seconds;
    state.counters["core_pct"] = 100 * spent.core / seconds;
    state.counters["glim_pct"] = 100 * spent.glim / seconds;
    state.counters["total_pct"] = 100 * spent.total() / seconds;
    state.counters["device_reports_per_s"] = static_cast<double>(reportsAfter - reportsBefore) / seconds;
    state.counters["load_start"] = loadBefore;
    state.counters["load_end"] = LoadAverage();
    const char* names[] = {"hub", "core", "lighting"};
    for (int i = 0; i < 3; ++i) {
      std::fprintf(stderr, "%s threads:%s\n", names[i], TopThreads(threadsBefore[i], threadsAfter[i], seconds).c_str());
    }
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
    const Threads threadsBefore[] = {ReadThreads(programs.hub), ReadThreads(programs.core), ReadThreads(programs.glim)};
    const Cpu before = ReadCpu(programs);
    Cpu spent;
    Threads threadsAfter[3];
    const Run run = Drive(road, 1000, 10, [&] {
      spent = ReadCpu(programs) - before;
      threadsAfter[0] = ReadThreads(programs.hub);
      threadsAfter[1] = ReadThreads(programs.core);
      threadsAfter[2] = ReadThreads(programs.glim);
    });
    const double events = static_cast<double>(run.posted);
    const char* names[] = {"hub", "core", "lighting"};
    for (int i = 0; i < 3 && events > 0; ++i) {
      std::fprintf(stderr, "%s threads (us per event):%s\n", names[i],
                   TopThreads(threadsBefore[i], threadsAfter[i], 0, events).c_str());
    }
    state.counters["cpu_us_per_event"] = events > 0 ? 1e6 * spent.total() / events : 0;
    state.counters["hub_us_per_event"] = events > 0 ? 1e6 * spent.hub / events : 0;
    state.counters["core_us_per_event"] = events > 0 ? 1e6 * spent.core / events : 0;
    state.counters["glim_us_per_event"] = events > 0 ? 1e6 * spent.glim / events : 0;
    state.counters["p99_us"] = run.p99us;
    state.counters["lost"] = static_cast<double>(run.lost);
    state.counters["load_end"] = LoadAverage();
  }
}
BENCHMARK(BM_CpuPerEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
