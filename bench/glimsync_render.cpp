// One renderer frame over 10 devices of 200 zones: a radial foundation wave on the zones of
// even devices, the default colour on the others, both layers written; and the same with
// reactive graphics running. The clock moves 10 ms a frame, as the render loop's would.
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

// The same frame with input: one key of each device started a ripple over that device's zones
// (10 spatial graphics running), and ten keys of each device play a local reaction (100), none
// of which end while measured.
void BM_RenderFrameReactive2000Zones(benchmark::State& state) {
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
  wave.Foreground.PhaseMatrixShape = 1;
  wave.Foreground.Gradient.Colors =
      std::vector<cfg::ColorPosition>{{{255, 0, 0}, 0}, {{0, 0, 255}, 128}, {{0, 255, 0}, 200}};
  std::vector<cfg::GraphicConfig> graphics{wave};
  for (int d = 0; d < 10; ++d) {
    auto ripple = wave;  // no repetition count: runs for the whole measurement
    ripple.UniqueID = "ripple" + std::to_string(d);
    graphics.push_back(ripple);
  }
  auto local = wave;
  local.UniqueID = "local";
  graphics.push_back(local);
  adapter->lists["bench"] = {{fakes::Foundation("wave")}, {}, graphics};
  for (int d = 0; d < 10; ++d) {
    for (int z = 0; z < 200; ++z) {
      std::string id = std::to_string((uint64_t(d + 1) << 48) | (uint64_t(z % 20) << 32) | (uint64_t(z / 20) << 16));
      auto zone = fakes::Zone(id, uint16_t(31000 + d * 500 + (z % 20) * 22), uint16_t(30000 + (z / 20) * 22));
      // Keys 5-14 play locally, key 4 (zone 50) starts the device's ripple.
      zone.HidCode = uint8_t(z < 10 ? 5 + z : z == 50 ? 4 : 100);
      cache->zones.push_back(zone);
      cfg::ZoneConfigData data;
      if (d % 2 == 0) data.BaseFoundationGraphicIDs = std::vector<std::string>{"wave"};  // as above
      data.ReactiveGraphicIDs = std::vector<std::string>{"ripple" + std::to_string(d)};
      data.BaseDefaultColor = {10, 20, 30};
      if (z == 50) data.TriggerConfig = glim::derador::TriggerConfig{false, "ripple" + std::to_string(d)};
      if (z < 10) data.TriggerConfig = glim::derador::TriggerConfig{true, "local"};
      adapter->zones["bench"][id] = data;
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
  svc.HandleInputTrigger(0, 4);
  for (int k = 5; k < 15; ++k) svc.HandleInputTrigger(0, k);
  auto now = t0;
  (void)svc.render();
  for (auto _ : state) {
    now += 10ms;
    tracker->ManuallySetNow(now);
    auto st = svc.render();
    benchmark::DoNotOptimize(st);
  }
  state.counters["spatial"] = double(svc.reactiveGraphics().GetGraphics().size());
  state.counters["reactive"] = double(layers->GetLayer(1).size());
}
BENCHMARK(BM_RenderFrameReactive2000Zones)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
