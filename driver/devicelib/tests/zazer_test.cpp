// The lighting mathematics, case by case, and the effects and randomisation built on it.
#include "driver/devicelib/share/lib/zazer.h"

#include <gtest/gtest.h>

#include "driver/devicelib/lighting_effect.h"

namespace devicelib {
namespace zazer_test {

bool Same(Color a, Color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
::testing::AssertionResult Is(Color c, int r, int g, int b) {
  if (Same(c, {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)})) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ")";
}

TEST(Zazer, TwoStopGradientAndItsWrappedEnd) {
  const GradientSection stops[] = {{255, 0, 0, 128}, {0, 0, 255, 128}};
  EffectPtr e = LightingEffectUtility::NewLightingEffect(stops, 2, 1000, 0, 0, 0, 1, 1, 0);
  const Gradient& g = *e->gradient;
  EXPECT_TRUE(Is(zazer::InterpolateGradient_Linear(g, 0), 0, 0, 255)) << "blends from the last stop";
  EXPECT_TRUE(Is(zazer::InterpolateGradient_Linear(g, 16384), 127, 0, 128));
  EXPECT_TRUE(Is(zazer::InterpolateGradient_Linear(g, 32767), 254, 0, 1));
  // The second segment ends at 65536, which is 0 at 16 bits: it holds no position.
  for (uint16_t p : {32768, 40000, 65535}) EXPECT_TRUE(Is(zazer::InterpolateGradient_Linear(g, p), 0, 0, 255)) << p;
  // Past the sum of the lengths: the last stop.
  const GradientSection shortStops[] = {{10, 20, 30, 16}, {40, 50, 60, 16}};
  EffectPtr s = LightingEffectUtility::NewLightingEffect(shortStops, 2, 1000, 0, 0, 0, 1, 1, 0);
  EXPECT_TRUE(Is(zazer::InterpolateGradient_Linear(*s->gradient, 9000), 40, 50, 60));
  EXPECT_EQ(zazer::InterpolateChannel_Linear(255, 0, 128), 128);
  EXPECT_EQ(zazer::InterpolateChannel_Linear(0, 255, 255), 254);
}

TEST(Zazer, PhasesPassesAndTheSpatialTerm) {
  const GradientSection stops[] = {{255, 0, 0, 128}, {0, 0, 255, 128}};
  EffectPtr e = LightingEffectUtility::NewLightingEffect(stops, 2, 1000, 0, 0, 0, 1, 1, 0);
  EXPECT_EQ(zazer::GetEffectiveTick(500, *e, {0, 0}), 32768u);
  EXPECT_EQ(zazer::GetEffectiveTick(2500, *e, {0, 0}), 163840u);
  EXPECT_EQ(zazer::GetIterationCount(2500, *e, {0, 0}), 2u);
  EXPECT_EQ(zazer::GetIterationCount(0, *e, {0, 0}), 0u);
  e->propagationSpeed = 100;
  EXPECT_EQ(zazer::GetEffectiveTick(0, *e, {3, 4}), 500u);
  e->propagationSpeed = -1;
  EXPECT_EQ(zazer::GetIterationCount(0, *e, {3, 4}), 0u) << "a negative phase counts no pass";
  // The start tick moves phase 0; elapsed time wraps at 32 bits.
  e->propagationSpeed = 0;
  e->startTick = 0xFFFFFF00u;
  EXPECT_EQ(zazer::GetEffectiveTick(0x100, *e, {0, 0}), 512u * 65536u / 1000u);
  e->startTick = 0;
  e->duration = 0;
  EXPECT_EQ(zazer::GetEffectiveTick(3, *e, {0, 0}), 3u * 65536u) << "a zero duration divides by 1";
}

TEST(Zazer, EndModes) {
  const GradientSection stops[] = {{255, 0, 0, 128}, {0, 255, 0, 127}};
  EffectPtr e = LightingEffectUtility::NewLightingEffect(stops, 2, 1000, 0, 0, 0, 1, 1, 0);
  const Color repeat = zazer::LookupEffectColor(1250, *e, {0, 0});
  EXPECT_TRUE(Same(repeat, zazer::LookupEffectColor(250, *e, {0, 0})));
  e->endMode = 2;
  EXPECT_TRUE(Is(zazer::LookupEffectColor(1000, *e, {0, 0}), 0, 0, 0));
  EXPECT_TRUE(Same(zazer::LookupEffectColor(250, *e, {0, 0}), repeat)) << "the first pass is shown";
  e->endMode = 1;
  EXPECT_TRUE(Same(zazer::LookupEffectColor(5000, *e, {0, 0}), zazer::InterpolateGradient_Linear(*e->gradient, 0xFFFF)));
}

TEST(Zazer, RootsAndVectors) {
  EXPECT_EQ(zazer::isqrt_u32(0xFFFFFFFFu), 65535);
  EXPECT_EQ(zazer::isqrt_u32(0), 0);
  EXPECT_EQ(zazer::isqrt_u32(99), 9);
  EXPECT_EQ(zazer::isqrt_u16(65535), 255);
  EXPECT_EQ(zazer::isqrt_u16(65536), 255);
  EXPECT_EQ(zazer::isqrt_u16(24), 4);
  Vector r = zazer::vector_add({32767, -32768}, {1, -1});
  EXPECT_EQ(r.x, -32768);
  EXPECT_EQ(r.y, 32767);
  r = zazer::vector_multiply({300, -2}, {300, 3});
  EXPECT_EQ(r.x, static_cast<int16_t>(90000 - 65536 * 1));
  EXPECT_EQ(r.y, -6);
  r = zazer::vector_divide({-7, 9}, {2, 0});
  EXPECT_EQ(r.x, -3);
  EXPECT_EQ(r.y, 0) << "division by zero gives 0";
  r = zazer::vector_divide({-32768, 1}, {-1, 1});
  EXPECT_EQ(r.x, -32768);
  EXPECT_EQ(zazer::vector_magnitude({3, -4}), 5);
  EXPECT_EQ(zazer::vector_magnitude({-32768, -32768}), 46340);
}

TEST(Effects, BlankEffectIsBlackEverywhere) {
  auto blank = EffectWithRandomizationMetadata::BlankEffect();
  for (uint32_t t : {0u, 999u, 1000u, 123456789u}) {
    EXPECT_TRUE(Is(zazer::LookupEffectColor(t, blank->Effect(), {int16_t(t), -5}), 0, 0, 0)) << t;
  }
  EXPECT_EQ(blank->GetCurrentIteration(5000, {0, 0}), 0u);
}

TEST(Effects, RandomisationKeepsLengthsAndSkipsIndicesOutOfRange) {
  const GradientSection stops[] = {{1, 2, 3, 10}, {4, 5, 6, 20}, {7, 8, 9, 30}};
  const uint8_t indices[] = {1, 3, 200};
  EffectWithRandomizationMetadata layer(stops, 3, 1000, 0, 0, 0, 1, 1, indices, 3);
  EXPECT_FALSE(layer.Chained());
  EXPECT_EQ(layer.GetCurrentIteration(2500, {0, 0}), 2u);
  EffectColorRandomizer::Instance().Seed(7);
  for (int i = 0; i < 50; ++i) {
    EffectPtr copy = layer.NewConstrainedRandomization();
    const GradientSection* s = copy->gradient->sections;
    EXPECT_TRUE(s[0].red == 1 && s[0].green == 2 && s[0].blue == 3 && s[0].length == 10);
    EXPECT_TRUE(s[2].red == 7 && s[2].green == 8 && s[2].blue == 9);
    EXPECT_EQ(s[1].length, 20);
    int bright = 0, dark = 0;
    for (uint8_t v : {s[1].red, s[1].green, s[1].blue}) {
      bright += v >= 225;
      dark += v <= 40;
    }
    EXPECT_GE(bright, 1);
    EXPECT_GE(dark, 1);
    EXPECT_TRUE(Is(copy->gradient->wrap, 7, 8, 9)) << "not chained: the wrap colour stays";
  }
  // Chained: the copy continues from the previous pass's last stop.
  const uint8_t last[] = {2};
  EffectWithRandomizationMetadata chained(stops, 3, 1000, 0, 0, 0, 1, 1, last, 1);
  EXPECT_TRUE(chained.Chained());
  EffectPtr first = chained.NewConstrainedRandomization(nullptr);
  EffectPtr second = chained.NewConstrainedRandomization(first.get());
  const GradientSection& end = first->gradient->sections[2];
  EXPECT_TRUE(Is(second->gradient->wrap, end.red, end.green, end.blue));
  EffectPtr copy = LightingEffectUtility::NewLightingEffect(*second);
  EXPECT_TRUE(Same(copy->gradient->wrap, second->gradient->wrap));
  EXPECT_NE(copy->gradient, second->gradient);
}

}  // namespace zazer_test
}  // namespace devicelib
