// Inter-process POSTs over one cached client to a loopback TLS server: the path every forwarded
// game event takes. Reports the 99th percentile latency and how many connections (hand-shakes)
// the run needed; the goal is p99 under 0.5 ms with one hand-shake per run.
#include <algorithm>
#include <chrono>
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

}  // namespace

BENCHMARK_MAIN();
