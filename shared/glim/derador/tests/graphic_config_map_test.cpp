/*
 * Exercises GraphicConfigMap, which turns configs into linked objects: gradients are copied into
 * waves, waves are shared with graphics, and graphics with foundations. An add refers to earlier
 * ones by index or id, so the tests add gradients first, then waves, graphics and foundations.
 * Fill builds that common start, and the tests then check returned indices, error texts, start
 * times and what survives removal or clearing.
 */
#include "shared/glim/derador/graphic_config_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glim::derador {
namespace graphic_config_map_test {

// The initial grey v differs between the gradients of a test, so a wave shows which one it was
// built from.
MemoryGradient Gradient(uint8_t v) {
  return MemoryGradient{Color{v, v, v}, std::vector<GradientSection>{{Color{255, 255, 255}, 255}}};
}

GradientWaveConfig WaveConfig(int64_t gradient, uint8_t shape = kShapeRadial) {
  return GradientWaveConfig{{1000, 256, 1}, {3, 4}, {shape, kInfiniteBox}, gradient, false};
}

ZoneConfig Zone(const std::string& id) {
  ZoneConfig z;
  z.Identifier = id;
  return z;
}

class GraphicConfigMapTest : public ::testing::Test {
 protected:
  std::shared_ptr<basePhaseMatrixService> service_ = NewBasePhaseMatrixService();
  GraphicConfigMap map_{service_};

  // Two gradients, two waves, a foreground-only graphic "a" and a three-wave graphic "b".
  void Fill() {
    // ASSERT_ macros return from the enclosing function only, which must be void: a failure here
    // ends Fill, not the test that called it.
    ASSERT_EQ(map_.AddGradient(Gradient(0)), 0);
    ASSERT_EQ(map_.AddGradient(Gradient(9)), 1);
    auto w0 = map_.AddGradientWave(WaveConfig(0));
    ASSERT_TRUE(w0);
    EXPECT_EQ(w0->first, 0);
    auto w1 = map_.AddGradientWave(WaveConfig(1, kShapeVertical));
    ASSERT_TRUE(w1);
    EXPECT_EQ(w1->first, 1);
    // The three numbers before the id are the foreground, background and aperture wave indices;
    // 65535 lies past the end of the two waves and stands for none.
    EXPECT_EQ(map_.AddGraphic(GraphicConfig{0, -3, 0, 65535, 65535, "a"}), 0);
    EXPECT_EQ(map_.AddGraphic(GraphicConfig{1, 5, 0, 1, 1, "b"}), 1);
  }
};

TEST_F(GraphicConfigMapTest, AddsBuildWavesAndGraphicsInOrder) {
  Fill();
  const auto& wave = *map_.Waves[1].Wave;
  EXPECT_EQ(wave.Matrix.base, service_->Base(kShapeVertical));
  EXPECT_EQ(wave.Gradient.InitialColor, (Color{9, 9, 9}));  // a copy of gradient 1
  // 524288 is 8 × 65536, a wavenumber of 8 in fixed point with 16 fraction bits.
  EXPECT_EQ(wave.Wave.WavenumberQ16, 524288);
  EXPECT_EQ(wave.Origin, (PhasePoint{3, 4}));

  auto [a, ai] = map_.GetGraphic("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(ai, 0);
  EXPECT_EQ(a->ZIndex, -3);  // sign-extended
  // Compares pointers: the graphic shares the map's wave object and holds no copy.
  EXPECT_EQ(a->Foreground, map_.Waves[0].Wave);
  EXPECT_FALSE(a->Background);
  EXPECT_FALSE(a->Aperture);
  auto [b, bi] = map_.GetGraphic("b");
  EXPECT_EQ(bi, 1);
  EXPECT_EQ(b->GraphicType, 1);
  EXPECT_EQ(b->Aperture, map_.Waves[1].Wave);

  // Duplicate ids: the first wins. Unknown ids: none and −1.
  EXPECT_EQ(map_.AddGraphic(GraphicConfig{0, 0, 1, 1, 1, "a"}), 2);
  EXPECT_EQ(map_.GetGraphic("a").second, 0);
  EXPECT_EQ(map_.GetGraphic("zz"), (std::pair<std::shared_ptr<const Graphic>, int64_t>{nullptr, -1}));
  // A negative wave id means no wave, like one past the end.
  EXPECT_EQ(map_.AddGraphic(GraphicConfig{0, 0, -1, 2, 3, "c"}), 3);
  EXPECT_FALSE(map_.Graphics[3].Graphic->Foreground);
}

TEST_F(GraphicConfigMapTest, FailingAddsReportAndChangeNothing) {
  Fill();
  // Shape 5 and gradient 7 are both invalid, so the error text tells which check runs first.
  auto shape = map_.AddGradientWave(GradientWaveConfig{{}, {}, {5, kInfiniteBox}, 7, false});
  ASSERT_FALSE(shape);
  // The matrix is checked before the gradient index.
  EXPECT_EQ(shape.error().Text(), "NewPhaseMatrix: Invalid phase matrix shape 5");
  // 2 is the first index past the two gradients, −1 the nearest below them.
  for (int64_t bad : {int64_t(2), int64_t(-1)}) {
    auto index = map_.AddGradientWave(WaveConfig(bad));
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().Text(), "Invalid gradient index in LoadGradientWave");
  }
  EXPECT_EQ(map_.Waves.size(), 2u);

  auto missing = map_.AddFoundation(FoundationConfig{{}, "nope", 255}, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "Graphic with ID nope could not be found when transforming foundation config");
  EXPECT_FALSE(map_.AddIdleFoundation(FoundationConfig{{}, "nope", 255}, 0));
  EXPECT_TRUE(map_.Foundations.empty());
  EXPECT_TRUE(map_.IdleFoundations.empty());
}

TEST_F(GraphicConfigMapTest, FoundationsTakeTheirGraphicsIndexAsLayerAndRestartTogether) {
  Fill();
  auto f = map_.AddFoundation(FoundationConfig{{10, 20}, "b", 200}, 1234);
  ASSERT_TRUE(f);
  // Foundations and idle foundations count their indices separately, so each list starts at 0.
  EXPECT_EQ(*f, 0);
  EXPECT_EQ(*map_.AddIdleFoundation(FoundationConfig{{1, 1}, "a", 50}, 77), 0);
  EXPECT_EQ(*map_.AddFoundation(FoundationConfig{{0, 0}, "a", 9}, 5), 1);
  const Foundation& base = map_.Foundations[0].Foundation;
  // Graphic "b" has index 1 in the map, and that index becomes the layer.
  EXPECT_EQ(base.Layer, 1);
  EXPECT_EQ(base.Opacity, 200);
  EXPECT_EQ(base.ActiveGraphic.Graphic, map_.Graphics[1].Graphic);
  EXPECT_EQ(base.ActiveGraphic.StartingMs, 1234u);
  EXPECT_EQ(base.ActiveGraphic.Origin, (PhasePoint{10, 20}));
  EXPECT_EQ(base.ActiveGraphic.ActiveLayer, 0);
  EXPECT_EQ(base.ActiveGraphic.FarthestZoneDistance, 0);
  EXPECT_EQ(map_.Foundations[0].Config.GraphicId, "b");

  // Built outside the map, so the reset, which reaches the map's two foundation lists, must leave
  // its 42 alone.
  ActiveGraphic reactive{map_.Graphics[0].Graphic, 42, {}, 3, 0};
  map_.ResetGraphicStartTimes(5000);
  for (const auto& entry : map_.Foundations) EXPECT_EQ(entry.Foundation.ActiveGraphic.StartingMs, 5000u);
  EXPECT_EQ(map_.IdleFoundations[0].Foundation.ActiveGraphic.StartingMs, 5000u);
  EXPECT_EQ(reactive.StartingMs, 42u);
}

TEST_F(GraphicConfigMapTest, ZonesAndClears) {
  Fill();
  for (const char* id : {"z1", "z2", "z3", "z4"}) map_.AddZone(Zone(id));
  EXPECT_EQ(map_.AddZone(Zone("z5")), 4);

  std::vector<std::string> none{"x", "y"};
  map_.RemoveZones(none);
  ASSERT_EQ(map_.Zones.size(), 5u);
  // Two hits that are not neighbours and one unknown id: the remaining zones must keep their
  // order.
  std::vector<std::string> some{"z2", "z4", "x"};
  map_.RemoveZones(some);
  std::vector<std::string> left;
  for (const auto& z : map_.Zones) left.push_back(z.Identifier);
  EXPECT_EQ(left, (std::vector<std::string>{"z1", "z3", "z5"}));

  // A graphic kept by a reader outlives the clear.
  auto kept = map_.GetGraphic("b").first;
  map_.ClearGraphics();
  EXPECT_TRUE(map_.Graphics.empty() && map_.Waves.empty() && map_.Gradients.empty());
  EXPECT_EQ(map_.Zones.size(), 3u);
  EXPECT_EQ(kept->Aperture->Wave.WavenumberQ16, 524288);

  // Fill asserts indices from 0, so running it again also shows that the clear restarted the
  // numbering.
  Fill();
  map_.ClearAll();
  EXPECT_TRUE(map_.Graphics.empty() && map_.Zones.empty() && map_.Foundations.empty());
  EXPECT_EQ(map_.AddGradient(Gradient(1)), 0);

  map_.AddZone(Zone("q"));
  std::vector<std::string> all{"q"};
  map_.RemoveZones(all);
  EXPECT_TRUE(map_.Zones.empty());
  map_.AddZone(Zone("r"));
  // Removes zones only; the gradient added after ClearAll must still be there.
  map_.ClearZones();
  EXPECT_TRUE(map_.Zones.empty());
  EXPECT_EQ(map_.Gradients.size(), 1u);
}

}  // namespace graphic_config_map_test
}  // namespace glim::derador
