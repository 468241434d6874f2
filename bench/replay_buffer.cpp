// What the clip recorder's rolling buffer costs: the ffmpeg child's CPU over 30 s as a share of
// one core (child_core_share; the goal is at most 0.33), recording a 1280x720 Xvfb screen whose
// picture changes every frame (a bar moving across the root window, repainted 30 times a second)
// and a private pulseaudio output playing a tone, at 30 frames a second with libx264 as the
// recorder uses it. The X server's share is reported beside it (x_core_share).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/proc_cpu.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/recorder/recorder.h"
#include "platform/workspace/testing/x11_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pr = ::platform::recorder;

constexpr auto kRun = 30s;

void BM_ReplayBuffer(benchmark::State& state) {
  auto x = platform::x11_testing::Xvfb::Start("1280x720x24");
  if (!x) return state.SkipWithError(x.error().Text().c_str());
  auto pulse = platform::audio::testing::PulseServer::Start({{"kvbench", "Bench output"}});
  if (!pulse) return state.SkipWithError(pulse.error().Text().c_str());
  if (auto sine = (*pulse)->Control({"load-module", "module-sine", "sink=kvbench", "frequency=440"}); !sine)
    return state.SkipWithError(sine.error().Text().c_str());
  const fs::path dir = fs::temp_directory_path() / ("kv-replay-bench-" + std::to_string(getpid()));
  pr::Options options;
  options.folder = dir.string();
  options.env = (*pulse)->Environment();
  auto recorder = pr::NewFfmpegRecorder(options);
  pr::Target target;
  target.display = (*x)->Display();
  target.width = 1280;
  target.height = 720;
  target.fps = 30;
  target.tracks = {{"Game", "kvbench.monitor"}};

  // The moving picture.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    int frame = 0;
    while (painting) {
      const int bar = (frame++ * 16) % 1280;
      (void)platform::x11_testing::PaintRoot((*x)->Display(), [bar](int px, int py) -> uint32_t {
        return px >= bar && px < bar + 64 ? 0xffffff : uint32_t((px * 255 / 1280) << 16 | (py * 255 / 720) << 8);
      });
      std::this_thread::sleep_for(33ms);
    }
  });
  for (auto _ : state) {
    if (auto st = recorder->Start(target, pr::Libx264Recording(23)); !st) {
      state.SkipWithError(st.error().Text().c_str());
      break;
    }
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!recorder->Running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    const int pid = recorder->ChildPid();
    if (!recorder->Running() || pid == 0) {
      state.SkipWithError("the recorder did not start");
      break;
    }
    const double child = bench::CpuSecondsOf(pid), server = bench::CpuSecondsOf((*x)->Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["child_core_share"] = (bench::CpuSecondsOf(pid) - child) / wall;
    state.counters["x_core_share"] = (bench::CpuSecondsOf((*x)->Pid()) - server) / wall;
    recorder->Stop();
  }
  painting = false;
  painter.join();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReplayBuffer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
