/*
 * Checks the filtering, lookup and row conversion of the preset service on a small table of known
 * rows. The fixture swaps the installed presets for its own before each test, and the tests then
 * compare ids or damage a row in place to see which reads notice.
 */
#include "glimSync/db/presets/presets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::presets {
namespace presets_test {

// Four presets, one for each pairing of stored mode and bitmap need, so every filter has something
// to keep or leave out.
class PresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Exec("DELETE FROM presets");
    t_.Exec("INSERT INTO presets (id, mode, requires_bitmap_coordinates, name_locale_key, data) VALUES "
            "('plain', 'baseOrIdle', 0, 'k.plain', '[{\"defaultColor\":{\"red\":1,\"green\":2,\"blue\":3}}]'), "
            "('keys', 'baseOrIdle', 1, 'k.keys', '[]'), "
            "('flash', 'reactive', 0, 'k.flash', '[]'), "
            "('ripple', 'reactive', 1, 'k.ripple', '[]')");
  }
  // The ids of a filtered list, sorted because the query sets no order.
  std::vector<std::string> Ids(bool includeBitmap, const std::string& mode) {
    auto presets = svc_.GetFilteredPresets(includeBitmap, mode);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and value_or below goes on with an empty list.
    EXPECT_TRUE(presets) << presets.error().Text();
    std::vector<std::string> ids;
    for (const auto& p : presets.value_or(std::vector<cfg::Preset>{})) ids.push_back(p.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Declared before svc_, whose initializer calls t_.db(); members are built in declaration order.
  testing::TempDatabase t_;
  service svc_{t_.db()};
};

TEST_F(PresetsTest, FiltersByModeAndBitmapNeed) {
  struct Case {
    bool includeBitmap;
    std::string mode;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{true, "", {"flash", "keys", "plain", "ripple"}},
                                         {false, "idle", {"plain"}},
                                         {false, "base", {"plain"}},
                                         {true, "base", {"keys", "plain"}},
                                         {true, "reactive", {"flash", "ripple"}},
                                         {false, "", {"flash", "plain"}}}) {
    SCOPED_TRACE(c.mode + (c.includeBitmap ? " with bitmap" : ""));
    EXPECT_EQ(Ids(c.includeBitmap, c.mode), c.ids);
  }
  t_.CountStatements("");
  // "Base" differs from a known mode only in case, so this also shows that modes are matched
  // exactly. The zero count below shows that the refusal came before any statement.
  auto bad = svc_.GetFilteredPresets(true, "Base");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "Unknown config application mode specified: Base");
  EXPECT_EQ(t_.Statements(), 0);
}

TEST_F(PresetsTest, ByIdAndStoredFaults) {
  auto plain = svc_.GetPresetById("plain");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->NameLocaleKey, "k.plain");
  ASSERT_EQ(cfg::Items(plain->Data).size(), 1u);
  EXPECT_EQ(cfg::Items(plain->Data)[0].DefaultColor->Green, 2);
  EXPECT_TRUE(svc_.GetPresetById("nope").error().Is(ErrNoRows()));

  // 'idle' is a good filter but not a good stored mode, so both the lookup and the unfiltered list
  // must fail on this row.
  t_.Exec("UPDATE presets SET mode = 'idle' WHERE id = 'keys'");
  EXPECT_EQ(svc_.GetPresetById("keys").error().Text(), "Unknown preset mode: idle");
  EXPECT_EQ(svc_.GetFilteredPresets(true, "").error().Text(), "Unknown preset mode: idle");
  // 'keys' still needs bitmap coordinates. With them included the list reaches its broken JSON and
  // fails; without them the SQL leaves the row out and the list succeeds.
  t_.Exec("UPDATE presets SET mode = 'reactive', data = '{' WHERE id = 'keys'");
  EXPECT_FALSE(svc_.GetFilteredPresets(true, "reactive"));
  EXPECT_TRUE(svc_.GetFilteredPresets(false, "reactive"));
}

}  // namespace presets_test
}  // namespace glimSync::db::presets
