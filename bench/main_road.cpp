// The main road with the real programs, driven as games drive it: the hub started on a fresh
// demo installation, a game binding a colour to its event, and events posted over one
// keep-alive connection to the public game-event API. A post's latency runs from just before it
// is sent to the time stamp of the keyboard report it causes in the simulated device's trace.
// Goals: at 1,000 events/s for 10 s, p99 under 0.5 ms and no event lost; the highest rate held
// for 10 s with p99 under 5 ms; start-up (exec of the hub to the API answering with both demo
// devices configured) under 1 s; the core's resident size after 100,000 events within 5% of
// its size after the first 10,000.
//
// Each run reports, besides p50/p99 of post to report: p99.9 and the maximum; the post's round
// trip to the hub's answer (p50/p99: over one connection it bounds the rate); the report's time
// after the answer (p50; negative: the report came first); lost events and posts not answered
// 200; and for the hub, the core and the lighting service, each and together, the CPU time, system
// calls and context switches per posted event (on standard error: each program's threads that
// spent most, with their CPU microseconds and wake-ups per event).
// Quick look, one suite at 1,000/s for 10 s (about 15 s):
//   main_road --benchmark_filter='BM_EventToReport/1000/'
// Every suite's hub takes a block of ports of its own (see e2e/support), so runs may go side by side.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/road.h"

namespace {

using namespace road;

void Report(benchmark::State& state, int offered, const Run& run) {
  state.counters["offered_per_s"] = offered;
  state.counters["achieved_per_s"] = run.achievedPerSecond;
  state.counters["held"] = run.held;
  state.counters["p50_us"] = run.p50us;
  state.counters["p99_us"] = run.p99us;
  state.counters["p999_us"] = run.p999us;
  state.counters["max_us"] = run.maxUs;
  state.counters["answer_p50_us"] = run.answerP50us;
  state.counters["answer_p99_us"] = run.answerP99us;
  state.counters["report_after_answer_p50_us"] = run.reportAfterAnswerP50us;
  state.counters["lost"] = static_cast<double>(run.lost);
  state.counters["failed_posts"] = static_cast<double>(run.failedPosts);
}

// Event to device report at a given rate for 10 s.
void BM_EventToReport(benchmark::State& state) {
  auto started = StartRoad("rate" + std::to_string(state.range(0)));
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  Road& road = **started;
  const int offered = static_cast<int>(state.range(0));
  const Programs programs = Find(*road.suite);
  for (auto _ : state) {
    const ThreadSamples threadsBefore = SampleThreads(programs);
    Watch watch(programs);
    SuiteCounts spent;
    ThreadSamples threadsAfter;
    const Run run = Drive(road, offered, 10, [&] {
      spent = watch.Read();
      threadsAfter = SampleThreads(programs);
    });
    Report(state, offered, run);
    // Each program's CPU time, system calls and context switches per posted event, over the
    // posts (idle work included).
    CountPerEvent(state, spent, static_cast<double>(run.posted));
    PrintThreads(threadsBefore, threadsAfter, 0, static_cast<double>(run.posted));
  }
}
BENCHMARK(BM_EventToReport)->Arg(100)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The highest rate held for 10 s with p99 under 5 ms and no event lost, found on one suite: the
// rate doubles from 100/s until a run fails above a good one, or fails to keep up with its rate
// (what a lower rate cannot do either); then the gap between the last good and the first failed
// rate above it is halved until it is 50/s or less. Reported with that run's figures. A low rate
// can fail on p99 alone while a higher one passes (the programs' threads sleep longer between
// events and wake more slowly): the lowest such rate is reported as `failed_below_best_per_s`
// (0: none).
void BM_HighestRateHeld(benchmark::State& state) {
  auto started = StartRoad("highest");
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  Road& road = **started;
  auto good = [](const Run& r) { return r.held && r.lost == 0 && r.p99us < 5000; };
  for (auto _ : state) {
    int best = 0, failed = 0, failedBelow = 0;
    Run bestRun;
    for (int rate = 100; rate <= 12800; rate *= 2) {
      const Run r = Drive(road, rate, 10);
      if (good(r)) {
        best = rate;
        bestRun = r;
        continue;
      }
      if (best > 0 || !r.held) {
        failed = rate;
        break;
      }
      if (failedBelow == 0) failedBelow = rate;
    }
    while (failed - best > 50 && best > 0) {
      const int rate = (best + failed) / 2;
      const Run r = Drive(road, rate, 10);
      if (good(r)) {
        best = rate;
        bestRun = r;
      } else {
        failed = rate;
      }
    }
    Report(state, best, bestRun);
    state.counters["first_failed_per_s"] = failed;
    state.counters["failed_below_best_per_s"] = best > 0 ? failedBelow : 0;
  }
}
BENCHMARK(BM_HighestRateHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

// Exec of the hub to the public API answering with both demo devices configured, fresh folders.
void BM_StartUp(benchmark::State& state) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto started = StartRoad("startup" + std::to_string(runs));
    if (!started) {
      state.SkipWithError(started.error().Text().c_str());
      return;
    }
    total += (*started)->startupMs;
    ++runs;
  }
  state.counters["startup_ms"] = total / runs;
}
BENCHMARK(BM_StartUp)->Iterations(3)->Unit(benchmark::kMillisecond);

// The core's resident size after the first 10,000 events and after 100,000, at 1,000/s offered.
void BM_CoreMemory(benchmark::State& state) {
  auto started = StartRoad("memory");
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  Road& road = **started;
  auto cores = e2e::Children(road.suite->hub().Pid(), road.suite->coreProgram());
  if (cores.size() != 1) {
    state.SkipWithError("no core");
    return;
  }
  for (auto _ : state) {
    (void)Drive(road, 1000, 10);
    const double first = static_cast<double>(e2e::ResidentKiB(cores[0]));
    (void)Drive(road, 1000, 90);
    const double last = static_cast<double>(e2e::ResidentKiB(cores[0]));
    state.counters["rss_after_10k_kib"] = first;
    state.counters["rss_after_100k_kib"] = last;
    state.counters["growth_percent"] = first > 0 ? 100.0 * (last - first) / first : 0;
  }
}
BENCHMARK(BM_CoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
