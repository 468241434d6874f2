/*
 * Checks how the device cache sorts devices into active, disabled and first-time groups, and what
 * moving between them reports. Devices built by Dev go into a real cache wired to a fake store and
 * a recording frontend, and the tests read back zones, counts and events. A device counts as
 * active when it is enabled and onboarded, and lookups by id answer for active devices alone. The
 * steps within a test build on each other, so their order matters.
 */
#include "glimSync/devices/active_device_cache/active_device_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "glimSync/devices/active_device_cache/fakes.h"
#include "glimSync/devices/coordinate_adjustment/memory_stores.h"

namespace glimSync::devices::active_device_cache {
namespace active_device_cache_test {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Builds a device whose zone ids are "<device>-<index>" and whose zones lie 22 backend units
// apart: Dev(1, ...) has "1-0" at x 31000 and "1-1" at x 31022.
CacheGlimSyncDevice Dev(int64_t id, bool enabled, bool firstTime, int zones = 2) {
  CacheGlimSyncDevice d;
  d.Id = id;
  d.FullName = "Device " + std::to_string(id);
  d.Enabled = enabled;
  d.IsFirstTimeConnection = firstTime;
  for (int i = 0; i < zones; ++i) {
    CacheGlimSyncZone z;
    z.UniqueID = std::to_string(id) + "-" + std::to_string(i);
    z.DeviceId = id;
    z.AdjustedX = uint16_t(31000 + 22 * i);
    z.AdjustedY = 30000;
    d.Zones.push_back(z);
  }
  return d;
}

// Sorted, so that comparisons do not depend on the order in which the cache returns zones.
std::vector<std::string> Ids(const std::vector<CacheGlimSyncZone>& zones) {
  std::vector<std::string> out;
  for (auto& z : zones) out.push_back(z.UniqueID);
  std::sort(out.begin(), out.end());
  return out;
}

// Members are constructed in declaration order, so db must come before coords, and the three
// collaborators before the cache that is built from them.
struct ActiveDeviceCacheTest : ::testing::Test {
  coordinate_adjustment::MemoryPlacementStores db;
  coordinate_adjustment::service coords{db, db, db};
  FakeStoredDevices stored;
  RecordingFrontend frontend;
  activeDeviceCache cache{stored, coords, frontend};
  // The ids "9-9" belongs to no device in these tests; lookups have to skip it without failing.
  std::vector<std::string> all = {"1-0", "1-1", "2-0", "2-1", "3-0", "3-1", "9-9"};
};

TEST_F(ActiveDeviceCacheTest, GroupsOnAddAndReplacement) {
  EXPECT_TRUE(cache.AddDevice(Dev(1, true, false), false).second);
  EXPECT_TRUE(cache.AddDevice(Dev(2, false, false), false).second);
  EXPECT_TRUE(cache.AddDevice(Dev(3, true, true), false).second);
  // Device 2 is disabled and device 3 waits for onboarding, so just the zones of device 1 come
  // back although all ids were asked for.
  EXPECT_EQ(Ids(cache.GetZonesSliceByIDs(all)), (std::vector<std::string>{"1-0", "1-1"}));
  EXPECT_TRUE(cache.GetDevice(1));
  EXPECT_FALSE(cache.GetDevice(2));
  EXPECT_FALSE(cache.GetDevice(3));
  EXPECT_EQ(cache.GetDevicesCount(false), 1u);
  EXPECT_EQ(cache.GetDevicesCount(true), 3u);
  // The canvas translation comes from the adjusted zones.
  EXPECT_EQ(cache.GetDevice(1)->CoordinateInfo.CanvasTranslationX, 0);

  // Adding again, into another group, replaces and drops the earlier zones.
  auto [res, st] = cache.AddDevice(Dev(1, false, false), false);
  ASSERT_TRUE(st);
  EXPECT_THAT(res.DroppedZoneIds, UnorderedElementsAre("1-0", "1-1"));
  EXPECT_TRUE(res.NewZonesExist);
  EXPECT_TRUE(cache.GetZonesSliceByIDs(all).empty());
  // Still three: the second add of device 1 took the place of the first and did not count twice.
  EXPECT_EQ(cache.GetDevicesCount(true), 3u);

  // The memory change stays when the store fails.
  stored.failAdd = base::Error("store down");
  auto [res2, st2] = cache.AddDevice(Dev(4, true, false), false);
  EXPECT_FALSE(st2);
  EXPECT_TRUE(cache.GetDevice(4));
  // Adding sends no event from the cache, neither on success nor on failure; the connect event is
  // left to the caller.
  EXPECT_TRUE(frontend.events.empty());
}

TEST_F(ActiveDeviceCacheTest, EnablingAndDisabling) {
  (void)cache.AddDevice(Dev(1, true, false), false);
  (void)cache.AddDevice(Dev(3, true, true), false);
  (void)cache.AddDevice(Dev(5, false, true), false);

  // Disabling a first-time device drops nothing and sends nothing.
  std::vector<CacheGlimSyncDeviceEnabledStatus> s = {{3, "", false, true}};
  auto r = cache.UpdateEnabledAndDisabledDevices(s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->DroppedZoneIds.empty());
  EXPECT_TRUE(frontend.events.empty());

  // Device 77 was never added. It neither fails the update nor adds to the dropped zones.
  s = {{1, "", false, false}, {77, "", false, false}};
  r = cache.UpdateEnabledAndDisabledDevices(s);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->DroppedZoneIds, UnorderedElementsAre("1-0", "1-1"));
  EXPECT_THAT(frontend.Names(), ElementsAre("EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED"));
  // The event carries no data, so its payload is a JSON null.
  EXPECT_EQ(frontend.events[0].payload, "null");

  // Enabling a never-onboarded device puts it back among the first-time ones.
  s = {{5, "", true, true}, {1, "", true, false}};
  r = cache.UpdateEnabledAndDisabledDevices(s);
  ASSERT_TRUE(r);
  // Both devices were enabled, but device 5 has not been onboarded, so device 1 alone is reported
  // as active.
  ASSERT_EQ(r->BecameActive.size(), 1u);
  EXPECT_EQ(r->BecameActive[0].Id, 1);
  EXPECT_FALSE(cache.GetDevice(5));
  EXPECT_EQ(cache.GetFirstTimeDevicesCount(), 2u);  // 5 first-time, 3 disabled and not onboarded

  auto listed = cache.GetEnabledAndDisabledDevices();
  // The order is 1, 5, 3: the enabled devices come ahead of the disabled one, so the list is not
  // sorted by id.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].Id, 1);
  EXPECT_TRUE(listed[0].Enabled);
  EXPECT_EQ(listed[2].Id, 3);
  EXPECT_FALSE(listed[2].Enabled);

  // A failing disable changes nothing; a failing enable keeps the disabling part.
  stored.failDisable = base::Error("no");
  s = {{1, "", false, false}};
  EXPECT_FALSE(cache.UpdateEnabledAndDisabledDevices(s));
  EXPECT_TRUE(cache.GetDevice(1));
  // Reset first, as the update would otherwise stop at the disabling step and never show what a
  // failing enable does.
  stored.failDisable.reset();
  stored.failEnable = base::Error("no");
  s = {{1, "", false, false}, {3, "", true, true}};
  EXPECT_FALSE(cache.UpdateEnabledAndDisabledDevices(s));
  EXPECT_FALSE(cache.GetDevice(1));
}

TEST_F(ActiveDeviceCacheTest, FinishingOnboarding) {
  // With nothing connected the call succeeds and sends no event.
  auto r = cache.ClearFirstTimeStatusOnAllConnected();
  ASSERT_TRUE(r);
  EXPECT_TRUE(frontend.events.empty());

  (void)cache.AddDevice(Dev(1, true, true), false);
  (void)cache.AddDevice(Dev(2, true, true), false);
  (void)cache.AddDevice(Dev(3, false, true), false);
  stored.failClear = base::Error("no");
  EXPECT_FALSE(cache.ClearFirstTimeStatusOnAllConnected());
  // The store failed, so device 1 is still waiting for onboarding and cannot be looked up.
  EXPECT_FALSE(cache.GetDevice(1));
  stored.failClear.reset();
  r = cache.ClearFirstTimeStatusOnAllConnected();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->BecameActive.size(), 2u);
  // One event for two onboarded devices, and none from the failed attempt before it.
  EXPECT_THAT(frontend.Names(), ElementsAre("EVENT_GLIMSYNC_ONBOARDED_DEVICES_CHANGED"));
  EXPECT_EQ(Ids(cache.GetZonesSliceByIDs(all)), (std::vector<std::string>{"1-0", "1-1", "2-0", "2-1"}));
  // The disabled device lost its first-time flag and stays disabled.
  EXPECT_EQ(cache.GetFirstTimeDevicesCount(), 0u);
  EXPECT_FALSE(cache.GetDevice(3));
  // Two zones each from devices 1 and 2; those of the disabled device 3 are left out.
  EXPECT_EQ(cache.GetAllConnectedZoneIds().size(), 4u);
  EXPECT_EQ(cache.GetZonesByIDs(all).size(), 4u);
  EXPECT_THAT(cache.RemoveDevice(2), UnorderedElementsAre("2-0", "2-1"));
  EXPECT_EQ(cache.GetDevices().size(), 1u);
}

}  // namespace active_device_cache_test
}  // namespace glimSync::devices::active_device_cache
