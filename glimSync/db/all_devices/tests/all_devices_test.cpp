/*
 * Runs the device and zone cache against a temporary SQLite database and checks both what the
 * calls return and what the tables hold afterwards. The fixture joins a service to that database
 * and to a counter standing in for the preview store, so a test can compare zone rewrites with
 * preview invalidations. Two derived fixtures lower the connection's parameter limit, which makes
 * batch sizes small enough to count statements and to fail a write between two batches. Raw SQL
 * plants markers and triggers that the service itself has no call for.
 */
#include "glimSync/db/all_devices/all_devices.h"

#include <gtest/gtest.h>

#include <functional>

#include "glimSync/db/tests/temp_db.h"
#include "lib/base/format.h"

namespace glimSync::db::all_devices {
namespace all_devices_test {

using testing::TempDatabase;

struct CountingPreviews final : configPreviewDbService {
  int calls = 0;
  base::Status InvalidateAllPreviews() override {
    ++calls;
    return {};
  }
};

// Position and key code both follow from the bitmap cell: bx 2 gives X 200 and HidCode 6. The
// cells used in these tests keep HidCode far below 200, the value one test writes as its marker.
CacheGlimSyncZone Zone(int64_t device, std::string id, uint8_t bx, uint8_t by, uint16_t level = 0) {
  CacheGlimSyncZone z;
  z.DeviceId = device;
  z.UniqueID = std::move(id);
  z.X = static_cast<uint16_t>(bx * 100);
  z.Y = static_cast<uint16_t>(by * 100);
  z.BitmapX = bx;
  z.BitmapY = by;
  z.HidCode = static_cast<uint8_t>(4 + bx);
  z.ActuationLevel = level;
  return z;
}

// Zone ids carry the device id as a prefix ("7-a", "9-a"), so several keyboards can be stored side
// by side without their zones colliding.
CacheGlimSyncDevice Keyboard(int64_t id = 7) {
  CacheGlimSyncDevice d;
  d.Id = id;
  d.Type = 1;
  d.Name = "Board";
  d.FullName = "Board Pro";
  d.Region = "US";
  d.Enabled = true;
  d.HasBitmapCoordinates = true;
  d.Zones = {Zone(id, std::to_string(id) + "-a", 0, 0, 10), Zone(id, std::to_string(id) + "-b", 1, 0, 10)};
  return d;
}

class AllDevicesTest : public ::testing::Test {
 protected:
  // The limit reaches the database before SetUp builds the service on it, so a derived fixture
  // changes batch sizes merely by passing another number.
  explicit AllDevicesTest(int limit = kDefaultVariableLimit) : t_(limit) {}
  void SetUp() override {
    previews_ = std::make_shared<CountingPreviews>();
    svc_ = std::make_unique<service>(t_.db(), previews_);
  }
  TempDatabase t_;
  std::shared_ptr<CountingPreviews> previews_;
  std::unique_ptr<service> svc_;
};

TEST_F(AllDevicesTest, AddDeviceRewritesZonesOnlyWhenTheLayoutChanged) {
  // Each step changes the record (or the rows) and adds it again. A marker in the stored zone
  // rows shows whether they were rewritten.
  struct Step {
    const char* name;
    std::function<void(CacheGlimSyncDevice&, service&)> change;
    bool force;
    bool rewritten;
    int64_t zones;
    int64_t firstConnection;
    int64_t enabled;
  };
  // The steps build on each other, because changes to the device carry over. Level 99 is set while
  // the device has no actuations, so the stored row keeps 10; turning HasActuations on in the next
  // step then exposes 99 against 10 and triggers the rewrite.
  const std::vector<Step> steps = {
      {"new", [](auto&, auto&) {}, false, true, 2, 1, 1},
      {"same again", [](auto&, auto&) {}, false, false, 2, 1, 1},
      {"region", [](auto& d, auto&) { d.Region = "UK"; }, false, true, 2, 1, 1},
      {"zone count", [](auto& d, auto&) { d.Zones.push_back(Zone(7, "7-c", 2, 0, 10)); }, false, true, 3, 1, 1},
      {"actuation, no actuations", [](auto& d, auto&) { d.Zones[0].ActuationLevel = 99; }, false, false, 3, 1, 1},
      {"actuation", [](auto& d, auto&) { d.HasActuations = true; }, false, true, 3, 1, 1},
      {"actuations unchanged", [](auto&, auto&) {}, false, false, 3, 1, 1},
      {"force", [](auto&, auto&) {}, true, true, 3, 1, 1},
      {"cleared mark stays, enabled follows",
       [](auto& d, service& s) {
         // An assertion that fails here leaves only the lambda, and the loop goes on to AddDevice.
         std::vector<int64_t> ids{7};
         ASSERT_TRUE(s.ClearFirstTimeStatusForDevices(ids));
         d.Enabled = false;
       },
       false, false, 3, 0, 0},
  };
  CacheGlimSyncDevice device = Keyboard();
  int invalidations = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(device, *svc_);
    // Rows left alone by AddDevice keep 200, while rewritten rows get their own code back. In the
    // first step the table is still empty, so nothing is marked and the count of 0 agrees with a
    // rewrite.
    t_.Exec("UPDATE zone_cache SET hid_code = 200");
    // AddDevice writes metadata into its argument; passing a copy gives every step a record
    // without results from an earlier one.
    CacheGlimSyncDevice record = device;
    auto [rewritten, st] = svc_->AddDevice(record, step.force);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(rewritten, step.rewritten);
    EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM zone_cache WHERE device_id = 7"), step.zones);
    EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM zone_cache WHERE hid_code = 200") == 0, step.rewritten);
    // Adds 1 for a rewrite and 0 otherwise, so the expected total also catches an invalidation in
    // a step that must not cause one. The table ends at 5.
    invalidations += step.rewritten;
    EXPECT_EQ(previews_->calls, invalidations);
    EXPECT_EQ(t_.Count("SELECT first_connection FROM device_cache WHERE device_id = 7"), step.firstConnection);
    EXPECT_EQ(t_.Count("SELECT enabled FROM device_cache WHERE device_id = 7"), step.enabled);
  }
  // The record came back with its metadata, also copied into the stored zones.
  CacheGlimSyncDevice record = device;
  ASSERT_TRUE(svc_->AddDevice(record, false).second);
  EXPECT_EQ(record.BitmapMetadata.BitmapXMax, 2);
  // Cells count from 0: the zone at column 2 makes the maximum 2 and the size 3.
  EXPECT_EQ(record.BitmapMetadata.BitmapXSize, 3);
  EXPECT_EQ(t_.Count("SELECT bitmap_x_size FROM device_cache WHERE device_id = 7"), 3);
  auto zones = svc_->GetZonesSliceByIDs(std::vector<std::string>{"7-c"});
  ASSERT_TRUE(zones);
  ASSERT_EQ(zones->size(), 1u);
  EXPECT_EQ((*zones)[0].DeviceBitmapXSize, 3);
  // Only the first zone was raised to 99; "7-c" keeps the 10 it was created with.
  EXPECT_EQ((*zones)[0].ActuationLevel, 10);
}

TEST_F(AllDevicesTest, ADeviceWithoutZonesCountsAsChangedEveryTime) {
  CacheGlimSyncDevice d = Keyboard();
  d.Zones.clear();
  for (int i = 0; i < 2; ++i) {
    auto [rewritten, st] = svc_->AddDevice(d, false);
    ASSERT_TRUE(st);
    EXPECT_TRUE(rewritten);
  }
  // The second add replaces the device's row instead of adding another, even though it reports a
  // rewrite.
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM device_cache"), 1);
}

TEST_F(AllDevicesTest, ReadsOfDevicesAndZones) {
  auto [empty, emptySt] = svc_->GetDevices();
  ASSERT_TRUE(emptySt);
  EXPECT_TRUE(empty.empty());
  auto unknown = svc_->IsDeviceEnabledAndFirstTime(5);
  ASSERT_TRUE(unknown);
  // An unknown id is a successful answer with all three flags false, not an error.
  EXPECT_FALSE(unknown->Enabled || unknown->FirstTime || unknown->Found);
  EXPECT_FALSE(*svc_->DoesDeviceSupportBitmapCoordinates(5));

  // Added in the order 9, 3, 5, so the sorted results below cannot come from insertion order.
  CacheGlimSyncDevice a = Keyboard(9), b = Keyboard(3), bare = Keyboard(5);
  b.HasBitmapCoordinates = false;
  b.Type = 2;
  bare.Zones.clear();
  for (auto* d : {&a, &b, &bare}) ASSERT_TRUE(svc_->AddDevice(*d, false).second);
  // Disabling also ends the first-time state, as the checks on device 9 show; device 3 is not
  // touched and still reports it.
  std::vector<CacheGlimSyncDeviceEnabledStatus> off{{9, "", false, false}};
  ASSERT_TRUE(svc_->DisableDevices(off));

  auto [devices, st] = svc_->GetDevices();
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].Id, 3);
  EXPECT_EQ(devices[1].Id, 5);
  EXPECT_TRUE(devices[1].Zones.empty());
  ASSERT_EQ(devices[2].Zones.size(), 2u);
  EXPECT_EQ(devices[2].Zones[0].UniqueID, "9-a");
  EXPECT_FALSE(devices[2].Enabled);
  EXPECT_FALSE(devices[2].IsFirstTimeConnection);
  // Zone() never sets a device type, so the 2 must come from the owning device.
  EXPECT_EQ(devices[0].Zones[1].DeviceType, 2);

  auto state = svc_->IsDeviceEnabledAndFirstTime(3);
  EXPECT_TRUE(state->Enabled && state->FirstTime && state->Found);
  EXPECT_EQ(*svc_->GetDevicesCount(), 3);
  EXPECT_EQ(*svc_->GetDeviceIdsForDeviceType(2), std::vector<int64_t>{3});
  EXPECT_TRUE(svc_->GetDeviceIdsForDeviceType(42)->empty());
  EXPECT_TRUE(*svc_->DoesDeviceSupportBitmapCoordinates(9));
  EXPECT_EQ(*svc_->GetZoneIdsForDevice(9), (std::vector<std::string>{"9-a", "9-b"}));
  EXPECT_EQ(*svc_->GetAllZoneIds(), (std::vector<std::string>{"3-a", "3-b", "9-a", "9-b"}));
  auto all = svc_->GetAllZones();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].UniqueID, "3-a");
  EXPECT_EQ((*all)[3].UniqueID, "9-b");
  auto map = svc_->GetZonesMapByIDs(std::vector<std::string>{"9-b", "3-a", "nope"});
  // An id without a row is left out of the map and does not fail the lookup.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("9-b").BitmapX, 1);

  // Only devices with bitmap cells match areas.
  std::vector<BitmapArea> areas{{1, 0}};
  // "3-b" lies on the same cell, but device 3 was stored without bitmap coordinates.
  EXPECT_EQ(*svc_->GetZoneIdsMatchingBitmapAreas(areas), std::vector<std::string>{"9-b"});
}

class SmallLimit : public AllDevicesTest {
 protected:
  SmallLimit() : AllDevicesTest(22) {}  // 22 ids, 2 zones, 11 areas per statement
};

TEST_F(SmallLimit, BatchesAreCutToTheLimit) {
  CacheGlimSyncDevice d = Keyboard();
  d.Zones.clear();
  t_.CountStatements("INSERT OR REPLACE INTO zone_cache");
  ASSERT_TRUE(svc_->AddDevice(d, false).second);
  EXPECT_EQ(t_.Statements(), 0);
  d.Zones = {Zone(7, "7-a", 0, 0), Zone(7, "7-b", 1, 0)};
  t_.CountStatements("INSERT OR REPLACE INTO zone_cache");
  ASSERT_TRUE(svc_->AddDevice(d, false).second);
  EXPECT_EQ(t_.Statements(), 1);
  // 30 zones: 15 statements of 2.
  d.Zones.clear();
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back(base::Sprintf("7-%02d", i));
    // Sixteen zones fill row 0 and the other fourteen go to row 1; i = 16 lands on cell (0, 1).
    d.Zones.push_back(Zone(7, ids.back(), static_cast<uint8_t>(i % 16), static_cast<uint8_t>(i / 16)));
  }
  // An odd zone that fills no pair: 31 zones make 15 full statements and one with a single zone.
  d.Zones.push_back(Zone(7, "7-zz", 20, 0));
  t_.CountStatements("INSERT OR REPLACE INTO zone_cache");
  ASSERT_TRUE(svc_->AddDevice(d, false).second);
  EXPECT_EQ(t_.Statements(), 16);
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM zone_cache"), 31);

  // Lookups: repeated and unknown ids, sorted and deduplicated into 23 distinct ids: 22 + 1.
  std::vector<std::string> lookup = ids;
  // The list now has 33 entries but 31 distinct ids, 30 stored and one unknown, which split into
  // 22 and 9.
  lookup.insert(lookup.end(), {"7-05", "7-05", "unknown"});
  t_.CountStatements("SELECT z.device_id");
  // Exactly 22 ids, the largest lookup that still fits one statement.
  auto zones = svc_->GetZonesSliceByIDs(std::vector<std::string>(lookup.begin(), lookup.begin() + 22));
  ASSERT_TRUE(zones);
  EXPECT_EQ(t_.Statements(), 1);
  t_.CountStatements("SELECT z.device_id");
  zones = svc_->GetZonesSliceByIDs(lookup);
  ASSERT_TRUE(zones) << zones.error().Text();
  EXPECT_EQ(t_.Statements(), 2);
  // Without deduplication "7-05" would fall into both batches and its zone would be returned
  // twice.
  EXPECT_EQ(zones->size(), 30u);

  // Areas: 12 distinct cells (one repeated) take two statements of at most 11.
  std::vector<BitmapArea> areas;
  for (uint8_t x = 0; x < 12; ++x) areas.push_back({x, 0});
  areas.push_back({3, 0});
  t_.CountStatements("SELECT z.unique_id");
  auto matched = svc_->GetZoneIdsMatchingBitmapAreas(areas);
  ASSERT_TRUE(matched) << matched.error().Text();
  EXPECT_EQ(t_.Statements(), 2);
  // Row 0 has a zone in each of columns 0 to 11, so every distinct cell matches one zone and the
  // repeated cell adds none.
  EXPECT_EQ(matched->size(), 12u);

  // Empty lists never reach the database.
  t_.CountStatements("");
  EXPECT_TRUE(svc_->GetZonesSliceByIDs({})->empty());
  EXPECT_TRUE(svc_->GetZoneIdsMatchingBitmapAreas({})->empty());
  EXPECT_TRUE(svc_->EnableDevices({}));
  EXPECT_TRUE(svc_->DisableDevices({}));
  EXPECT_TRUE(svc_->ClearFirstTimeStatusForDevices({}));
  EXPECT_EQ(t_.Statements(), 0);
}

TEST_F(SmallLimit, AFailedZoneWriteKeepsTheOldZones) {
  CacheGlimSyncDevice d = Keyboard();
  ASSERT_TRUE(svc_->AddDevice(d, false).second);
  // The second statement of the rewrite fails, after the delete and the first batch.
  t_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON zone_cache WHEN NEW.unique_id = '7-c' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Two zones fit a statement, so "7-c" goes alone into the second. ABORT undoes just the failing
  // statement; getting "7-a" and "7-b" back depends on the surrounding transaction rolling back
  // the delete and the first batch.
  d.Zones = {Zone(7, "7-x", 0, 1), Zone(7, "7-y", 1, 1), Zone(7, "7-c", 2, 1)};
  auto [rewritten, st] = svc_->AddDevice(d, false);
  ASSERT_FALSE(st);
  EXPECT_FALSE(rewritten);
  EXPECT_EQ(*svc_->GetZoneIdsForDevice(7), (std::vector<std::string>{"7-a", "7-b"}));
  // The one call comes from the first add; a rolled back rewrite leaves the previews valid.
  EXPECT_EQ(previews_->calls, 1);
}

class NoRowPerStatement : public AllDevicesTest {
 protected:
  NoRowPerStatement() : AllDevicesTest(10) {}  // 10 / 11 = 0 zones per statement
};

TEST_F(NoRowPerStatement, ZoneWritesAndLookupsNeedAUsableLimit) {
  dbStorage storage(t_.db());
  CacheGlimSyncDevice d = Keyboard();
  auto st = storage.setZones(d.Zones);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "bad SQL variable count limit: 10");
  // With no zones there is nothing to batch, so even this limit is accepted.
  EXPECT_TRUE(storage.setZones({}));
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM zone_cache"), 0);
}

}  // namespace all_devices_test
}  // namespace glimSync::db::all_devices
