// glimSync's start-up, as the core sees it: from exec to the readiness report at a stand-in
// core, each run on a fresh data folder (the store made from its schema, the certificate, both
// event sockets, the renderer, the API's port). The goal is under 1 s.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"

namespace {

using glimSync::testing::DataFolder;
using glimSync::testing::Parent;

void BM_ExecToReady(benchmark::State& state) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  int run = 0;
  // Exec to the registration (configuration, logging, the store, the certificate), then on to
  // readiness (both sockets, the services, the API's port).
  double toRegister = 0, registerToReady = 0;
  for (auto _ : state) {
    DataFolder folder("startup-bench-" + std::to_string(run++));
    {
      std::lock_guard lock(core.mu);
      core.posts.clear();
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = glimSync::testing::StartGlimSync(hub, core, folder.dir.string(), (folder.dir / "stderr.txt").string());
    bool ready = core.WaitFor([&] { return core.Posted("/subApps/ready"); }, std::chrono::seconds(20));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    {
      std::lock_guard lock(core.mu);
      if (const auto* reg = core.First("/subApps/register")) {
        toRegister += std::chrono::duration<double, std::milli>(reg->at - start).count();
        registerToReady += std::chrono::duration<double, std::milli>(core.First("/subApps/ready")->at - reg->at).count();
      }
    }
    ::kill(pid, SIGINT);
    int status = glimSync::testing::WaitExit(pid, std::chrono::seconds(10));
    if (!ready || status != 0) {
      state.SkipWithError("glimSync did not report ready, or did not end cleanly");
      break;
    }
  }
  state.counters["to_register_ms"] = toRegister / double(run);
  state.counters["register_to_ready_ms"] = registerToReady / double(run);
}
BENCHMARK(BM_ExecToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
