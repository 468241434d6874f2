/*
 * Follows pixels through the evaluation of a graphic at one moment. Zones become pixel positions
 * and raise flags, the flagged pixels yield the phases to compute, the phases are plotted into
 * colours, and the plot is painted into images from which zone colours are averaged back. Painting
 * lowers the flag of a pixel that got a value, so a graphic rendered later over the same flags
 * fills only what is left. The Pipeline fixture supplies waves and graphics for these steps; other
 * tests compare the zone pass with the images, run two evaluations at once and check the logging
 * of missing inputs.
 */
#include "shared/glim/derador/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "lib/base/log.h"

namespace glim::derador {
namespace overlay_test {

const Color kBlack{0, 0, 0};
const Color kWhite{255, 255, 255};

// Without sections the initial colour holds at every position.
MemoryGradient Flat(Color c) { return MemoryGradient{c, std::vector<GradientSection>{}}; }
MemoryGradient BlackToWhite() { return MemoryGradient{kBlack, std::vector<GradientSection>{{kWhite, 255}}}; }

OverlayPositions Positions(MappedPosition m) {
  OverlayPositions p;
  GetOverlayPositions(m, p);
  return p;
}

OverlayPositions At(uint16_t x, uint16_t y) { return Positions({x, false, y, false}); }

TEST(Overlay, PositionsOfBordersAndCorners) {
  auto corner = Positions({0, true, 0, true});
  // At pixel 0 there is no neighbour before it: the coordinate stays 0 instead of wrapping to
  // 65535, and the zone still counts four positions.
  ASSERT_EQ(corner.Count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(corner.Positions[i], (PixelPosition{0, 0}));
  // A border flag adds the pixel one before on that axis. With both flags the order is (x, y), (x
  // − 1, y), (x, y − 1), (x − 1, y − 1), which the averaging below relies on.
  auto xBorder = Positions({5, true, 3, false});
  ASSERT_EQ(xBorder.Count, 2);
  EXPECT_EQ(xBorder.Positions[0], (PixelPosition{5, 3}));
  EXPECT_EQ(xBorder.Positions[1], (PixelPosition{4, 3}));
  auto both = Positions({5, true, 3, true});
  ASSERT_EQ(both.Count, 4);
  EXPECT_EQ(both.Positions[2], (PixelPosition{5, 2}));
  EXPECT_EQ(both.Positions[3], (PixelPosition{4, 2}));
  EXPECT_EQ(Positions({5, false, 3, false}).Count, 1);
}

TEST(Overlay, FlagsOnlyInsideTheBox) {
  RenderFlags flags;
  // Height 65535 and width 3, of which only the height is unbounded: x = 3 is still inside, x = 4
  // is not.
  const BoxDimension width3{65535, 3, 1, true, false};
  flags.SetOverlayRenderFlag(At(4, 0), width3);
  flags.SetOverlayRenderFlag(At(3, 900), width3);
  EXPECT_FALSE(flags.contains(PixelPosition{4, 0}));
  EXPECT_TRUE(flags.at(PixelPosition{3, 900}));
  flags[PixelPosition{9, 9}] = false;
  flags.SetOverlayRenderFlag(At(9, 10), BoxDimension{9, 9, 1, false, false});  // outside: left as it is
  EXPECT_FALSE(flags.contains(PixelPosition{9, 10}));
  EXPECT_FALSE(flags.at(PixelPosition{9, 9}));
}

TEST(Overlay, AveragingAndZoneColours) {
  OverlayPositions four = Positions({1, true, 1, true});
  PixelImage image;
  image.Size = {10, 10};
  // In position order: red at (1, 1), blue at (0, 1), green at (1, 0), white at (0, 0). Red
  // towards blue gives (127, 0, 128), green towards white (128, 255, 128); blending the second
  // towards the first gives (128, 127, 128). The other direction would give (127, 128, 128).
  const Color cs[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, kWhite};
  for (int i = 0; i < 4; ++i) image.Values[four.Positions[i]] = DomainValue{cs[i], true};
  auto [ok, c] = GetOverlayColor(image, four);
  EXPECT_TRUE(ok);
  EXPECT_EQ(c, (Color{128, 127, 128}));  // (green→white) towards (red→blue), each at 128

  OverlayPositions two = Positions({1, true, 1, false});
  // Two pixels need a single blend from the first towards the second, and one pixel's colour is
  // returned as it is.
  EXPECT_EQ(GetOverlayColor(image, two).second, (Color{127, 0, 128}));
  EXPECT_EQ(GetOverlayColor(image, At(1, 1)).second, (Color{255, 0, 0}));

  EXPECT_EQ(GetOverlayColor(image, OverlayPositions{}), std::make_pair(false, kBlack));
  EXPECT_EQ(GetOverlayColor(image, At(11, 1)), std::make_pair(false, kBlack));  // outside the image
  EXPECT_EQ(GetOverlayColor(image, At(2, 2)), std::make_pair(false, kBlack));   // missing
  // The entry stays in the image but counts as missing: one pixel without a value leaves the whole
  // zone without a colour.
  image.Values[PixelPosition{1, 0}].HasValue = false;
  EXPECT_EQ(GetOverlayColor(image, four), std::make_pair(false, kBlack));       // one without a value
}

TEST(Overlay, PhaseFlagsTextListsPhasesAscending) {
  PhaseFlags f;
  f[7] = true;
  f[-1] = false;
  f[3] = true;
  EXPECT_EQ(f.String(), "*PhaseFlags {\n phase value -1: false\n phase value 3: true\n phase value 7: true}");
}

// The example wave (1000 ms, wavelength 256, one repetition) at t = 500 on a horizontal matrix,
// a black-to-white gradient, and an endless aperture of brightness 128.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    map_.AddGradient(BlackToWhite());                // 0
    // Used as an aperture, a gradient colour is read as a mask: red is the opacity, green the
    // brightness.
    map_.AddGradient(Flat(Color{255, 128, 0}));      // 1: opacity 255, brightness 128
    map_.AddGradient(Flat(Color{200, 0, 0}));        // 2
    map_.AddGradient(Flat(Color{0, 0, 255}));        // 3
    Wave({1000, 256, 1}, 0);                         // wave 0: the example wave
    Wave({1000, 256, 0}, 1);                         // wave 1: endless aperture
    Wave({1000, 256, 0}, 2);                         // wave 2: endless red
    Wave({1000, 256, 0}, 3);                         // wave 3: endless blue
    // Wave indices run foreground, background, aperture, and 65535 means none. The last two
    // graphics are red over blue and differ only in the aperture, endless wave 1 or the example
    // wave 0.
    map_.AddGraphic(GraphicConfig{0, 0, 0, 65535, 1, "fg+aperture"});
    map_.AddGraphic(GraphicConfig{0, 0, 2, 65535, 65535, "red"});
    map_.AddGraphic(GraphicConfig{1, 0, 2, 3, 1, "masked"});
    map_.AddGraphic(GraphicConfig{1, 0, 2, 3, 0, "masked, finite aperture"});
  }
  void Wave(WaveDefinition def, int64_t gradient) {
    ASSERT_TRUE(map_.AddGradientWave(GradientWaveConfig{def, {0, 0}, {kShapeHorizontal, kInfiniteBox}, gradient, false}));
  }
  // Started at 0, so the time passed to GetGraphicState is also the elapsed time.
  ActiveGraphic Active(const std::string& id) { return ActiveGraphic{map_.GetGraphic(id).first, 0, {0, 0}, 0, 0}; }

  // Flags, phase flags, plot and images of one graphic at t = 500.
  // With `flag`, the zones' pixels are flagged first; otherwise the flags stay as the last
  // graphic left them.
  void Render(const ActiveGraphic& g, const std::vector<OverlayPositions>& zones, PixelImage& color, PixelImage& mask,
              bool flag = true) {
    if (flag) {
      for (const auto& z : zones) flags_.SetOverlayRenderFlag(z, kInfiniteBox);
    }
    GraphicState state;
    ASSERT_TRUE(g.GetGraphicState(500, state));
    // Each step feeds the next: the plot covers only phases collected from the raised flags, so
    // flags must be set before this point.
    PhaseFlags phases;
    SetPhaseFlagsForGradientImage(g, flags_, phases);
    GraphicPlot plot;
    MakeGraphicPlot(g, state, phases, plot);
    color.Size = mask.Size = {65535, 65535};
    RenderGradientImage(g, plot, flags_, color, mask);
  }

  GraphicConfigMap map_{NewBasePhaseMatrixService()};
  RenderFlags flags_;
};

TEST_F(Pipeline, ForegroundAndApertureEndToEnd) {
  // At 500 ms the position is 32768 at distance 0 and falls by 8 per pixel: 32760 at 1, 8 at 4095,
  // 0 at 4096, where the wave has not arrived yet.
  const std::vector<OverlayPositions> zones = {At(0, 0), At(1, 0), At(4095, 0), At(4096, 0)};
  PixelImage color, mask;
  Render(Active("fg+aperture"), zones, color, mask);
  // Positions 32768, 32760 and 8 sample grey 128, 128 and 0; the aperture halves them (× 128 / 256).
  EXPECT_EQ(GetOverlayColor(color, zones[0]), std::make_pair(true, Color{64, 64, 64}));
  EXPECT_EQ(GetOverlayColor(color, zones[1]), std::make_pair(true, Color{64, 64, 64}));
  EXPECT_EQ(GetOverlayColor(color, zones[2]), std::make_pair(true, Color{0, 0, 0}));
  // Past the front: no value, still flagged, its vector zeroed.
  EXPECT_FALSE(GetOverlayColor(color, zones[3]).first);
  EXPECT_TRUE(flags_.at(PixelPosition{4096, 0}));
  EXPECT_FALSE(flags_.at(PixelPosition{4095, 0}));
  EXPECT_EQ(mask.Values.at(PixelPosition{0, 0}).Vector.GetMaskBrightness(), 128);

  // A second graphic with the same flags paints only what is left.
  PixelImage color2, mask2;
  Render(Active("red"), zones, color2, mask2, false);
  EXPECT_EQ(GetOverlayColor(color2, zones[3]), std::make_pair(true, Color{200, 0, 0}));
  // Of the four zones only pixel 4096 was still flagged, so one entry shows the painted three were
  // left out.
  EXPECT_EQ(color2.Values.size(), 1u);
  EXPECT_FALSE(mask2.Values.at(PixelPosition{4096, 0}).HasValue);  // no aperture: valueless mask
  EXPECT_FALSE(flags_.at(PixelPosition{4096, 0}));
}

// A pass over the pixels of the previous one may take its phases only for the same wave and
// origin: each pass must find what a task that never rendered before finds.
TEST_F(Pipeline, APassOverTheSamePixelsFindsTheGraphicsOwnPhases) {
  for (const auto& z : {At(0, 0), At(300, 0), At(4000, 0)}) flags_.SetOverlayRenderFlag(z, kInfiniteBox);
  auto phasesOf = [&](const ActiveGraphic& g) {
    PhaseFlags phases;
    SetPhaseFlagsForGradientImage(g, flags_, phases);
    std::vector<int32_t> out;
    for (const auto& [p, needed] : phases) out.push_back(p);
    std::sort(out.begin(), out.end());
    return out;
  };
  // A new thread starts without anything a former pass may have kept per thread, which makes its
  // answer the reference.
  auto onAFreshTask = [&](const ActiveGraphic& g) {
    std::vector<int32_t> out;
    std::thread([&] { out = phasesOf(g); }).join();
    return out;
  };
  const ActiveGraphic still = Active("fg+aperture");
  ActiveGraphic moved = still;
  moved.Origin = {1000, 0};
  const ActiveGraphic red = Active("red");
  // Phases from origin 0 are 0, 300 and 4000; from origin 1000 they are 700, 1000 and 3000. Unless
  // the two differ, a wrongly reused list would pass unnoticed.
  ASSERT_NE(onAFreshTask(still), onAFreshTask(moved));
  const std::vector<const ActiveGraphic*> passes = {&still, &still, &moved, &moved, &still, &red};
  for (const ActiveGraphic* g : passes) {
    EXPECT_EQ(phasesOf(*g), onAFreshTask(*g));
  }
}

TEST_F(Pipeline, ABorderZoneSharingAPhaseIsScaledOnce) {
  // Both pixels of a y-border zone lie at horizontal distance 1: one phase, two pixels.
  const std::vector<OverlayPositions> zones = {Positions({1, false, 5, true})};
  PixelImage color, mask;
  // Each pixel's 128 is halved to 64. Applying the aperture once per pixel to the shared phase
  // would halve it twice, giving 32.
  Render(Active("fg+aperture"), zones, color, mask);
  EXPECT_EQ(GetOverlayColor(color, zones[0]), std::make_pair(true, Color{64, 64, 64}));
}

TEST_F(Pipeline, MaskedImagesNeedAllThreeWaves) {
  const std::vector<OverlayPositions> zones = {At(2, 0), At(5000, 0)};
  // Raised once, outside the helper, so that the second graphic sees the flags the first one left.
  for (const auto& z : zones) flags_.SetOverlayRenderFlag(z, kInfiniteBox);
  auto run = [&](const std::string& id, PixelImage& fg, PixelImage& bg, PixelImage& result) {
    Foundation f;
    f.ActiveGraphic = Active(id);
    GraphicState state;
    f.ActiveGraphic.GetGraphicState(500, state);
    PhaseFlags phases;
    SetPhaseFlagsForGradientImage(f.ActiveGraphic, flags_, phases);
    GraphicPlot plot;
    MakeGraphicPlot(f.ActiveGraphic, state, phases, plot);
    result.Size = {65535, 65535};
    RenderMaskedImage(f, plot, flags_, fg, bg, result);
  };
  // Finite aperture (the example wave): at 5000 the aperture has no value, so no result.
  PixelImage fg, bg, partial;
  // Blue towards red at opacity 128 is (100, 0, 127); brightness 128 halves that to (50, 0, 63).
  // Pixel 5000 lies beyond the finite aperture's front at 4096.
  run("masked, finite aperture", fg, bg, partial);
  EXPECT_TRUE(fg.Values.at(PixelPosition{5000, 0}).HasValue);
  EXPECT_TRUE(bg.Values.at(PixelPosition{5000, 0}).HasValue);
  // Opacity from the aperture gradient's red byte (position 32768: 128), brightness its green (128).
  EXPECT_EQ(GetOverlayColor(partial, zones[0]).second, (Color{50, 0, 63}));
  EXPECT_FALSE(GetOverlayColor(partial, zones[1]).first);
  EXPECT_FALSE(flags_.at(PixelPosition{2, 0}));
  EXPECT_TRUE(flags_.at(PixelPosition{5000, 0}));
  // The endless aperture (opacity 255, brightness 128) paints the rest: red halved.
  PixelImage fg2, bg2, rest;
  run("masked", fg2, bg2, rest);
  EXPECT_EQ(rest.Values.size(), 1u);
  EXPECT_EQ(GetOverlayColor(rest, zones[1]), std::make_pair(true, Color{100, 0, 0}));
  EXPECT_FALSE(flags_.at(PixelPosition{5000, 0}));
}

TEST_F(Pipeline, PixelsWithoutPhaseGetNoValue) {
  auto service = NewBasePhaseMatrixService();
  GraphicConfigMap map(service);
  map.AddGradient(Flat(kWhite));
  // The row shape reaches one row either way: (3, 1) gets phase 3, (3, 2) gets −1. The wave is
  // endless, so phase 3 has a value already at time 0.
  ASSERT_TRUE(map.AddGradientWave(GradientWaveConfig{{1000, 256, 0}, {0, 0}, {kShapeHorizontalRow, kInfiniteBox}, 0, false}));
  map.AddGraphic(GraphicConfig{0, 0, 0, 65535, 65535, "row"});
  ActiveGraphic g{map.GetGraphic("row").first, 0, {0, 0}, 0, 0};
  RenderFlags flags;
  flags.SetOverlayRenderFlag(At(3, 1), kInfiniteBox);
  flags.SetOverlayRenderFlag(At(3, 2), kInfiniteBox);  // two rows off: phase −1
  GraphicState state;
  g.GetGraphicState(0, state);
  PhaseFlags phases;
  SetPhaseFlagsForGradientImage(g, flags, phases);
  // −1 is collected like another phase; it is the later steps that give it no value.
  EXPECT_TRUE(phases.at(-1));
  EXPECT_TRUE(phases.at(3));
  GraphicPlot plot;
  MakeGraphicPlot(g, state, phases, plot);
  PixelImage color, mask;
  color.Size = {65535, 65535};
  RenderGradientImage(g, plot, flags, color, mask);
  EXPECT_EQ(GetOverlayColor(color, At(3, 1)), std::make_pair(true, kWhite));
  EXPECT_FALSE(GetOverlayColor(color, At(3, 2)).first);
  EXPECT_EQ(color.Values.at(PixelPosition{3, 2}).Vector.AsColor(), kBlack);
  EXPECT_TRUE(flags.at(PixelPosition{3, 2}));
  EXPECT_FALSE(flags.at(PixelPosition{3, 1}));
}

// A pass over indexed zones gives each zone the colour and the aperture value the image
// pipeline gives it: zones on borders and corners, two zones on one pixel, pixels past the front,
// graphics with and without an aperture, moved origins, and a later pass over
// some of the zones only (whose phases are not those of the pass before).
TEST_F(Pipeline, AZonePassGivesWhatTheImagesGive) {
  map_.AddGraphic(GraphicConfig{0, 0, 0, 65535, 65535, "fg only"});
  const std::vector<OverlayPositions> zones = {At(0, 0),    At(1, 0),    At(4095, 0),           At(4096, 0),
                                               At(0, 0),    Positions({1, false, 5, true}), Positions({300, true, 2, true}),
                                               At(9000, 3), Positions({4096, true, 0, false})};
  PixelIndex index;
  for (const auto& z : zones) index.AddZone(z);
  // One pixel each for the first four zones and the one at (9000, 3), two for the y-border and
  // four for the corner make 11.
  EXPECT_EQ(index.Pixels().size(), 11u);  // the second zone at (0, 0) and the last add none
  GradientPass pass;
  struct Case {
    std::string graphic;
    PhasePoint origin;
    std::vector<size_t> zones;
  };
  // Runs the same pass twice, moves the origin, then takes zones 3, 7 and 8 alone. From origin
  // 2000, pixel 4096 is at distance 2096 and has a value, unlike from origin 0; pixel 9000, at
  // 7000, stays past the front.
  const std::vector<Case> cases = {
      {"fg+aperture", {0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {"fg+aperture", {0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"fg+aperture", {2000, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {"fg+aperture", {2000, 0}, {3, 7, 8}},
      {"red", {0, 0}, {8, 2, 0}},          {"fg only", {0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphic + " from " + std::to_string(c.origin.X) + ", zones " + std::to_string(c.zones.size()));
    ActiveGraphic g = Active(c.graphic);
    g.Origin = c.origin;
    GraphicState state;
    ASSERT_TRUE(g.GetGraphicState(500, state));
    // Flags of pixels that got no value are still up from the case before and would add phases and
    // pixels to this one.
    flags_.clear();
    std::vector<OverlayPositions> taking;
    for (size_t z : c.zones) taking.push_back(zones[z]);
    PixelImage color, mask;
    Render(g, taking, color, mask);
    // The one pass object serves all cases, so whatever it kept from the case before must not show
    // in this result.
    pass.Render(g, state, index, c.zones);
    for (size_t z : c.zones) {
      SCOPED_TRACE("zone " + std::to_string(z));
      EXPECT_EQ(pass.ZoneColor(z), GetOverlayColor(color, zones[z]));
      // A zone's aperture value is compared with the mask of its first pixel, not an average.
      const DomainValue& want = mask.Values.at(zones[z].Positions[0]);
      EXPECT_EQ(pass.ZoneMask(z).HasValue, want.HasValue);
      if (want.HasValue) {
        EXPECT_EQ(pass.ZoneMask(z).Vector.AsMask(), want.Vector.AsMask());
      }
    }
  }
  // The cases above are not all alike.
  ActiveGraphic g = Active("fg+aperture");
  GraphicState state;
  ASSERT_TRUE(g.GetGraphicState(500, state));
  pass.Render(g, state, index, std::vector<size_t>{0, 3});
  EXPECT_EQ(pass.ZoneColor(0), std::make_pair(true, Color{64, 64, 64}));
  EXPECT_FALSE(pass.ZoneColor(3).first);
}

TEST(Overlay, PlotsZeroPhasesTheWaveHasLeft) {
  auto service = NewBasePhaseMatrixService();
  GradientWave wave;
  wave.Matrix = service->NewPhaseMatrix(kShapeHorizontal, kInfiniteBox).value();
  wave.Gradient = MemoryGradient{kWhite, std::vector<GradientSection>{}};
  wave.Wave = CreateWaveFunction(WaveDefinition{1000, 256, 1});
  WaveState state;
  // One repetition at 500 ms has reached distance 4096, so phase 100 has a value and 5000 does
  // not.
  wave.Wave.GetWaveState(500, 0, state);
  PhaseFlags phases;
  phases[100] = true;
  phases[5000] = true;
  phases[7] = false;  // not needed this pass
  GraphicVectorPlot plot;
  DomainPlot domain;
  plot.plotValues[5000] = Color{9, 9, 9};  // from an earlier pass
  GetGradientPlot(&wave, state, plot, domain, phases);
  EXPECT_EQ(plot.plotValues.at(100).AsColor(), kWhite);
  EXPECT_TRUE(domain.plotValues.at(100));
  EXPECT_EQ(plot.plotValues.at(5000).AsColor(), kBlack);
  EXPECT_FALSE(domain.plotValues.at(5000));
  // A lowered flag means no entry is made, not a zeroed one.
  EXPECT_FALSE(plot.plotValues.contains(7));

  // Without a wave both plots are emptied, including what the previous call stored.
  GetGradientPlot(nullptr, state, plot, domain, phases);
  EXPECT_TRUE(plot.plotValues.empty());
  EXPECT_TRUE(domain.plotValues.empty());
}

// The live and the preview renderer evaluate at once over one phase service: each on its own
// map and containers, sharing only the base matrices' caches.
TEST(Overlay, TwoRenderersShareTheBaseMatrices) {
  auto service = NewBasePhaseMatrixService();
  // Reads service through the reference at each call, so the variable decides which caches a run
  // uses.
  auto evaluate = [&](PhasePoint origin, int rounds) {
    GraphicConfigMap map(service);
    map.AddGradient(BlackToWhite());
    map.AddGradient(Flat(Color{255, 200, 0}));
    (void)map.AddGradientWave(GradientWaveConfig{{1500, 128, 0}, {0, 0}, {kShapeRadial, kInfiniteBox}, 0, false});
    (void)map.AddGradientWave(GradientWaveConfig{{900, 300, 0}, {5, 5}, {kShapeRadial, kInfiniteBox}, 1, false});
    map.AddGraphic(GraphicConfig{0, 0, 0, 65535, 1, "g"});
    (void)map.AddFoundation(FoundationConfig{origin, "g", 255}, 0);
    const Foundation f = map.Foundations[0].Foundation;
    std::vector<Color> last;
    RenderFlags flags;
    PhaseFlags phases;
    GraphicPlot plot;
    PixelImage color, mask;
    color.Size = {65535, 65535};
    for (int r = 0; r < rounds; ++r) {
      flags.clear();
      phases.clear();
      color.Values.clear();
      mask.Values.clear();
      GraphicState state;
      f.ActiveGraphic.GetGraphicState(uint32_t(r * 10), state);
      // Each round moves the 40 × 10 block one pixel to the right: 39 columns repeat offsets of
      // the round before and one brings new ones, which mixes cache reads with inserts.
      for (uint16_t i = 0; i < 400; ++i) flags.SetOverlayRenderFlag(At(uint16_t(i % 40 + r), uint16_t(i / 40)), kInfiniteBox);
      SetPhaseFlagsForGradientImage(f.ActiveGraphic, flags, phases);
      MakeGraphicPlot(f.ActiveGraphic, state, phases, plot);
      RenderGradientImage(f.ActiveGraphic, plot, flags, color, mask);
      last.clear();
      for (uint16_t i = 0; i < 400; ++i) last.push_back(GetOverlayColor(color, At(uint16_t(i % 40 + r), uint16_t(i / 40))).second);
    }
    return last;
  };
  // References computed alone, on a fresh service each.
  auto reference = [&](PhasePoint origin) {
    // Swapping the captured service gives this run empty caches; it must be put back, and all
    // before the threads start, as they read the same variable.
    auto saved = service;
    service = NewBasePhaseMatrixService();
    auto out = evaluate(origin, 30);
    service = saved;
    return out;
  };
  const auto wantA = reference({10, 3}), wantB = reference({-7, 20});
  std::vector<Color> gotA, gotB;
  std::thread a([&] { gotA = evaluate({10, 3}, 30); });
  std::thread b([&] { gotB = evaluate({-7, 20}, 30); });
  a.join();
  b.join();
  EXPECT_EQ(gotA, wantA);
  EXPECT_EQ(gotB, wantB);
  // Rules out that both runs agree merely because the colours do not depend on the origin.
  EXPECT_NE(wantA, wantB);
}

TEST(Overlay, MissingGraphicsLog) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("test", base::LogLevel::kDebug, log);
  ActiveGraphic none;
  RenderFlags flags;
  flags[PixelPosition{1, 1}] = true;
  PhaseFlags phases;
  SetPhaseFlagsForGradientImage(none, flags, phases);
  GraphicPlot plot;
  PixelImage a, b, c;
  RenderGradientImage(none, plot, flags, a, b);
  RenderMaskedImage(Foundation{}, plot, flags, a, b, c);
  DomainValue v{Color{1, 2, 3}, true};
  GetGradientValue(nullptr, plot.Foreground, plot.ForegroundDomain, {}, 0, 0, v);
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("test");
  EXPECT_TRUE(phases.empty() && a.Values.empty() && c.Values.empty());
  EXPECT_TRUE(flags.at(PixelPosition{1, 1}));
  EXPECT_EQ(v.Vector.AsColor(), (Color{1, 2, 3}));
  // One message per call in call order; the two renderers use the same text, so it appears twice.
  EXPECT_EQ(log->Messages(), (std::vector<std::string>{"Parameters passed to SetPhaseFlagsForGradientImage must be non-nil",
                                                        "Parameters passed to RenderGradientImage must be non-nil",
                                                        "Parameters passed to RenderGradientImage must be non-nil",
                                                        "Parameters passed to GetGradientValue must be non-nil"}));
}

}  // namespace overlay_test
}  // namespace glim::derador
