// One renderer frame over 10 devices of 200 zones: a radial foundation wave on the zones of
// even devices, the default colour on the others, both layers written. The clock moves 10 ms a
// frame, as the render loop's would.
#include <benchmark/benchmark.h>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/derador_rendering/fakes.h"

namespace {

using namespace glimSync::derador_rendering;
using namespace std::chrono_literals;

void BM_RenderFrame2000Zones(benchmark::State& state) {
  auto store = std::make_shared<fakes::ConfigStore>();
  auto adapter = std::make_shared<fakes::Adapter>();
  auto cache = std::make_shared<fakes::ZoneCache>();
  auto layers = glimSync::layers::NewLayers();
  auto t0 = glimSync::derador_time::TimePoint{} + 1h;
  std::shared_ptr<glimSync::derador_time::Service> tracker =
      glimSync::derador_time::NewService(glimSync::derador_time::NewManualClock(t0));
  cfg::GlimSyncConfiguration c;
  c.Id = "bench";
  store->configs["bench"] = c;
  store->current = "bench";

  auto wave = fakes::SolidGraphic("wave", {255, 0, 0});
  wave.Foreground.Duration = 2000;
  wave.Foreground.SpatialWavelength = 256;
  wave.Foreground.PhaseMatrixShape = 1;  // radial
  wave.Foreground.Origin = {32000, 31000};
  wave.Foreground.Gradient.Colors =
      std::vector<cfg::ColorPosition>{{{255, 0, 0}, 0}, {{0, 0, 255}, 128}, {{0, 255, 0}, 200}};
  adapter->lists["bench"] = {{fakes::Foundation("wave")}, {}, {wave}};
  cfg::ZoneConfigData lit, unlit;
  lit.BaseFoundationGraphicIDs = std::vector<std::string>{"wave"};
  lit.BaseDefaultColor = unlit.BaseDefaultColor = {10, 20, 30};
  for (int d = 0; d < 10; ++d) {
    for (int z = 0; z < 200; ++z) {
      std::string id = std::to_string((uint64_t(d + 1) << 48) | (uint64_t(z % 20) << 32) | (uint64_t(z / 20) << 16));
      cache->zones.push_back(fakes::Zone(id, uint16_t(31000 + d * 500 + (z % 20) * 22), uint16_t(30000 + (z / 20) * 22)));
      adapter->zones["bench"][id] = d % 2 == 0 ? lit : unlit;
    }
  }
  ServiceDependencies deps;
  deps.colorsLayers = layers;
  deps.configAdapter = adapter;
  deps.configLoader = store;
  deps.phaseService = glim::derador::NewBasePhaseMatrixService();
  deps.timeTracker = tracker;
  deps.zoneCache = cache;
  deradorService svc(deps, kModeStandard);
  (void)svc.RenderConfiguration(c);
  (void)svc.UpdateZonesAndRegistrations({}, cache->zones);
  auto now = t0;
  (void)svc.render();  // warm the caches
  for (auto _ : state) {
    now += 10ms;
    tracker->ManuallySetNow(now);
    auto st = svc.render();
    benchmark::DoNotOptimize(st);
  }
  state.counters["zones"] = double(layers->GetLayer(0).size());
}
BENCHMARK(BM_RenderFrame2000Zones)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
