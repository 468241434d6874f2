/*
 * Checks placement and coordinate arithmetic against numbers worked out by hand. The service runs
 * on in-memory stores, which the tests seed before a call or inspect after it. The cases cover
 * defaults on first use, stored values winning over defaults, reversed planes, wrapping sums, and
 * the rounding and clamping of conversions.
 */
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

#include <gtest/gtest.h>

#include "glimSync/devices/coordinate_adjustment/memory_stores.h"

namespace glimSync::devices::coordinate_adjustment {
namespace coordinate_adjustment_test {

// db is declared first because svc is built from references to it, one for each of the three
// stores.
struct CoordinateAdjustmentTest : ::testing::Test {
  MemoryPlacementStores db;
  service svc{db, db, db};
};

// Sets nothing but X and Y, the two fields the total is computed from.
std::vector<module_ipc::GlimSyncZone> Zones(std::initializer_list<std::pair<uint16_t, uint16_t>> xy) {
  std::vector<module_ipc::GlimSyncZone> out;
  for (auto [x, y] : xy) {
    module_ipc::GlimSyncZone z;
    z.X = x;
    z.Y = y;
    out.push_back(z);
  }
  return out;
}

TEST_F(CoordinateAdjustmentTest, MouseSeenForTheFirstTime) {
  auto got = svc.GetOrCreateCoordinateAdjustments(5, 1, 1, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Plane, 1);
  EXPECT_EQ(got->Adjustment, (DeviceCoordinateAdjustment{1095, 50}));
  // Defaults are stored on first use.
  EXPECT_EQ(db.planes.at(5), 1);
  EXPECT_EQ(db.configs.at(1), *DefaultPlaneConfig(1));
  EXPECT_EQ(db.adjustments.at(5), (DeviceCoordinateAdjustment{1095, 50}));

  auto zones = Zones({{0, 0}, {100, 50}});
  auto total = svc.CalculateDeviceTotalAdjustmentFromConnection(got->PlaneConfig, got->Adjustment, zones);
  // Plane 1 starts at (31000, 30600); with the offset (1095, 50) that makes (32095, 30650). The
  // plane is not reversed, so the largest zone coordinates play no part.
  EXPECT_EQ(total, (TotalAdjustment{32095, 30650}));

  CacheGlimSyncDevice dev;
  for (auto& z : zones) {
    CacheGlimSyncZone c;
    c.X = z.X;
    c.Y = z.Y;
    c.AdjustedX = AdjustCoordinate(z.X, total.X);
    c.AdjustedY = AdjustCoordinate(z.Y, total.Y);
    dev.Zones.push_back(c);
  }
  EXPECT_EQ(dev.Zones[1].AdjustedX, 32195);
  EXPECT_EQ(dev.Zones[1].AdjustedY, 30700);
  svc.ApplyCalculatedCanvasTranslations(&dev);
  EXPECT_EQ(dev.CoordinateInfo.CanvasTranslationX, 498);
  EXPECT_EQ(dev.CoordinateInfo.CanvasTranslationY, -295);
  // The cached zones now carry adjusted coordinates as well, yet the total is unchanged, as it
  // would have to be for a later recalculation.
  EXPECT_EQ(svc.CalculateDeviceTotalAdjustmentFromCache(got->PlaneConfig, got->Adjustment, dev.Zones), total);

  auto move = svc.CanvasTranslationsToBackendAdjustmentAmount(10, 5);
  // 10 × 2.2 is 22 and 5 × -2.2 is -11; the sign flips because the two y axes run in opposite
  // directions.
  EXPECT_EQ(move, (TotalAdjustment{22, -11}));
}

TEST_F(CoordinateAdjustmentTest, StoredPlacementWinsAndUnknownTypesGetZero) {
  db.planes[9] = 3;
  db.configs[3] = {1, 2, false, 3, 4, false};
  db.adjustments[9] = {-7, 8};
  // Type 1 and plane 0 would lead to other defaults, but all three values are stored and win.
  auto got = svc.GetOrCreateCoordinateAdjustments(9, 1, 0, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Plane, 3);
  EXPECT_EQ(got->PlaneConfig, (CoordinatePlaneConfig{1, 2, false, 3, 4, false}));
  EXPECT_EQ(got->Adjustment, (DeviceCoordinateAdjustment{-7, 8}));

  // Type 4 has no default row, so it gets a zero offset, which is stored like any other default.
  got = svc.GetOrCreateCoordinateAdjustments(10, 4, 0, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Adjustment, (DeviceCoordinateAdjustment{0, 0}));
  EXPECT_EQ(db.adjustments.at(10), (DeviceCoordinateAdjustment{0, 0}));
  EXPECT_EQ(DefaultAdjustment(0, false), (DeviceCoordinateAdjustment{0, 0}));  // the service asks right-handed

  // Plane 9 is the first number past the built-in table.
  auto none = svc.GetOrCreateCoordinateAdjustments(11, 1, 9, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "No default config found for coordinate plane 9");

  db.failReads = base::Error("disk I/O error");
  // The first read already fails, and its error comes back without added text.
  auto failed = svc.GetOrCreateCoordinateAdjustments(12, 1, 1, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk I/O error");
}

TEST_F(CoordinateAdjustmentTest, ReversedPlanesAndWrapping) {
  auto plane2 = *DefaultPlaneConfig(2);
  auto total = svc.CalculateDeviceTotalAdjustmentFromConnection(plane2, {}, Zones({{0, 0}, {300, 10}}));
  // The x axis is reversed: 31000 - 300 = 30700. The y axis is not, so its largest coordinate, 10,
  // is ignored and the start, 31000, is used.
  EXPECT_EQ(total.X, 30700);
  EXPECT_EQ(total.Y, 31000);
  // An end smaller than the largest coordinate wraps in 16 bits before the adjustment.
  CoordinatePlaneConfig small{0, 100, true, 0, 0, false};
  total = svc.CalculateDeviceTotalAdjustmentFromConnection(small, {5, 0}, Zones({{200, 0}}));
  // 100 - 200 is -100, which is 65436 in 16 bits; the offset 5 is added in 32 bits afterwards.
  EXPECT_EQ(total.X, 65436 + 5);
  // 32-bit sums wrap instead of overflowing.
  total = svc.CalculateDeviceTotalAdjustmentFromConnection(plane2, {INT32_MAX, 0}, Zones({{0, 0}}));
  EXPECT_EQ(total.X, int32_t(uint32_t(INT32_MAX) + 31000u));
}

TEST_F(CoordinateAdjustmentTest, CanvasConversionsRoundAsTheClientExpects) {
  struct Case {
    double x, y;
    TotalAdjustment want;
  } cases[] = {
      {1, 1, {2, -3}}, {0, 0, {0, 0}}, {-1, -1, {-3, 2}}, {1e12, -1e12, {INT32_MAX, INT32_MAX}}, {-1e12, 1e12, {INT32_MIN, INT32_MIN}},
  };
  // The huge inputs hit the int32 limits; with y = -1e12 the sign flip makes the result positive,
  // hence the maximum.
  for (const auto& c : cases) EXPECT_EQ(svc.CanvasTranslationsToBackendAdjustmentAmount(c.x, c.y), c.want) << c.x;
  CacheGlimSyncDevice empty;
  empty.CoordinateInfo.CanvasTranslationX = 17;
  svc.ApplyCalculatedCanvasTranslations(&empty);
  svc.ApplyCalculatedCanvasTranslations(nullptr);
  // A device without zones has nothing to compute from, so its earlier translation of 17 has to
  // survive.
  EXPECT_EQ(empty.CoordinateInfo.CanvasTranslationX, 17);
  EXPECT_EQ(AdjustCoordinate(10, -20), 0);
  EXPECT_EQ(AdjustCoordinate(65000, 1000), 65535);
}

}  // namespace coordinate_adjustment_test
}  // namespace glimSync::devices::coordinate_adjustment
