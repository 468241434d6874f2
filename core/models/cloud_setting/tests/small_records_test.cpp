// The small stored records on a real database: cloud settings, sync status, colour sequences.
#include <gmock/gmock.h>

#include "core/db/tests/store_fixture.h"
#include "core/models/cloud_setting/cloud_setting.h"
#include "core/models/cloud_sync_info/cloud_sync_info.h"
#include "core/models/color_sequence/color_sequence.h"

namespace core::models::cloud_setting {
namespace small_records_test {

using ::testing::ElementsAre;
using ::testing::Pair;

// Adds nothing to the store fixture; it gives these tests their own suite name.
class SmallRecords : public core::db::testing::StoreTest {};

TEST_F(SmallRecords, SavingAKeyTwiceKeepsOneRowWithTheSecondValue) {
  // The first save finds no row and inserts; the second finds it and updates.
  ASSERT_TRUE(SaveCloudSetting(3, {"THEME", "dark"}));
  ASSERT_TRUE(SaveCloudSetting(3, {"THEME", "light"}));
  // Another user's row of the same key is neither updated nor counted.
  ASSERT_TRUE(SaveCloudSetting(4, {"THEME", "blue"}));
  // Counted in SQL because GetCloudSettings returns a map, where two rows with the same key would
  // look like one.
  EXPECT_EQ(Count("select count(*) from cloud_settings where user_id = 3 and key = 'THEME'"), 1);
  auto [mine, st] = GetCloudSettings(3);
  ASSERT_TRUE(st);
  EXPECT_THAT(mine, ElementsAre(Pair("THEME", "light")));
  auto [theirs, st4] = GetCloudSettings(4);
  ASSERT_TRUE(st4);
  EXPECT_THAT(theirs, ElementsAre(Pair("THEME", "blue")));
}

TEST_F(SmallRecords, DefaultsAddAutoSyncOnlyWhereTheUserHasNone) {
  // A user who turned automatic sync off keeps it off; a user without the row gets "true";
  // running the defaults again changes nothing.
  ASSERT_TRUE(SaveCloudSetting(5, {"AUTO_SYNC", "false"}));
  // The first pass inserts the row for user 6 and the second finds it there. User 5 has a row from
  // the start, so both passes leave it alone.
  for (int i = 0; i < 2; ++i) {
    PopulateDefaultCloudSettings(5);
    PopulateDefaultCloudSettings(6);
  }
  EXPECT_THAT(GetCloudSettings(5).first, ElementsAre(Pair("AUTO_SYNC", "false")));
  EXPECT_THAT(GetCloudSettings(6).first, ElementsAre(Pair("AUTO_SYNC", "true")));
  // One row for each user. The count would reveal a duplicate that the maps above hide.
  EXPECT_EQ(Count("select count(*) from cloud_settings"), 2);
}

TEST_F(SmallRecords, SyncStatusIsFoundOnlyForAUserWithARow) {
  Exec("insert into cloud_sync_info (user_id, last_sync_at, last_sync_error_msg, last_sync_error_at, "
       "cloud_last_updated_at, full_sync) values (8, '2026-01-02T03:04:05Z', 'offline', '2026-01-01T00:00:00Z', "
       "'2026-01-02T00:00:00Z', 1)");
  cloud_sync_info::CloudSyncInfoModel model;
  // A user without a row is not an error: the status is good, `found` is false and `info` has its
  // default values. Callers must therefore look at `found` and not just at the status.
  auto none = model.FindSyncInfoByUserId(9);
  EXPECT_TRUE(none.status);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.info, cloud_sync_info::CloudSyncInfo{});

  auto found = model.FindSyncInfoByUserId(8);
  ASSERT_TRUE(found.status);
  EXPECT_TRUE(found.found);
  // The struct's order differs from the insert's: the time of the error comes before its message.
  EXPECT_EQ(found.info, (cloud_sync_info::CloudSyncInfo{"2026-01-02T03:04:05Z", "2026-01-01T00:00:00Z", "offline",
                                                         "2026-01-02T00:00:00Z", 1}));
}

TEST_F(SmallRecords, SequencesAreListedByTypeInSequenceOrder) {
  // In place of the shipped sequences.
  Exec("delete from color_sequences");
  // The rows go in as 7, 2, 3, 1, 5, so an ascending result must come from sorting and not from
  // insertion order. The row of type 'other' belongs to neither list.
  Exec("insert into color_sequences (sequence_id, type, background_image, data, custom_gradient_data) values "
       "(7, 'color_sequence', 'c7.png', '[7]', ''), (2, 'breathe_sequence', 'b2.png', '[2]', 'g2'), "
       "(3, 'color_sequence', 'c3.png', '[3]', 'g3'), (1, 'other', '', '', ''), (5, 'breathe_sequence', '', '[5]', '')");
  // Reduces a list to its ids. It calls value(), which needs a successful result, so each list is
  // asserted first.
  auto ids = [](const base::Result<std::vector<color_sequence::ColorSequence>>& list) {
    std::vector<std::int64_t> out;
    for (const auto& s : list.value()) out.push_back(s.SequenceId);
    return out;
  };
  auto colors = color_sequence::GetAllColorSequences();
  ASSERT_TRUE(colors);
  // Of the five rows, 7 and 3 have this type, and they come back as 3, 7.
  EXPECT_THAT(ids(colors), ElementsAre(3, 7));
  // The first entry is sequence 3, so its fields must be those of that row and not of 7, which was
  // inserted earlier.
  EXPECT_EQ((*colors)[0].CustomGradientData, "g3");
  EXPECT_EQ((*colors)[0].BackgroundImage, "c3.png");
  auto breathes = color_sequence::GetAllBreatheSequences();
  ASSERT_TRUE(breathes);
  EXPECT_THAT(ids(breathes), ElementsAre(2, 5));
  EXPECT_EQ((*breathes)[0].Data, "[2]");
}

}  // namespace small_records_test
}  // namespace core::models::cloud_setting
