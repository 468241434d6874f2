/*
 * Checks the path from render time to colour in its separate stages, with expected numbers worked
 * out by hand. Gradients are sampled at 16-bit positions; wave functions are evaluated into a wave
 * state, which is then asked for positions at phase indices; active graphics combine up to three
 * such states into one alive flag. The expected values depend on where the code truncates and
 * where it wraps to 32 bits, so a change of rounding or integer width shows up here.
 */
#include "shared/glim/derador/wave.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/log.h"

namespace glim::derador {
namespace wave_test {

const Color kBlack{0, 0, 0};
const Color kWhite{255, 255, 255};

// The target starts as {1, 2, 3}, so a call that writes nothing can be told apart from one that
// writes black.
Color Sample(const MemoryGradient& g, uint16_t position) {
  GraphicVector out = Color{1, 2, 3};
  g.InterpolateMemoryGradient_Linear(position, out);
  return out.AsColor();
}

TEST(MemoryGradient, SamplesSectionsHardStepsAndTheEnd) {
  // One section of length 255 ends at 255 × 256 = 65280. Inside it t = position / 255, truncated,
  // and from black to white the colour equals t: 65024 gives 254 and 65025 gives 255. From 65280
  // on, the final colour is used.
  MemoryGradient bw{kBlack, std::vector<GradientSection>{{kWhite, 255}}};
  struct Case {
    uint16_t position;
    uint8_t want;
  };
  for (const auto& c : std::vector<Case>{{0, 0}, {32768, 128}, {65024, 254}, {65025, 255}, {65280, 255}, {65535, 255}}) {
    EXPECT_EQ(Sample(bw, c.position), (Color{c.want, c.want, c.want})) << c.position;
  }

  const Color a{100, 0, 0}, b{0, 100, 0}, c{0, 0, 200};
  // The section ends are 25600, 25600 and 51200. At 12800, t = 12800 / 100 = 128 of 255, about
  // half of A's red 100. At 38400 the third section has also run 12800 positions, so t is 128
  // again between B and C.
  MemoryGradient stepped{kBlack, std::vector<GradientSection>{{a, 100}, {b, 0}, {c, 100}}};
  EXPECT_EQ(Sample(stepped, 0), kBlack);
  EXPECT_EQ(Sample(stepped, 12800), (Color{50, 0, 0}));     // half-way to A
  EXPECT_EQ(Sample(stepped, 25599), a);                     // t = 255 reaches A
  EXPECT_EQ(Sample(stepped, 25600), b);                     // the zero-length section steps to B
  EXPECT_EQ(Sample(stepped, 38400), (Color{0, 50, 100}));   // B towards C
  EXPECT_EQ(Sample(stepped, 51200), c);                     // past the end: the last colour

  // A list that is present but empty yields the initial colour at both ends of the range, without
  // a log message.
  MemoryGradient empty{Color{9, 8, 7}, std::vector<GradientSection>{}};
  EXPECT_EQ(Sample(empty, 0), (Color{9, 8, 7}));
  EXPECT_EQ(Sample(empty, 65535), (Color{9, 8, 7}));

  // Mask gradients are stored and sampled as colours.
  MemoryGradient aperture{Color{0, 255, 0}, std::vector<GradientSection>{{Color{255, 0, 0}, 255}}};
  // t is 32768 / 255 = 128, so red rises from 0 to 128 and is read as opacity, while green falls
  // from 255 to 127 and is read as brightness.
  GraphicVector m = Mask{};
  aperture.InterpolateMemoryGradient_Linear(32768, m);
  EXPECT_EQ(m.GetMaskOpacity(), 128);
  EXPECT_EQ(m.GetMaskBrightness(), 127);
}

TEST(MemoryGradient, MissingPartsLogAndWriteNothing) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("test", base::LogLevel::kDebug, log);
  // The sections were never created, so the target keeps its {1, 2, 3}.
  MemoryGradient never{kWhite, std::nullopt};
  EXPECT_EQ(Sample(never, 5), (Color{1, 2, 3}));
  // A default GraphicVector holds neither colour nor mask; the call must leave it empty instead of
  // choosing a kind.
  GraphicVector none;
  MemoryGradient bw{kBlack, std::vector<GradientSection>{{kWhite, 255}}};
  bw.InterpolateMemoryGradient_Linear(5, none);
  EXPECT_TRUE(none.Empty());
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("test");
  EXPECT_EQ(log->Messages(), (std::vector<std::string>{
                                 "Gradient passed to InterpolateMemoryGradient_Linear must have initialized Sections",
                                 "result GraphicVector passed to InterpolateMemoryGradient_Linear must be non-nil"}));
}

TEST(MemoryGradient, JsonKeepsAnAbsentSectionListApart) {
  MemoryGradient g{Color{1, 2, 3}, std::vector<GradientSection>{{Color{4, 5, 6}, 7}}};
  EXPECT_EQ(base::JsonMarshal(g).value(),
            R"({"initialColor":{"red":1,"green":2,"blue":3},"sections":[{"finalColor":{"red":4,"green":5,"blue":6},"length":7}]})");
  // A JSON null has to come back as nullopt, not as an empty list, since the two behave
  // differently when sampled.
  MemoryGradient back;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"initialColor":{"red":1},"sections":null})", back));
  EXPECT_FALSE(back.Sections.has_value());
}

struct WaveCase {
  const char* name;
  WaveDefinition def;
  uint32_t t;
  // 0 stands for "not computed" and makes the wave fall back to the bound 65536.
  int32_t farthest;
  bool alive;
  int32_t front, terminus;
  bool inverted;
  // An expected value of -1 means that the index lies outside the train.
  std::vector<std::pair<int32_t, int32_t>> values;  // phase index, expected value
};

TEST(WaveFunction, StatesAndValues) {
  // Wavelength 256 makes a cycle 32 × 256 = 8192 phase indices long. With a period of 1000 ms the
  // front moves trunc(2097.152) = 2097 / 256 indices per ms, so at t = 500 it stands at 4095 and
  // the end of a single repetition at 4095 − 8192 = -4097. The value falls by 8 for each index:
  // 32768 at 0, 32760 at 1, 8 at 4095. Inward edges are stored negated, so -61441 and -69633 mean
  // the indices 61441 to 69633.
  const std::vector<WaveCase> cases = {
      {"outward", {1000, 256, 1}, 500, 0, true, 4095, -4097, false,
       {{0, 32768}, {1, 32760}, {4095, 8}, {4096, -1}, {-4097, 8}, {-4098, -1}}},
      {"inward", {1000, -256, 1}, 500, 0, true, -61441, -69633, true,
       {{61440, -1}, {61441, 8}, {65535, 32760}, {69633, 8}, {69634, -1}}},
      {"infinite", {1000, 256, 0}, 500, 0, true, 4095, 4095, false, {{4096, 0}, {-100000, 46336}, {0, 32768}}},
      {"wavelength 0 lights phase 0 alone", {1000, 0, 1}, 500, 0, true, 0, 0, false, {{0, 32768}, {1, -1}, {-1, -1}}},
      {"wavelength 0 ends with its duration", {1000, 0, 1}, 1000, 0, false, 0, 0, false, {{0, 0}}},
      {"duration 0 is never alive", {0, 256, 1}, 0, 0, false, 0, -8192, false, {{0, 0}}},
      {"duration 0 infinite is alive", {0, 256, 0}, 123, 0, true, 0, 0, false, {{7, 65480}}},
      {"outward train past 65536 has ended", {1000, 256, 1}, 36000, 0, false, 294890, 286698, false, {}},
      {"without farthest the bound is 65536", {1000, 256, 1}, 5000, 0, true, 40957, 32765, false, {}},
      {"farthest decides when set", {1000, 256, 1}, 5000, 40000, true, 40957, 32765, false, {}},
      {"past farthest has ended", {1000, 256, 1}, 5000, 32764, false, 40957, 32765, false, {}},
      {"inward train past the origin has ended", {1000, -256, 1}, 40000, 0, false, 0, 253928, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFunction f = CreateWaveFunction(c.def);
    WaveState s;
    // The edges and flags are checked for ended waves too, because the state is filled whatever
    // the result.
    EXPECT_EQ(f.GetWaveState(c.t, c.farthest, s), c.alive);
    EXPECT_EQ(s.IsInverted, c.inverted);
    EXPECT_EQ(s.IsInfinite, c.def.Repetitions == 0);
    EXPECT_EQ(s.WavefrontQ16, c.front);
    EXPECT_EQ(s.WaveTerminusQ16, c.terminus);
    for (const auto& [b, want] : c.values) EXPECT_EQ(s.GetWaveValue(f.WavenumberQ16, b), want) << "b = " << b;
  }
}

TEST(WaveFunction, FixedPointFactors) {
  WaveFunction f = CreateWaveFunction(WaveDefinition{1000, 256, 1});
  // 2^27 / 256 = 524288 is the fall in value per phase index, in units of 2^-32 of a cycle.
  EXPECT_EQ(f.WavenumberQ16, 524288);
  EXPECT_DOUBLE_EQ(f.FrequencyQ16, 65.536);
  EXPECT_EQ(f.def, (WaveDefinition{1000, 256, 1}));
  WaveState s;
  f.GetWaveState(500, 0, s);
  // 500 of 1000 ms is half a cycle, and half of 2^32 is 2147483648.
  EXPECT_EQ(s.ValueAtOriginQ32, 2147483648);
  EXPECT_EQ(CreateWaveFunction(WaveDefinition{1000, -3, 1}).WavenumberQ16, -44739242);  // truncated towards zero
  EXPECT_EQ(CreateWaveFunction(WaveDefinition{0, 0, 1}).WavenumberQ16, 0);
  EXPECT_EQ(CreateWaveFunction(WaveDefinition{0, 0, 1}).FrequencyQ16, 0.0);
  // The largest times stay defined: the value wraps in 32 bits.
  f.GetWaveState(4294967295u, 0, s);
  EXPECT_GE(s.GetWaveValue(f.WavenumberQ16, s.WavefrontQ16), -1);
}

// Matrix and gradient stay at their defaults; deciding whether a graphic is alive needs the wave
// function alone.
std::shared_ptr<const GradientWave> Wave(WaveDefinition def) {
  auto w = std::make_shared<GradientWave>();
  w->Wave = CreateWaveFunction(def);
  return w;
}

TEST(ActiveGraphic, AliveByGraphicType) {
  auto live = Wave({1000, 256, 0});
  // With duration 0 and a finite train the alive test is t < 0 on an unsigned time, so this wave
  // has ended at any time.
  auto ended = Wave({0, 256, 1});
  struct Case {
    const char* name;
    uint8_t type;
    std::shared_ptr<const GradientWave> fg, bg, ap;
    bool alive;
  };
  const std::vector<Case> cases = {
      {"type 0 follows its foreground", 0, live, nullptr, nullptr, true},
      {"type 2 follows its foreground", 2, live, ended, ended, true},
      {"type 0 without a foreground", 0, nullptr, live, live, false},
      {"type 1 needs all three", 1, live, live, live, true},
      {"type 1 whose background ended", 1, live, ended, live, false},
      {"type 1 whose aperture ended", 1, live, live, ended, false},
      {"type 3 never renders", 3, live, live, live, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = std::make_shared<Graphic>();
    g->GraphicType = c.type;
    g->Foreground = c.fg;
    g->Background = c.bg;
    g->Aperture = c.ap;
    ActiveGraphic ag{g, 100, {}, 0, 0};
    GraphicState st;
    st.Background.WavefrontQ16 = 77;  // reset by the call
    EXPECT_EQ(ag.GetGraphicState(600, st), c.alive);
    // A missing wave must leave the zeroed state behind, so the 77 set above may not survive.
    if (!c.bg) {
      EXPECT_EQ(st.Background, WaveState{});
    }
    // This holds for type 3 as well: the states are filled even for a graphic that never renders.
    if (c.fg) {
      EXPECT_EQ(st.Foreground.ValueAtOriginQ32, 2147483648);  // t = 600 − 100
    }
  }
  // Without a graphic there is nothing to evaluate, and the answer is false rather than a null
  // dereference.
  ActiveGraphic none;
  GraphicState st;
  EXPECT_FALSE(none.GetGraphicState(5, st));
}

TEST(ActiveGraphic, TimeWrapsInThirtyTwoBits) {
  auto g = std::make_shared<Graphic>();
  auto w = std::make_shared<GradientWave>();
  w->Wave = CreateWaveFunction(WaveDefinition{1000, 256, 0});
  g->Foreground = w;
  ActiveGraphic ag{g, 10, {}, 0, 0};
  GraphicState st;
  ag.GetGraphicState(5, st);  // t = 2^32 − 5
  // The expected values repeat the code's arithmetic at t = 4294967291, with 65.536 = 65536 / 1000
  // and the truncated speed 2097, since the results are too large to keep more than their low
  // bits.
  const int64_t cycles = int64_t(double(4294967291u) * 65.536);
  EXPECT_EQ(st.Foreground.ValueAtOriginQ32, int64_t(uint64_t(cycles) << 16));
  // The unwrapped front is about 3.5 × 10^10, far beyond int32_t, so just its low 32 bits are
  // expected.
  EXPECT_EQ(st.Foreground.WavefrontQ16, int32_t(uint32_t(uint64_t(int64_t(2097) * 4294967291LL / 256))));
}

}  // namespace wave_test
}  // namespace glim::derador
