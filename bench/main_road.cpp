// The main road with the real programs, driven as games drive it: the hub started on a fresh
// demo installation, a game binding a colour to its event, and events posted over one
// keep-alive connection to the public game-event API. A post's latency runs from just before it
// is sent to the time stamp of the keyboard report it causes in the simulated device's trace.
// Goals: at 1,000 events/s for 10 s, p99 under 1 ms and no event lost; the highest rate held
// for 10 s with p99 under 5 ms; start-up (exec of the hub to the API answering with both demo
// devices configured) under 1 s; the core's resident size after 100,000 events within 5% of
// its size after the first 10,000.
//
// Each run reports, besides p50/p99 of post to report: p99.9 and the maximum; the post's round
// trip to the hub's answer (p50/p99: over one connection it bounds the rate); the report's time
// after the answer (p50; negative: the report came first); lost events and posts not answered
// 200. Quick look, one suite at 1,000/s for 10 s (about 15 s):
//   main_road --benchmark_filter='BM_EventToReport/1000/'
// Every suite waits for the machine's hub-ports lock first (see e2e/support).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/suite.h"
#include "lib/base/format.h"
#include "lib/web/http_client/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The settings reports both demo devices get when a core binds them.
bool Configured(const std::vector<e2e::TraceLine>& trace) {
  int seen = 0;
  for (const char* hex : {"002264", "0023e803", "002400", "00322003", "0031ffffff"}) {
    seen += std::any_of(trace.begin(), trace.end(), [&](const e2e::TraceLine& l) { return l.hex == hex; });
  }
  return seen == 5;
}

// The WASD keys, in the order the demo's "wasd" zone lists them.
const std::vector<int> kWasd = {26, 4, 22, 7};

// The BENCH binding's colour is a gradient over the event's range 0-100, from black to (200, 0,
// 0): value v lights WASD with red 2v, so every value in 0-99 has a report of its own.
std::string ReportFor(int value) { return e2e::KeyColors(2 * value, 0, 0, kWasd); }

bool IsKeyReport(const e2e::TraceLine& l) { return l.device == "keyboard" && l.hex.rfind("0021", 0) == 0; }

// A running suite with the game BENCH bound: its event lights the keyboard's WASD keys in a red
// that follows the event's value.
struct Road {
  std::unique_ptr<e2e::Suite> suite;
  std::shared_ptr<web::HttpClient> game;
  std::string url;
  double startupMs = 0;

  bool Post(const std::string& route, const std::string& body) {
    auto r = game->Post(url + route, body, {{"Content-Type", "application/json"}});
    return r && r->status == 200;
  }
  size_t KeyReports() const {
    size_t n = 0;
    for (const auto& l : e2e::ReadTrace(suite->trace())) n += IsKeyReport(l);
    return n;
  }
};

// The suite started and bound, or why not.
base::Result<std::unique_ptr<Road>> StartRoad(const std::string& name) {
  auto road = std::make_unique<Road>();
  auto suite = e2e::Suite::Install(std::filesystem::temp_directory_path() / ("main-road-bench-" + std::to_string(::getpid()) + name));
  if (!suite) return base::Fail(base::Errorf("the demo installation failed: %w", suite.error()));
  road->suite = std::move(*suite);
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  if (!client) return base::Fail(client.error());
  road->game = *client;
  if (auto st = road->suite->StartHub(); !st) return base::Fail(base::Errorf("the hub did not start: %w", st.error()));
  // From the hub's start, not from the wait for the machine's hub-ports lock before it.
  const auto start = road->suite->hubStarted();
  if (!e2e::WaitFor([&] {
        const std::string address = road->suite->PublicAddress();
        if (address.empty()) return false;
        road->url = "http://" + address;
        auto ping = road->game->Get(road->url + "/ping");
        return ping && ping->status == 200 && Configured(e2e::ReadTrace(road->suite->trace()));
      })) {
    return base::Fail("the public API did not answer with both demo devices configured within 60 s");
  }
  road->startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Bound again until an event lights the keys: the hub forwards nothing before the core is ready.
  const std::string binding =
      R"({"game":"BENCH","event":"HIT","min_value":0,"max_value":100,"handlers":[{"device-type":"keyboard","zone":"wasd","mode":"color",)"
      R"("color":{"gradient":{"zero":{"red":0,"green":0,"blue":0},"hundred":{"red":200,"green":0,"blue":0}}}}]})";
  if (!e2e::WaitFor([&] {
        const size_t before = road->KeyReports();
        return road->Post("/bind_game_event", binding) &&
               road->Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":1}})") &&
               e2e::WaitFor([&] { return road->KeyReports() > before; }, std::chrono::seconds(1));
      })) {
    return base::Fail("no posted event lit the keyboard within 60 s");
  }
  return road;
}

// The value below which `perMille` of the values lie (0 for none).
double Percentile(std::vector<double> values, size_t perMille) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * perMille / 1000)];
}

struct Run {
  // Post to report (the goal's latency), and its tail.
  double achievedPerSecond = 0, p50us = 0, p99us = 0, p999us = 0, maxUs = 0;
  // Post to the hub's answer: what bounds the rate over one connection.
  double answerP50us = 0, answerP99us = 0;
  // Answer to report: negative when the report was written before the answer came back.
  double reportAfterAnswerP50us = 0;
  std::int64_t lost = 0;
  // Posts not answered 200 (their reports, if any, still count).
  std::int64_t failedPosts = 0;
  // The sender kept to the offered rate: at least 99% of it over the whole run.
  bool held = false;
};

// Posts the values 0, 1, ... 99, 0, ... at `perSecond` for `seconds` over the one connection (a
// post due while the previous one is still out goes as soon as it returns), then finds each
// post's own report in the trace by its colour. The reports come in the order of the posts; a
// post whose report is missing is lost, and a report that belongs to none of the posts (a reset,
// say) is passed over.
Run Drive(Road& road, int perSecond, int seconds) {
  const size_t before = road.KeyReports();
  const int count = perSecond * seconds;
  std::vector<std::int64_t> sent, answered;
  sent.reserve(count);
  answered.reserve(count);
  std::int64_t failed = 0;
  const auto start = Clock::now();
  const auto step = std::chrono::nanoseconds(1000000000LL / perSecond);
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + step * i);
    sent.push_back(WallMicros());
    failed += !road.Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":)" + std::to_string(i % 100) + "}}");
    answered.push_back(WallMicros());
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  // Reports still on their way are waited for; what never comes is lost.
  (void)e2e::WaitFor([&] { return road.KeyReports() >= before + sent.size(); }, std::chrono::seconds(5));
  std::vector<e2e::TraceLine> reports;
  size_t seen = 0;
  for (auto& l : e2e::ReadTrace(road.suite->trace())) {
    if (IsKeyReport(l) && seen++ >= before) reports.push_back(std::move(l));
  }
  // Posts this far apart have different values, so a report matches at most one of them.
  constexpr int kWindow = 50;
  std::vector<std::string> expected(100);
  for (int v = 0; v < 100; ++v) expected[v] = ReportFor(v);
  std::vector<double> latencies, afterAnswer, answers;
  for (int i = 0; i < count; ++i) answers.push_back(static_cast<double>(answered[i] - sent[i]));
  size_t next = 0;
  for (int i = 0; i < count; ++i) {
    auto ownsLater = [&](const std::string& hex) {
      for (int k = 1; k <= kWindow && i + k < count; ++k) {
        if (hex == expected[(i + k) % 100]) return true;
      }
      return false;
    };
    while (next < reports.size() && reports[next].hex != expected[i % 100] && !ownsLater(reports[next].hex)) ++next;
    if (next < reports.size() && reports[next].hex == expected[i % 100]) {
      latencies.push_back(static_cast<double>(reports[next].micros - sent[i]));
      afterAnswer.push_back(static_cast<double>(reports[next].micros - answered[i]));
      ++next;
    }
  }
  Run run;
  run.achievedPerSecond = count / took;
  run.held = run.achievedPerSecond >= 0.99 * perSecond;
  run.lost = static_cast<std::int64_t>(count) - static_cast<std::int64_t>(latencies.size());
  run.failedPosts = failed;
  run.p50us = Percentile(latencies, 500);
  run.p99us = Percentile(latencies, 990);
  run.p999us = Percentile(latencies, 999);
  run.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  run.answerP50us = Percentile(answers, 500);
  run.answerP99us = Percentile(answers, 990);
  run.reportAfterAnswerP50us = Percentile(afterAnswer, 500);
  return run;
}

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
  for (auto _ : state) Report(state, offered, Drive(road, offered, 10));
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
