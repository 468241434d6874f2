// glimSync's start-up, as the core sees it: from exec to the readiness report at a stand-in
// core, each run on a fresh data folder (the store made from its schema, the certificate, both
// event sockets, the renderer, the API's port). The goal is under 1 s. The second case starts
// over a store that holds configurations of schema 0, which every start brings to the newest
// schema by the migration scripts before it goes on.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"

namespace {

using glimSync::testing::DataFolder;
using glimSync::testing::Parent;

// A store made by a first start, then given `configs` copies of its current configuration at
// schema 0; each run starts from a copy of it.
std::filesystem::path OldStore(Parent& hub, Parent& core, int configs) {
  static DataFolder made("startup-bench-old-store");
  auto file = made.dir / "db" / "database.db";
  if (std::filesystem::exists(file)) return file;
  pid_t pid = glimSync::testing::StartGlimSync(hub, core, made.dir.string(), (made.dir / "stderr.txt").string());
  core.WaitFor([&] { return core.Posted("/subApps/ready"); }, std::chrono::seconds(20));
  ::kill(pid, SIGINT);
  glimSync::testing::WaitExit(pid, std::chrono::seconds(10));
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  for (int i = 0; i < configs; ++i) {
    SQLite::Statement copy(db,
                           "INSERT INTO configs (id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, "
                           "is_per_device, name, schema, config_json) SELECT ?, 0, 0, 0, 0, 0, ?, 0, config_json FROM configs "
                           "WHERE is_current = 1");
    copy.bind(1, "old-" + std::to_string(i));
    copy.bind(2, "Old " + std::to_string(i));
    copy.exec();
  }
  return file;
}

void ExecToReady(benchmark::State& state, int oldConfigs) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  std::filesystem::path oldStore;
  if (oldConfigs > 0) oldStore = OldStore(hub, core, oldConfigs);
  int run = 0;
  // Exec to the registration (configuration, logging, the store, the certificate), then on to
  // readiness (both sockets, the services, the API's port).
  double toRegister = 0, registerToReady = 0;
  for (auto _ : state) {
    DataFolder folder("startup-bench-" + std::to_string(run++));
    if (!oldStore.empty()) {
      std::filesystem::create_directories(folder.dir / "db");
      std::filesystem::copy_file(oldStore, folder.dir / "db" / "database.db");
    }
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
void BM_ExecToReady(benchmark::State& state) { ExecToReady(state, 0); }
void BM_ExecToReadyMigrating(benchmark::State& state) { ExecToReady(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_ExecToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExecToReadyMigrating)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
