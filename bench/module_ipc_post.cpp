// Inter-process POSTs over one cached client to a loopback TLS server: the path every forwarded
// game event takes. Reports the 99th percentile latency and how many connections (hand-shakes)
// the run needed; the goal is p99 under 0.5 ms with one hand-shake per run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/web/testing/testing.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/module_ipc/types.h"

namespace {

void BM_IpcPostOverCachedClient(benchmark::State& state) {
  module_ipc::InitClientCache();
  auto server = web::testing::TestServer::Start();
  if (!server) {
    state.SkipWithError(server.error().Text().c_str());
    return;
  }
  (*server)->SetHandler([](const auto&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  module_ipc::SecurityOptions opts{(*server)->CertificatePem(), "bench-token"};
  const std::string url = (*server)->Url("/vyrelInternal/game_event/v1");
  module_ipc::DevicePreConnectData body{42, "Arctis Nova"};

  std::vector<double> micros;
  micros.reserve(200000);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answer = module_ipc::MakeIpcPostRequestNoLogging(url, opts, body);
    auto end = std::chrono::steady_clock::now();
    if (answer.Err) {
      state.SkipWithError(answer.Err->Text().c_str());
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["handshakes"] = (*server)->Connections();
}
BENCHMARK(BM_IpcPostOverCachedClient)->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The lighting service's frame posts: one prepared request, a 1 kB binary body each time.
// range(0) is the gap between posts in milliseconds (0: back to back; 33: the demo's about 30
// posts a second, which leaves caches and address translations cold). Reports the posting
// thread's CPU time per post, the figure the idle suite adds up.
void BM_PreparedFramePost(benchmark::State& state) {
  module_ipc::InitClientCache();
  auto server = web::testing::TestServer::Start();
  if (!server) {
    state.SkipWithError(server.error().Text().c_str());
    return;
  }
  (*server)->SetHandler([](const auto&) { return web::testing::ScriptedResponse{.status = 200, .body = ""}; });
  module_ipc::SecurityOptions opts{(*server)->CertificatePem(), "bench-token"};
  const std::string url = (*server)->Url("/glimSyncV2/buffers");
  const std::string body(1024, '\x5a');
  module_ipc::PreparedPost post;
  if (auto first = post.Post(url, opts, body); first.Err) {
    state.SkipWithError(first.Err->Text().c_str());
    return;
  }
  const auto gap = std::chrono::milliseconds(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    if (gap.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(gap);
      state.ResumeTiming();
    }
    const double before = ThreadCpuSeconds();
    auto answer = post.Post(url, opts, body);
    cpu += ThreadCpuSeconds() - before;
    if (answer.Err) {
      state.SkipWithError(answer.Err->Text().c_str());
      break;
    }
  }
  state.counters["cpu_us_per_post"] = 1e6 * cpu / double(std::max<int64_t>(1, state.iterations()));
  state.counters["handshakes"] = (*server)->Connections();
}
BENCHMARK(BM_PreparedFramePost)->ArgName("gap_ms")->Arg(0)->Arg(33)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
