// One renderer frame over 10 devices of 200 zones: a radial foundation wave on the zones of
// even devices, the default colour on the others, both layers written; and the same with
// reactive graphics running. The clock moves 10 ms a frame, as the render loop's would.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/derador_rendering/fakes.h"

namespace {

using namespace glimSync::derador_rendering;
using namespace std::chrono_literals;

cfg::GraphicConfig Wave(const std::string& id) {
  auto wave = fakes::SolidGraphic(id, {255, 0, 0});
  wave.Foreground.Duration = 2000;
  wave.Foreground.SpatialWavelength = 256;
  wave.Foreground.PhaseMatrixShape = 1;  // radial; no repetition count: it never ends
  wave.Foreground.Origin = {32000, 31000};
  wave.Foreground.Gradient.Colors =
      std::vector<cfg::ColorPosition>{{{255, 0, 0}, 0}, {{0, 0, 255}, 128}, {{0, 255, 0}, 200}};
  return wave;
}

struct Frames {
  std::shared_ptr<fakes::ConfigStore> store = std::make_shared<fakes::ConfigStore>();
  std::shared_ptr<fakes::Adapter> adapter = std::make_shared<fakes::Adapter>();
  std::shared_ptr<fakes::ZoneCache> cache = std::make_shared<fakes::ZoneCache>();
  std::shared_ptr<glimSync::layers::layers> layers = glimSync::layers::NewLayers();
  glimSync::derador_time::TimePoint t0 = glimSync::derador_time::TimePoint{} + 1h;
  std::shared_ptr<glimSync::derador_time::Service> tracker =
      glimSync::derador_time::NewService(glimSync::derador_time::NewManualClock(t0));
  cfg::GlimSyncConfiguration c;
  std::unique_ptr<deradorService> svc;

  // Zone z of device d (0 to devices-1, 0 to zonesPerDevice-1) gets the data `zone` gives, its
  // key the HID code.
  Frames(std::vector<cfg::GraphicConfig> graphics,
         const std::function<cfg::ZoneConfigData(int d, int z, uint8_t& hid)>& zone, int devices = 10,
         int zonesPerDevice = 200) {
    c.Id = "bench";
    store->configs["bench"] = c;
    store->current = "bench";
    adapter->lists["bench"] = {{fakes::Foundation("wave")}, {}, std::move(graphics)};
    for (int d = 0; d < devices; ++d) {
      for (int z = 0; z < zonesPerDevice; ++z) {
        std::string id = std::to_string((uint64_t(d + 1) << 48) | (uint64_t(z % 20) << 32) | (uint64_t(z / 20) << 16));
        cache->zones.push_back(fakes::Zone(id, uint16_t(31000 + d * 500 + (z % 20) * 22), uint16_t(30000 + (z / 20) * 22)));
        adapter->zones["bench"][id] = zone(d, z, cache->zones.back().HidCode);
      }
    }
    svc = std::make_unique<deradorService>(fakes::Dependencies(store, adapter, cache, layers, tracker), kModeStandard);
    (void)svc->RenderConfiguration(c);
    (void)svc->UpdateZonesAndRegistrations({}, cache->zones);
  }

  // As the render loop runs it: each frame after a 10 ms sleep, which leaves the caches and the
  // address translations cold on a busy machine. Reports the frame's own CPU time.
  void RunAfterSleep(benchmark::State& state) {
    auto now = t0;
    (void)svc->render();
    double cpu = 0;
    for (auto _ : state) {
      state.PauseTiming();
      std::this_thread::sleep_for(10ms);
      now += 10ms;
      tracker->ManuallySetNow(now);
      const double before = ThreadCpuSeconds();
      state.ResumeTiming();
      auto st = svc->render();
      benchmark::DoNotOptimize(st);
      cpu += ThreadCpuSeconds() - before;
    }
    state.counters["cpu_us"] = benchmark::Counter(1e6 * cpu / double(state.iterations()));
    // What a cold frame pays for: each page it touches (code, heap, stack) costs a fresh address
    // translation, on virtual machines far more than the work on it. The second of two readings
    // counts: the first also counts the code of the reading itself.
    for (int k = 0; k < 2; ++k) {
      std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
      if (!f) break;
      std::fputs("1", f);
      std::fclose(f);
      now += 10ms;
      tracker->ManuallySetNow(now);
      (void)svc->render();
      state.counters["pages"] = double(ReferencedKiB() / 4);
    }
  }

  // The process's pages referenced since the last clear, in KiB (0 where unknown).
  static long ReferencedKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      long kib = 0;
      if (std::sscanf(line.c_str(), "Referenced: %ld kB", &kib) == 1) return kib;
    }
    return 0;
  }

  static double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
  }

  void Run(benchmark::State& state) {
    auto now = t0;
    (void)svc->render();  // warm the caches
    for (auto _ : state) {
      now += 10ms;
      tracker->ManuallySetNow(now);
      auto st = svc->render();
      benchmark::DoNotOptimize(st);
    }
  }
};

cfg::ZoneConfigData Base(int d) {
  cfg::ZoneConfigData data;
  if (d % 2 == 0) data.BaseFoundationGraphicIDs = std::vector<std::string>{"wave"};
  data.BaseDefaultColor = {10, 20, 30};
  return data;
}

void BM_RenderFrame2000Zones(benchmark::State& state) {
  Frames f({Wave("wave")}, [](int d, int, uint8_t&) { return Base(d); });
  f.Run(state);
  state.counters["zones"] = double(f.layers->GetLayer(0).size());
}
BENCHMARK(BM_RenderFrame2000Zones)->Unit(benchmark::kMicrosecond);

// The demo's size: about 105 zones (a keyboard and a mouse), every one on the wave.
void BM_RenderFrame105Zones(benchmark::State& state) {
  Frames f({Wave("wave")}, [](int, int, uint8_t&) { return Base(0); }, 1, 105);
  f.Run(state);
  state.counters["zones"] = double(f.layers->GetLayer(0).size());
}
BENCHMARK(BM_RenderFrame105Zones)->Unit(benchmark::kMicrosecond);

// The demo's frame as the render loop meets it, 10 ms after the previous one.
void BM_RenderFrame105ZonesAfterSleep(benchmark::State& state) {
  Frames f({Wave("wave")}, [](int, int, uint8_t&) { return Base(0); }, 1, 105);
  f.RunAfterSleep(state);
}
BENCHMARK(BM_RenderFrame105ZonesAfterSleep)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The same frame with input: one key of each device started a ripple over that device's zones
// (10 spatial graphics running), and ten keys of each device play a local reaction (100), none
// of which end while measured.
void BM_RenderFrameReactive2000Zones(benchmark::State& state) {
  std::vector<cfg::GraphicConfig> graphics{Wave("wave")};
  for (int d = 0; d < 10; ++d) graphics.push_back(Wave("ripple" + std::to_string(d)));
  graphics.push_back(Wave("local"));
  Frames f(graphics, [](int d, int z, uint8_t& hid) {
    auto data = Base(d);
    const std::string ripple = "ripple" + std::to_string(d);
    data.ReactiveGraphicIDs = std::vector<std::string>{ripple};
    // Keys 5-14 play locally, key 4 (zone 50) starts the device's ripple.
    hid = uint8_t(z < 10 ? 5 + z : z == 50 ? 4 : 100);
    if (z == 50) data.TriggerConfig = glim::derador::TriggerConfig{false, ripple};
    if (z < 10) data.TriggerConfig = glim::derador::TriggerConfig{true, "local"};
    return data;
  });
  for (int k = 4; k < 15; ++k) f.svc->HandleInputTrigger(0, k);
  f.Run(state);
  state.counters["spatial"] = double(f.svc->reactiveGraphics().GetGraphics().size());
  state.counters["reactive"] = double(f.layers->GetLayer(1).size());
}
BENCHMARK(BM_RenderFrameReactive2000Zones)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
