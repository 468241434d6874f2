// The colour layers under the frame output's and the renderer's load: 2,000 zones (10 devices of
// 200), layer 0 opaque for all, layer 1 translucent for 200.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "glimSync/layers/layers.h"

namespace {

using namespace glimSync::layers;

struct Fixture {
  std::vector<std::string> zones;
  std::vector<ZoneColor> base, reactive;
  std::shared_ptr<layers> l = NewLayers();
  std::shared_ptr<LayerMerging> merging = NewLayerMerging(l);

  Fixture() {
    for (uint64_t device = 1; device <= 10; ++device) {
      for (uint64_t i = 0; i < 200; ++i) {
        uint64_t id = (device << 48) | ((i % 20) << 32) | ((i / 20) << 16);
        zones.push_back(std::to_string(id));
      }
    }
    for (size_t i = 0; i < zones.size(); ++i) {
      uint8_t v = uint8_t(i);
      base.push_back({zones[i], LayerColor::Opaque(Color{v, uint8_t(255 - v), 40})});
      if (i % 10 == 0) reactive.push_back({zones[i], LayerColor::StraightAlpha(Color{255, 0, v}, 128)});
    }
    merging->SetPriorities({1, 0});
    l->AddColors(0, base);
    l->ClearLayerAndAddColors(1, reactive);
  }
};

void BM_GetColors(benchmark::State& state) {
  Fixture f;
  ZoneColorMap out;
  for (auto _ : state) {
    out.clear();
    f.merging->GetColors(out, f.zones);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GetColors)->Unit(benchmark::kMicrosecond);

void BM_RendererTickWrites(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.l->AddColors(0, f.base);
    f.l->ClearLayerAndAddColors(1, f.reactive);
  }
}
BENCHMARK(BM_RendererTickWrites)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
