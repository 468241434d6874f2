/*
 * Checks which sampling area a zone gets by default from its device type and, for type 11, from
 * its X. One test looks up single zones; the other checks the grouping by area and the index by
 * zone id.
 */
#include "glimSync/reflect/default_areas.h"

#include <gtest/gtest.h>

namespace default_areas_test {

namespace r = glimSync::reflect;

r::CacheGlimSyncZone Zone(std::string id, int64_t type, uint16_t x = 0) {
  r::CacheGlimSyncZone z;
  z.UniqueID = std::move(id);
  z.DeviceType = type;
  z.X = x;
  return z;
}

TEST(GlimSyncReflectDefaultAreas, EachDeviceTypeHasItsArea) {
  struct Case {
    int64_t type;
    uint16_t x;
    r::SamplingArea want;
  };
  // Type 11 is listed twice because x decides it: 0 gives area 2 and 960 gives area 3. Types -1
  // and 99 give area 6.
  const Case cases[] = {{0, 0, 5}, {7, 3, 5}, {10, 0, 5}, {1, 0, 10}, {3, 0, 4}, {12, 9, 4},
                        {11, 0, 2}, {11, 960, 3}, {2, 0, 6}, {4, 0, 6}, {-1, 0, 6}, {99, 5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x);
    EXPECT_EQ(r::DefaultSamplingArea(Zone("z", c.type, c.x)), c.want);
  }
}

TEST(GlimSyncReflectDefaultAreas, TheMapKeepsInputOrderWithinAnArea) {
  std::vector<r::CacheGlimSyncZone> zones = {Zone("k2", 0), Zone("m1", 1), Zone("k1", 0), Zone("s-left", 11, 0),
                                             Zone("s-right", 11, 960), Zone("k3", 7)};
  auto m = r::GetDefaultSamplingAreaMap(zones);
  // k2 stays before k1, so ids are not sorted within an area.
  std::map<r::SamplingArea, std::vector<std::string>> want = {
      {5, {"k2", "k1", "k3"}}, {10, {"m1"}}, {2, {"s-left"}}, {3, {"s-right"}}};
  EXPECT_EQ(m, want);
  auto byZone = r::GetDefaultSamplingAreaMapIndexedByZoneId(zones);
  EXPECT_EQ(byZone.size(), 6u);
  EXPECT_EQ(byZone.at("s-right"), 3);
  EXPECT_EQ(byZone.at("m1"), 10);
  EXPECT_FALSE(byZone.contains("unknown"));
  EXPECT_TRUE(r::GetDefaultSamplingAreaMap({}).empty());
}

}  // namespace default_areas_test
