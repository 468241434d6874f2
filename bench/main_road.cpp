// The main road with the real programs, driven as games drive it: the hub started on a fresh
// demo installation, a game binding a colour to its event, and events posted over one
// keep-alive connection to the public game-event API. A post's latency runs from just before it
// is sent to the time stamp of the keyboard report it causes in the simulated device's trace.
// Goals: at 1,000 events/s for 10 s, p99 under 1 ms and no event lost; the highest rate held
// for 10 s with p99 under 5 ms; start-up (exec of the hub to the API answering with both demo
// devices configured) under 1 s; the core's resident size after 100,000 events within 5% of
// its size after the first 10,000.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/suite.h"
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

// A running suite with the game BENCH bound: its event lights the keyboard's WASD keys red.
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
    for (const auto& l : e2e::ReadTrace(suite->trace())) n += l.device == "keyboard" && l.hex.rfind("0021", 0) == 0;
    return n;
  }
};

std::unique_ptr<Road> StartRoad(const std::string& name) {
  auto road = std::make_unique<Road>();
  auto suite = e2e::Suite::Install(std::filesystem::temp_directory_path() / ("main-road-bench-" + std::to_string(::getpid()) + name));
  if (!suite) return nullptr;
  road->suite = std::move(*suite);
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  if (!client) return nullptr;
  road->game = *client;
  const auto start = Clock::now();
  if (!road->suite->StartHub()) return nullptr;
  if (!e2e::WaitFor([&] {
        const std::string address = road->suite->PublicAddress();
        if (address.empty()) return false;
        road->url = "http://" + address;
        auto ping = road->game->Get(road->url + "/ping");
        return ping && ping->status == 200 && Configured(e2e::ReadTrace(road->suite->trace()));
      })) {
    return nullptr;
  }
  road->startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Bound again until an event lights the keys: the hub forwards nothing before the core is ready.
  const std::string binding =
      R"({"game":"BENCH","event":"HIT","min_value":0,"max_value":100,"handlers":[{"device-type":"keyboard","zone":"wasd","mode":"color","color":{"red":255,"green":0,"blue":0}}]})";
  if (!e2e::WaitFor([&] {
        const size_t before = road->KeyReports();
        return road->Post("/bind_game_event", binding) &&
               road->Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":1}})") &&
               e2e::WaitFor([&] { return road->KeyReports() > before; }, std::chrono::seconds(1));
      })) {
    return nullptr;
  }
  return road;
}

struct Run {
  double achievedPerSecond = 0, p50us = 0, p99us = 0;
  std::int64_t lost = 0;
};

// Posts at `perSecond` for `seconds` (a post due while the previous one is still out goes as soon
// as it returns), then matches the n-th new keyboard report to the n-th post.
Run Drive(Road& road, int perSecond, int seconds) {
  const size_t before = road.KeyReports();
  const int count = perSecond * seconds;
  std::vector<std::int64_t> sent;
  sent.reserve(count);
  const auto start = Clock::now();
  const auto step = std::chrono::nanoseconds(1000000000LL / perSecond);
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + step * i);
    sent.push_back(WallMicros());
    (void)road.Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":)" + std::to_string(i % 100) + "}}");
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  // Reports still on their way are waited for; what never comes is lost.
  (void)e2e::WaitFor([&] { return road.KeyReports() >= before + sent.size(); }, std::chrono::seconds(5));
  std::vector<std::int64_t> reports;
  for (const auto& l : e2e::ReadTrace(road.suite->trace())) {
    if (l.device == "keyboard" && l.hex.rfind("0021", 0) == 0) reports.push_back(l.micros);
  }
  Run run;
  run.achievedPerSecond = count / took;
  std::vector<double> latencies;
  for (size_t i = 0; i < sent.size() && before + i < reports.size(); ++i) {
    latencies.push_back(static_cast<double>(reports[before + i] - sent[i]));
  }
  run.lost = static_cast<std::int64_t>(sent.size()) - static_cast<std::int64_t>(latencies.size());
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    run.p50us = latencies[latencies.size() / 2];
    run.p99us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return run;
}

void Report(benchmark::State& state, const Run& run) {
  state.counters["offered_per_s"] = static_cast<double>(state.range(0));
  state.counters["achieved_per_s"] = run.achievedPerSecond;
  state.counters["p50_us"] = run.p50us;
  state.counters["p99_us"] = run.p99us;
  state.counters["lost"] = static_cast<double>(run.lost);
}

// Event to device report at a given rate for 10 s.
void BM_EventToReport(benchmark::State& state) {
  auto road = StartRoad("rate" + std::to_string(state.range(0)));
  if (!road) {
    state.SkipWithError("the suite did not start");
    return;
  }
  for (auto _ : state) Report(state, Drive(*road, static_cast<int>(state.range(0)), 10));
}
BENCHMARK(BM_EventToReport)->Arg(100)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Exec of the hub to the public API answering with both demo devices configured, fresh folders.
void BM_StartUp(benchmark::State& state) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto road = StartRoad("startup" + std::to_string(runs));
    if (!road) {
      state.SkipWithError("the suite did not start");
      return;
    }
    total += road->startupMs;
    ++runs;
  }
  state.counters["startup_ms"] = total / runs;
}
BENCHMARK(BM_StartUp)->Iterations(3)->Unit(benchmark::kMillisecond);

// The core's resident size after the first 10,000 events and after 100,000, at 1,000/s offered.
void BM_CoreMemory(benchmark::State& state) {
  auto road = StartRoad("memory");
  if (!road) {
    state.SkipWithError("the suite did not start");
    return;
  }
  auto cores = e2e::Children(road->suite->hub().Pid(), road->suite->coreProgram());
  if (cores.size() != 1) {
    state.SkipWithError("no core");
    return;
  }
  for (auto _ : state) {
    (void)Drive(*road, 1000, 10);
    const double first = static_cast<double>(e2e::ResidentKiB(cores[0]));
    (void)Drive(*road, 1000, 90);
    const double last = static_cast<double>(e2e::ResidentKiB(cores[0]));
    state.counters["rss_after_10k_kib"] = first;
    state.counters["rss_after_100k_kib"] = last;
    state.counters["growth_percent"] = first > 0 ? 100.0 * (last - first) / first : 0;
  }
}
BENCHMARK(BM_CoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
