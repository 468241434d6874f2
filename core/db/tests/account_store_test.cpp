#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/cloud.h"
#include "core/db/db.h"
#include "core/db/loadout_presets.h"
#include "core/db/tests/store_fixture.h"
#include "core/db/user_devices.h"

namespace core::db {
namespace account_store_test {

using CoreAccountStore = testing::StoreTest;

TEST_F(CoreAccountStore, CloudSettingsAreReadPerUserAndUpdatedInPlace) {
  ASSERT_TRUE(InsertCloudSetting(7, {"theme", "dark"}));
  ASSERT_TRUE(InsertCloudSetting(7, {"lang", "fr"}));
  ASSERT_TRUE(InsertCloudSetting(8, {"theme", "light"}));

  auto one = GetCloudSetting(7, "theme");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (CloudSetting{"theme", "dark"}));
  auto missing = GetCloudSetting(7, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoRows()));

  ASSERT_TRUE(UpdateCloudSetting(7, {"theme", "blue"}));
  ASSERT_TRUE(UpdateCloudSetting(7, {"absent", "x"})) << "a missing row is no error";
  auto all = GetCloudSettings(7);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<CloudSetting>{{"lang", "fr"}, {"theme", "blue"}})) << "in the order of the (user, key) index";
  EXPECT_EQ(GetCloudSetting(8, "theme")->Value, "light") << "another user's row is untouched";
  EXPECT_EQ(*base::JsonMarshal((*all)[1]), R"({"key":"theme","value":"blue"})");
}

TEST_F(CoreAccountStore, SyncStateStartsWithoutCloudTimeStampAndUpdatesKeepIt) {
  auto none = GetSyncInfo(3);
  ASSERT_TRUE(none) << "no row is no error";
  EXPECT_FALSE(none->found);
  EXPECT_EQ(none->info, CloudSyncInfo{});

  ASSERT_TRUE(UpdateSyncInfo(3, "t1", "e1", "boom", "cloud-given", 1));
  auto first = GetSyncInfo(3);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->found);
  EXPECT_EQ(first->info, (CloudSyncInfo{"t1", "e1", "boom", "", 1})) << "a new row starts with an empty cloud time stamp";

  ASSERT_TRUE(StoreCloudLastUpdatedAt(3, "c1"));
  ASSERT_TRUE(UpdateSyncInfo(3, "t2", "", "", "c-ignored", 0));
  auto second = GetSyncInfo(3);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->info, (CloudSyncInfo{"t2", "", "", "c1", 0})) << "an update leaves the cloud time stamp alone";
  EXPECT_EQ(Count("select count(*) from cloud_sync_info where user_id = 3"), 1) << "updated, not inserted again";
  EXPECT_EQ(*base::JsonMarshal(second->info),
            R"({"last_sync_at":"t2","last_sync_error_at":"","last_sync_error_msg":"","cloud_last_updated_at":"c1","full_sync":0})");
}

TEST_F(CoreAccountStore, ResetClearsEveryUsersCloudTimeStamp) {
  ASSERT_TRUE(UpdateSyncInfo(1, "a", "", "", "", 0));
  ASSERT_TRUE(UpdateSyncInfo(2, "b", "", "", "", 0));
  ASSERT_TRUE(StoreCloudLastUpdatedAt(1, "one"));
  ASSERT_TRUE(StoreCloudLastUpdatedAt(2, "two"));
  EXPECT_EQ(GetSyncInfo(1)->info.CloudLastUpdatedAt, "one");
  EXPECT_EQ(GetSyncInfo(2)->info.CloudLastUpdatedAt, "two") << "the store changes one user's only";
  ASSERT_TRUE(ResetCloudLastUpdatedAt());
  EXPECT_EQ(Count("select count(*) from cloud_sync_info where cloud_last_updated_at != ''"), 0);
  EXPECT_EQ(GetSyncInfo(2)->info.LastSyncAt, "b");
}

TEST_F(CoreAccountStore, UserDeviceLinksListOnlyExistingDevices) {
  Exec("insert into devices (id, product_id, name, full_name) values (1, 10, 'a', 'A'), (2, 11, 'b', 'B')");
  ASSERT_TRUE(InsertUserDevice(5, 1, 0, 4, "s1"));
  ASSERT_TRUE(InsertUserDevice(5, 2, 1, 0, "s2"));
  ASSERT_TRUE(InsertUserDevice(5, 99, 0, 0, "gone")) << "a link to a device that is no longer there";
  ASSERT_TRUE(InsertUserDevice(6, 1, 0, 0, ""));

  auto links = AllUserDevices(5);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<domains::UserDevice>{{5, 1, 0, 4, "s1"}, {5, 2, 1, 0, "s2"}}));
  EXPECT_TRUE(IsDeviceHiddenForUser(5, 2));
  EXPECT_FALSE(IsDeviceHiddenForUser(5, 1));
  EXPECT_FALSE(IsDeviceHiddenForUser(5, 42)) << "a missing link is not hidden";

  ASSERT_TRUE(UpdateUserDevice(5, 1, 1, 7, "s3"));
  ASSERT_TRUE(UpdateUserDeviceCloudLastUpdatedAt(5, 2, "s4"));
  ASSERT_TRUE(UnhideDeviceForUser(5, 2));
  links = AllUserDevices(5);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<domains::UserDevice>{{5, 1, 1, 7, "s3"}, {5, 2, 0, 0, "s4"}}));
  EXPECT_EQ(AllUserDevices(6)->front().DeviceId, 1) << "the other user's link is untouched";
  EXPECT_EQ(*base::JsonMarshal(links->front()),
            R"({"user_id":5,"device_id":1,"hidden":1,"optimized_for":7,"cloud_last_updated_at":"s3"})");
}

TEST_F(CoreAccountStore, PresetsGatherTheirGamesAndIgnoreUnknownPresets) {
  auto empty = GetAllLoadoutPresetsV1();
  ASSERT_TRUE(empty) << "no rows is no error";
  EXPECT_TRUE(empty->empty());

  Exec("insert into loadout_presets (id, name, device_id, settings, undeployed_settings) values "
       "('P', 'Shooter', 12, '{\"a\":1}', '{\"b\":2}'), ('R', 'Racing', 3, '', '')");
  Exec("insert into loadout_presets_games (preset_id, game_unique_id) values ('P', 'g1'), ('Q', 'g3'), ('P', 'g2')");
  auto all = GetAllLoadoutPresetsV1();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  auto p = std::find_if(all->begin(), all->end(), [](const auto& x) { return x.ID == "P"; });
  ASSERT_NE(p, all->end());
  EXPECT_EQ(*p, (loadouts::PresetInfoV1{"P", "Shooter", "12", "drevon", {"g1", "g2"}}));
  auto r = std::find_if(all->begin(), all->end(), [](const auto& x) { return x.ID == "R"; });
  ASSERT_NE(r, all->end());
  EXPECT_TRUE(r->GameIds.empty());

  auto byId = GetLoadoutPresetByIdV1("P");
  ASSERT_TRUE(byId);
  EXPECT_EQ(*byId, (LoadoutPreset{"P", "Shooter", 12, "{\"a\":1}", "{\"b\":2}"}));
  auto missing = GetLoadoutPresetByIdV1("Q");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoRows()));
}

TEST_F(CoreAccountStore, ImportKeysMustBeJsonArraysOfText) {
  auto none = GetLoadoutPresetImportKeysForDevice(4);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);

  Exec("insert into loadouts_presets_device_import_keys (device_id, settings_import_keys, undeployed_settings_import_keys) "
       "values (4, '[\"dpi\",\"rgb\"]', '[]'), (5, '{\"dpi\":1}', '[]'), (6, '[\"dpi\"]', '[1]'), (7, 'not json', '[]')");
  auto good = GetLoadoutPresetImportKeysForDevice(4);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->found);
  EXPECT_EQ(good->keys, (LoadoutPresetDeviceImportKeys{4, {"dpi", "rgb"}, {}}));
  for (int64_t device : {5, 6, 7}) {
    auto bad = GetLoadoutPresetImportKeysForDevice(device);
    EXPECT_FALSE(bad) << "device " << device << " holds malformed keys";
  }
}

}  // namespace account_store_test
}  // namespace core::db
