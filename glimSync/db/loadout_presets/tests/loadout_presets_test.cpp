/*
 * Checks the two reads of the loadout preset service against rows put in by SQL: the list of
 * presets with their games, and one preset's pair of layers. Both tests work on a temporary
 * database that already holds the installation's presets, so they either empty the tables first or
 * look up ids of their own.
 */
#include "glimSync/db/loadout_presets/loadout_presets.h"

#include <gtest/gtest.h>

#include "glimSync/db/tests/temp_db.h"
#include "lib/base/json.h"

namespace glimSync::db::loadout_presets {
namespace loadout_presets_test {

TEST(LoadoutPresets, ListsPresetsWithTheirGames) {
  testing::TempDatabase t;
  t.Exec("DELETE FROM loadout_presets");
  t.Exec("DELETE FROM loadout_presets_games");
  service svc(t.db());
  // An empty table gives an empty list, not ErrNoRows.
  EXPECT_TRUE(svc.GetAllPresetsV1()->empty());
  t.Exec("INSERT INTO loadout_presets (id, name) VALUES ('p1', 'n.one'), ('p2', 'n.two')");
  // 'ghost' names no preset and must be ignored. The games of 'p1' go in as 2_B then 1_A, which
  // tells row order apart from sorted order.
  t.Exec("INSERT INTO loadout_presets_games (preset_id, game_unique_id) VALUES ('p1', '2_B'), ('ghost', '1_X'), ('p1', '1_A')");
  auto presets = svc.GetAllPresetsV1();
  ASSERT_TRUE(presets) << presets.error().Text();
  ASSERT_EQ(presets->size(), 2u);
  // The presets come in no set order, so each is recognised by its id, not by its position.
  for (const auto& p : *presets) {
    EXPECT_EQ(p.PresetType, "glim");
    EXPECT_EQ(p.PresetMetadata, "");
    if (p.ID == "p1") {
      EXPECT_EQ(p.GameIds, (std::vector<std::string>{"2_B", "1_A"}));
    } else {
      // A preset without games must marshal `game_ids` as [], not as null or a missing field.
      EXPECT_EQ(*base::JsonMarshal(p), R"({"id":"p2","name":"n.two","preset_metadata":"","preset_type":"glim","game_ids":[]})");
    }
  }
}

TEST(LoadoutPresets, GroupsHoldBaseThenIdle) {
  testing::TempDatabase t;
  service svc(t.db());
  // Each bad row breaks one layer only, so the error must name that layer.
  t.Exec("INSERT INTO loadout_presets (id, name, base_data, idle_data) VALUES "
         "('empty', 'n.e', '[]', '[]'), ('badbase', 'n', '[', '[]'), ('badidle', 'n', '[]', 'x')");
  auto group = svc.GetLoadoutPresetDataById("empty");
  ASSERT_TRUE(group) << group.error().Text();
  EXPECT_EQ(*base::JsonMarshal(*group), R"({"id":"empty","nameLocaleKey":"n.e","layers":[{"mode":"base","data":[]},{"mode":"idle","data":[]}]})");
  auto bad = svc.GetLoadoutPresetDataById("badbase");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "Error unmarshaling base layer data: unexpected end of JSON input");
  // The wrapped decoding error stays reachable as the cause.
  ASSERT_NE(bad.error().Cause(), nullptr);
  // rfind with position 0 returning 0 means "starts with"; the decoder's own wording after the
  // prefix is left open.
  EXPECT_EQ(svc.GetLoadoutPresetDataById("badidle").error().Text().rfind("Error unmarshaling idle layer data: ", 0), 0u);
  EXPECT_TRUE(svc.GetLoadoutPresetDataById("nope").error().Is(ErrNoRows()));
}

}  // namespace loadout_presets_test
}  // namespace glimSync::db::loadout_presets
