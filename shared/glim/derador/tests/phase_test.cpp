/*
 * Pins down how the offset between a position and a wave's origin becomes a phase index, and when
 * the answer is -1. A service hands out matrices that pair their own box with a base shared by
 * shape; the base computes indices and keeps them in a capped cache. The tests go through
 * FindPhaseIndex for the whole path and look into the base directly for what was stored. Further
 * tests cover how origins form the offset, the 64-bit subscription mask, and two threads working
 * on one cache.
 */
#include "shared/glim/derador/phase.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "lib/base/log.h"
#include "shared/glim/derador/wave.h"

namespace glim::derador {
namespace phase_test {

// Fills in the matrix alone; the gradient, wave function and origin keep their defaults, which is
// enough for phase lookups.
GradientWave WaveOn(basePhaseMatrixService& service, uint8_t shape, BoxDimension box = kInfiniteBox) {
  GradientWave w;
  w.Matrix = service.NewPhaseMatrix(shape, box).value();
  return w;
}

struct ShapeCase {
  const char* name;
  uint8_t shape;
  BoxDimension box;
  PhasePoint offset;
  int32_t want;
};

TEST(PhaseMatrix, ShapesAndBoxes) {
  // The first number bounds Y and the second X, and a true flag lifts the matching bound: width10
  // accepts an X of 10 and refuses 11, height2 accepts a Y of 2 and refuses 3.
  const BoxDimension width10{65535, 10, 1, true, false};
  const BoxDimension height2{2, 65535, 1, false, true};
  const std::vector<ShapeCase> cases = {
      {"horizontal", 0, kInfiniteBox, {-5, 3}, 5},
      {"horizontal caps at 65535", 0, kInfiniteBox, {70000, 0}, 65535},
      {"horizontal of INT32_MIN", 0, kInfiniteBox, {std::numeric_limits<int32_t>::min(), 0}, 65535},
      {"radial", 1, kInfiniteBox, {3, 4}, 5},
      {"radial truncates", 1, kInfiniteBox, {1, 1}, 1},
      {"radial caps", 1, kInfiniteBox, {60000, 60000}, 65535},
      {"row", 2, kInfiniteBox, {7, 1}, 7},
      {"row below", 2, kInfiniteBox, {7, -1}, 7},
      {"row two away has no phase", 2, kInfiniteBox, {7, 2}, -1},
      {"vertical", 3, kInfiniteBox, {9, -12}, 12},
      {"none", 4, kInfiniteBox, {0, 0}, -1},
      {"on the finite width", 0, width10, {10, 0}, 10},
      {"past the finite width", 0, width10, {11, 0}, -1},
      {"past the finite width to the left", 0, width10, {-11, 0}, -1},
      {"past the finite height", 0, height2, {100, 3}, -1},
      {"on the finite height", 0, height2, {100, 2}, 100},
      // The bound compares the magnitude reduced to 16 bits.
      {"width bound wraps at 65536", 0, width10, {65536 + 5, 0}, 65535},
  };
  // One service serves all cases, so cases of one shape share a cache although their boxes differ.
  // The box therefore has to be applied per matrix, outside the cached index.
  auto service = NewBasePhaseMatrixService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GradientWave w = WaveOn(*service, c.shape, c.box);
    EXPECT_EQ(FindPhaseIndex(w, c.offset), c.want);
    EXPECT_EQ(FindPhaseIndex(w, c.offset), c.want);  // from the cache
  }
}

TEST(PhaseMatrix, CacheHoldsWholeOffsetsAndNoneForShapeFour) {
  auto service = NewBasePhaseMatrixService();
  GradientWave row = WaveOn(*service, 2);
  // Two rows away gives no phase, and that -1 is itself a cached answer, distinct from an offset
  // that was never looked up.
  EXPECT_EQ(FindPhaseIndex(row, {7, 2}), -1);
  int32_t cached = 0;
  EXPECT_TRUE(service->Base(2)->Cached({7, 2}, &cached));
  EXPECT_EQ(cached, -1);

  GradientWave horizontal = WaveOn(*service, 0);
  FindPhaseIndex(horizontal, {5, 1});
  FindPhaseIndex(horizontal, {5, 2});
  // Both offsets have phase index 5 but take two entries, because the key is the whole offset and
  // not just X.
  EXPECT_EQ(service->Base(0)->CacheSize(), 2u);

  GradientWave none = WaveOn(*service, 4);
  FindPhaseIndex(none, {1, 1});
  EXPECT_EQ(service->Base(4)->CacheSize(), 0u);

  // Outside the box nothing is looked up or stored.
  GradientWave narrow = WaveOn(*service, 3, BoxDimension{1, 1, 1, false, false});
  EXPECT_EQ(FindPhaseIndex(narrow, {0, 5}), -1);
  EXPECT_FALSE(service->Base(3)->Cached({0, 5}));

  // Both renderers' matrices of one shape share one base.
  EXPECT_EQ(WaveOn(*service, 1).Matrix.base, WaveOn(*service, 1).Matrix.base);
}

TEST(PhaseMatrix, CacheIsCappedWithTheSameAnswers) {
  basePhaseMatrix m(kShapeRadial);
  std::vector<PhasePoint> offsets;
  // The pair (i % 1024, i / 1024) differs for each i, so this yields ten more distinct offsets
  // than the cache can hold.
  for (int32_t i = 0; i < int32_t(kPhaseCacheCap) + 10; ++i) offsets.push_back({i % 1024, i / 1024});
  std::vector<int32_t> out(offsets.size());
  m.findPhaseIndices(offsets, out);
  EXPECT_EQ(m.CacheSize(), kPhaseCacheCap);
  EXPECT_EQ(out.back(), int32_t(std::hypot(double(offsets.back().X), double(offsets.back().Y))));
  // X stops at 1023 in the loop above, so this offset is new and has to be computed with the cache
  // already full.
  EXPECT_EQ(m.findPhaseIndex({3000, 4000}), 5000);
  EXPECT_EQ(m.CacheSize(), kPhaseCacheCap);
}

TEST(PhaseMatrix, OriginsAndErrors) {
  auto service = NewBasePhaseMatrixService();
  GradientWave w = WaveOn(*service, 1);
  w.Origin = {10, 10};
  EXPECT_EQ(GetPhaseIndex(w, {3, 0}, 16, 14), 5);  // offset (16 − 10 − 3, 14 − 10 − 0) = (3, 4)
  w.IsOriginFixed = true;
  // A fixed origin drops the graphic's origin from the subtraction: (13 − 10, 14 − 10) = (3, 4),
  // again 5.
  EXPECT_EQ(GetPhaseIndex(w, {3, 0}, 13, 14), 5);
  EXPECT_EQ(GetPhaseIndex(w, {500, -70}, 13, 14), 5);  // the graphic's origin is ignored

  // Offsets wrap in 32 bits.
  GradientWave h = WaveOn(*service, 0);
  h.Origin = {std::numeric_limits<int32_t>::min(), 0};
  // 0 − INT32_MIN wraps back to INT32_MIN, and taking off the graphic's 1 wraps again to
  // INT32_MAX.
  EXPECT_EQ(TranslatedOffset(h, {1, 0}, 0, 0).X, std::numeric_limits<int32_t>::max());

  auto bad = service->NewPhaseMatrix(5, kInfiniteBox);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "NewPhaseMatrix: Invalid phase matrix shape 5");

  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("test", base::LogLevel::kDebug, log);
  GradientWave broken;
  EXPECT_EQ(FindPhaseIndex(broken, {1, 1}), -1);
  // A base built directly does not pass through NewPhaseMatrix and its shape check, so the unknown
  // shape surfaces at lookup.
  basePhaseMatrix unknown(9);
  EXPECT_EQ(unknown.findPhaseIndex({1, 1}), -1);
  EXPECT_EQ(unknown.CacheSize(), 0u);
  // Flushed while the recorder is still attached. The whole message list is compared below, so a
  // further debug message logged in between would fail the test.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("test");
  EXPECT_EQ(log->Messages(), (std::vector<std::string>{"PhaseMatrix passed to FindPhaseIndex is malformed: no base matrix",
                                                        "FindPhaseIndex: Unknown phase shape 9"}));
}

TEST(SubscriptionMask, IndicesAndText) {
  SubscriptionMask m;
  // 64 is the first index past a 64-bit mask; a refused index must leave the mask at 0.
  auto err = m.AddIndexToMask(64);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "Index out of range in SubscriptionMask.AddIndexToMask: 64");
  EXPECT_FALSE(m.AddIndexToMask(-1));
  EXPECT_FALSE(m.IsIndexInMask(64));
  EXPECT_FALSE(m.IsIndexInMask(-1));
  EXPECT_EQ(m.String(), "*SubscriptionMask { mask: 0 }");
  ASSERT_TRUE(m.AddIndexToMask(63));
  // Bit 63 alone is 2^63, which prints as a positive number because the mask is unsigned.
  EXPECT_EQ(m.String(), "*SubscriptionMask { mask: 9223372036854775808 }");
  EXPECT_TRUE(m.IsIndexInMask(63));
  EXPECT_FALSE(m.IsIndexInMask(0));
  ASSERT_TRUE(m.AddIndexToMask(0));
  EXPECT_TRUE(m.IsIndexInMask(0));
}

// The live and the preview renderer evaluate over the same base matrices at once.
TEST(PhaseMatrix, TwoTasksShareTheCaches) {
  auto service = NewBasePhaseMatrixService();
  GradientWave radial = WaveOn(*service, 1);
  // Seed 1 in round r makes the same offsets as seed 0 in round r + 1, so both threads look up and
  // add the same entries.
  auto run = [&](int seed) {
    std::vector<PhasePoint> offsets;
    std::vector<int32_t> out;
    for (int round = 0; round < 20; ++round) {
      offsets.clear();
      for (int i = 0; i < 500; ++i) offsets.push_back({(i * 7 + seed + round) % 300, (i * 13) % 200});
      out.resize(offsets.size());
      radial.Matrix.base->findPhaseIndices(offsets, out);
      for (size_t i = 0; i < offsets.size(); ++i) {
        if (out[i] != int32_t(std::hypot(double(offsets[i].X), double(offsets[i].Y)))) ADD_FAILURE() << i;
        if (FindPhaseIndex(radial, offsets[i]) != out[i]) ADD_FAILURE() << i;
      }
    }
  };
  std::thread a(run, 0), b(run, 1);
  // The threads use `radial` from this stack frame through `run`, so both must finish before it
  // goes; destroying a std::thread that is still joinable ends the program.
  a.join();
  b.join();
}

}  // namespace phase_test
}  // namespace glim::derador
