// One configuration preview (48 frames) over 10 devices of 200 zones: a radial foundation wave
// on the zones of even devices, the default colour on the others, and one zone lit by the
// screen-reactive effect from the embedded picture. Goal: under 100 ms a preview.
#include <benchmark/benchmark.h>

#include "glimSync/derador_rendering/fakes.h"
#include "glimSync/derador_rendering/preview.h"
#include "glimSync/reflect/reflect.h"

namespace {

namespace dr = glimSync::derador_rendering;
namespace fk = glimSync::derador_rendering::fakes;
using namespace std::chrono_literals;

struct NoRows final : dr::previewStore {
  base::Result<std::vector<dr::cfg::ConfigPreviewKey>> GetUnpreviewedKeys() override { return {}; }
  base::Result<std::vector<dr::cfg::ConfigPreviewKey>> GetAllPreviewKeys() override { return {}; }
  base::Status SavePreview(const dr::cfg::ConfigPreviewData&) override { return {}; }
};

struct EveryZone final : dr::allZonesCache {
  std::shared_ptr<fk::ZoneCache> cache;
  base::Result<std::vector<dr::CacheGlimSyncZone>> GetAllZones() override { return cache->zones; }
};

dr::cfg::GraphicConfig Wave(const std::string& id) {
  auto wave = fk::SolidGraphic(id, {255, 0, 0});
  wave.Foreground.Duration = 2000;
  wave.Foreground.SpatialWavelength = 256;
  wave.Foreground.PhaseMatrixShape = 1;
  wave.Foreground.Origin = {32000, 31000};
  wave.Foreground.Gradient.Colors =
      std::vector<dr::cfg::ColorPosition>{{{255, 0, 0}, 0}, {{0, 0, 255}, 128}, {{0, 255, 0}, 200}};
  return wave;
}

void BM_Preview2000ZonesWithScreenReactive(benchmark::State& state) {
  auto store = std::make_shared<fk::ConfigStore>();
  auto adapter = std::make_shared<fk::Adapter>();
  auto cache = std::make_shared<fk::ZoneCache>();
  auto layers = glimSync::layers::NewLayers();
  dr::cfg::GlimSyncConfiguration c;
  c.Id = "bench";
  c.Data.IdleTimeMs = 60000;
  store->configs["bench"] = c;
  store->current = "bench";
  adapter->lists["bench"] = {{fk::Foundation("wave")}, {}, {Wave("wave")}};
  for (int d = 0; d < 10; ++d) {
    for (int z = 0; z < 200; ++z) {
      std::string id = std::to_string((uint64_t(d + 1) << 48) | (uint64_t(z % 20) << 32) | (uint64_t(z / 20) << 16));
      cache->zones.push_back(fk::Zone(id, uint16_t(31000 + d * 500 + (z % 20) * 22), uint16_t(30000 + (z / 20) * 22)));
      dr::cfg::ZoneConfigData data;
      if (d % 2 == 0) data.BaseFoundationGraphicIDs = std::vector<std::string>{"wave"};
      data.BaseDefaultColor = {10, 20, 30};
      if (d == 1 && z == 0) {
        data.BaseUniqueEffectType = glim::types::rendering_service_types::kUniqueEffectReflect;
        data.BaseUniqueEffectData.ReflectData = dr::cfg::ReflectData{6};
      }
      adapter->zones["bench"][id] = data;
    }
  }
  auto reflect = std::make_shared<glimSync::reflect::service>(nullptr, layers, glimSync::effect_service::kModePreview);
  reflect->Initialize();
  base::FakeClock clock;
  dr::PreviewDependencies deps;
  deps.shared = fk::Dependencies(store, adapter, cache, layers,
                                 glimSync::derador_time::NewService(glimSync::derador_time::NewManualClock(clock.Now())));
  deps.shared.reflectService = reflect;
  deps.shared.clock = &clock;
  deps.store = std::make_shared<NoRows>();
  auto all = std::make_shared<EveryZone>();
  all->cache = cache;
  deps.allZones = all;
  base::Status st;
  auto previews = dr::newPreviewServiceWithoutGoroutine(std::move(deps), st);
  if (!st) {
    state.SkipWithError(st.error().Text().c_str());
    return;
  }
  size_t zones = 0;
  for (auto _ : state) {
    auto p = previews->generatePreview("bench", "base");
    if (!p) {
      state.SkipWithError(p.error().Text().c_str());
      return;
    }
    zones = p->Frames->back().size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["zones"] = double(zones);
}
BENCHMARK(BM_Preview2000ZonesWithScreenReactive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
