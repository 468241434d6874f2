// One foundation graphic (radial foreground and aperture) over 2,000 single-pixel zones, through
// render flags, phase flags, plot, images and overlay colours, with containers reused and the
// phase cache warm: what one renderer pass costs per foundation.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "shared/glim/derador/graphic_config_map.h"
#include "shared/glim/derador/overlay.h"

namespace {

using namespace glim::derador;

struct Pass {
  RenderFlags flags;
  PhaseFlags phases;
  GraphicPlot plot;
  PixelImage color, mask;
  GraphicState state;
  std::vector<OverlayPositions> positions;
  std::vector<Color> out;

  void Run(const Foundation& f, uint32_t now) {
    flags.clear();
    phases.clear();
    color.Values.clear();
    mask.Values.clear();
    if (!f.ActiveGraphic.GetGraphicState(now, state)) return;
    for (const auto& p : positions) flags.SetOverlayRenderFlag(p, kInfiniteBox);
    SetPhaseFlagsForGradientImage(f.ActiveGraphic, flags, phases);
    MakeGraphicPlot(f.ActiveGraphic, state, phases, plot);
    RenderGradientImage(f.ActiveGraphic, plot, flags, color, mask);
    out.clear();
    for (const auto& p : positions) {
      auto [ok, c] = GetOverlayColor(color, p);
      if (ok) out.push_back(c);
    }
  }
};

void BM_FoundationOverlay(benchmark::State& state) {
  GraphicConfigMap map(NewBasePhaseMatrixService());
  map.AddGradient(MemoryGradient{Color{0, 0, 0}, std::vector<GradientSection>{{Color{255, 255, 255}, 255}}});
  map.AddGradient(MemoryGradient{Color{255, 255, 0}, std::vector<GradientSection>{{Color{255, 128, 0}, 255}}});
  GradientWaveConfig fg{{2000, 256, 0}, {0, 0}, {kShapeRadial, kInfiniteBox}, 0, false};
  GradientWaveConfig ap{{3000, 512, 0}, {0, 0}, {kShapeRadial, kInfiniteBox}, 1, false};
  (void)map.AddGradientWave(fg);
  (void)map.AddGradientWave(ap);
  map.AddGraphic(GraphicConfig{0, 0, 0, 65535, 1, "g"});
  (void)map.AddFoundation(FoundationConfig{{100, 40}, "g", 255}, 0);
  const Foundation f = map.Foundations[0].Foundation;

  Pass pass;
  pass.color.Size = pass.mask.Size = {65535, 65535};
  for (int i = 0; i < 2000; ++i) {
    OverlayPositions p;
    GetOverlayPositions(MappedPosition{uint16_t((i % 100) * 2), false, uint16_t((i / 100) * 4), false}, p);
    pass.positions.push_back(p);
  }
  uint32_t now = 0;
  pass.Run(f, now);  // warm the cache and the containers
  for (auto _ : state) {
    now += 10;
    pass.Run(f, now);
    benchmark::DoNotOptimize(pass.out);
  }
  state.counters["zones"] = double(pass.out.size());
}
BENCHMARK(BM_FoundationOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
