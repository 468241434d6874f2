// The profile store on a hub database file: round trips of profiles with their configs and
// bindings, the searches and their "none", deploy times and the active profile, the conflict
// errors, the transactions and the shortcut slots.
#include "tova/loadouts/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tova/db/tests/temp_hub_db.h"

namespace loadouts_storage_test {

namespace tl = tova::loadouts;
using ::loadouts::Binding;
using ::loadouts::LoadoutsConfig;

// Each test gets its own temporary database and a store on it. GoogleTest builds a new fixture
// object per test, so no rows pass from one test to another.
class LoadoutsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a null
    // database.
    ASSERT_TRUE(temp_.db);
    store_ = std::make_unique<tl::dbStorage>(temp_.db);
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty id is returned.
  std::string Create(const std::string& name) {
    auto id = store_->createLoadout(name);
    EXPECT_TRUE(id) << id.error().Text();
    return id ? *id : std::string();
  }
  std::string Column(const std::string& sql) {
    auto v = temp_.db->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
    });
    return v ? *v : "<error>";
  }
  tova::db::testing_fakes::TempHubDB temp_{"loadouts"};
  // Declared after temp_ and hence destroyed before it, so the store is gone by the time the
  // temporary database is removed.
  std::unique_ptr<tl::dbStorage> store_;
};

TEST_F(LoadoutsStore, AProfileComesBackWithItsConfigsBindingsAndTimes) {
  const std::string bare = Create("Bare");
  // An id is 36 characters long, the length of a UUID in text form with its hyphens.
  ASSERT_EQ(bare.size(), 36u);
  const std::string game = Create("Game");
  const std::vector<LoadoutsConfig> configs = {{"drevon", "7", "c1"}, {"glim", "", "g1"}};
  ASSERT_TRUE(store_->updateLoadoutConfigs(game, configs));
  ASSERT_TRUE(store_->updateLoadoutBindings(game, {{"game", "1_42"}}));

  auto got = store_->getLoadout(game);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Name, "Game");
  EXPECT_EQ((*got)->Configs, configs);
  EXPECT_EQ((*got)->Bindings, (std::vector<Binding>{{"game", "1_42"}}));
  // Never deployed reads as the epoch; the creation time is the database's own, close to now.
  EXPECT_EQ((*got)->LastDeployTime.value.UnixMilli(), 0);
  EXPECT_EQ((*got)->LastManualDeployTime.value.UnixMilli(), 0);
  // The clock of the database and that of the program are read at different moments, so a
  // difference of under 60 seconds in either direction is accepted.
  EXPECT_LT(std::abs((*got)->CreationTime.value.Unix() - base::Time::Now().Unix()), 60);

  auto all = store_->getAllLoadouts();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The row is found by id, so the test does not depend on the order of the list. Bare has neither
  // configs nor bindings; a query that joined those tables strictly would lose it.
  auto bareRow = std::find_if(all->begin(), all->end(), [&](const auto& l) { return l.ID == bare; });
  ASSERT_NE(bareRow, all->end());
  EXPECT_TRUE(bareRow->Configs.empty());
  EXPECT_TRUE(bareRow->Bindings.empty());
  EXPECT_EQ(*store_->getLoadoutsCount(), 2);
}

TEST_F(LoadoutsStore, LookUpsOfWhatIsNotThereGiveNoneAndNoError) {
  const std::string custom = Create("Custom");
  ASSERT_TRUE(store_->updateLoadoutBindings(custom, {{"custom", "work"}}));
  struct Case {
    const char* what;
    // The outer result tells whether the query worked, the optional whether it found a profile.
    // Absence must appear in the second and not as an error in the first.
    base::Result<std::optional<::loadouts::Loadout>> got;
    bool found;
  };
  // All look-ups run while the array is being built, before the loop starts. The value "work" is
  // found as a custom binding and not as a game, so the type of a binding is part of the match.
  const Case cases[] = {
      {"unknown id", store_->getLoadout("nope"), false},
      {"unbound game", store_->getLoadoutForGame("1_1"), false},
      {"custom value as game", store_->getLoadoutForGame("work"), false},
      {"custom binding", store_->getLoadoutForCustomBinding("work"), true},
      {"free slot", store_->getLoadoutForShortcut(2), false},
      {"no slot row", store_->getLoadoutForShortcut(9), false},
      {"never deployed", store_->getActiveLoadout(), false},
      {"never manually deployed", store_->getLastManuallyDeployedLoadout(), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.what << ": " << c.got.error().Text();
    EXPECT_EQ(c.got->has_value(), c.found) << c.what;
  }
  // The look-ups that return plain values have no optional to leave empty: the active id is then
  // an empty string and the slot -1.
  EXPECT_EQ(*store_->getActiveLoadoutId(), "");
  EXPECT_EQ(*store_->getShortcutForLoadout(custom), -1);
  EXPECT_EQ(*store_->getCustomLoadoutsCount(), 1);
  // Unknown ids change nothing and are no error.
  EXPECT_TRUE(store_->updateLoadoutDeployTime("nope"));
  EXPECT_TRUE(store_->updateLoadoutDeployAndManualDeployTime("nope"));
  EXPECT_TRUE(store_->updateLoadoutName("nope", "x"));
  EXPECT_TRUE(store_->deleteLoadout("nope"));
}

// The active profile is not stored as such; it follows from the deploy times, so stamping B is
// enough to take the role from A.
TEST_F(LoadoutsStore, TheActiveProfileIsTheOneDeployedLastAndAutomaticLeavesTheManualTime) {
  const std::string a = Create("A");
  const std::string b = Create("B");
  ASSERT_TRUE(store_->updateLoadoutDeployAndManualDeployTime(a));
  // Times are stored in milliseconds. Two stamps within the same one would be equal and leave open
  // which profile is the latest.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(store_->updateLoadoutDeployTime(b));
  EXPECT_EQ(*store_->getActiveLoadoutId(), b);
  EXPECT_EQ((*store_->getActiveLoadout())->ID, b);
  EXPECT_EQ((*store_->getLastManuallyDeployedLoadout())->ID, a);
  // Millisecond text in UTC, written by the database.
  const std::string stamp = Column("SELECT last_deploy_time FROM loadouts WHERE id = '" + b + "'");
  // The form is ten characters of date, a space and twelve of time, 23 in all. Text of this fixed
  // width sorts in the order of time.
  EXPECT_EQ(stamp.size(), 23u) << stamp;
  // B was deployed automatically, so its manual time still holds the epoch that stands for no
  // manual deployment.
  EXPECT_EQ(Column("SELECT last_manual_deploy_time FROM loadouts WHERE id = '" + b + "'"), "1970-01-01 00:00:00.000");
  auto read = store_->getLoadout(b);
  EXPECT_GT((*read)->LastDeployTime.value.UnixMilli(), 0);
}

// Conflicts can arise from a name at creation, a name at renaming or a game bound twice; all three
// must be recognisable by IsConflictError, so that callers can tell them from a broken database.
TEST_F(LoadoutsStore, UniquenessViolationsAreConflictsAndChangeNothing) {
  const std::string first = Create("First");
  const std::string second = Create("Second");
  ASSERT_TRUE(store_->updateLoadoutBindings(first, {{"game", "1_7"}}));
  ASSERT_TRUE(store_->updateLoadoutBindings(second, {{"custom", "mine"}}));

  auto dup = store_->createLoadout("First");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(tl::IsConflictError(dup.error())) << dup.error().Text();
  auto renamed = store_->updateLoadoutName(second, "First");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(tl::IsConflictError(renamed.error()));
  // The first new binding is valid and the second is taken. The check further down that "mine" is
  // still there shows that the removal of the old bindings and the new row "other" were both
  // undone.
  auto bound = store_->updateLoadoutBindings(second, {{"custom", "other"}, {"game", "1_7"}});
  ASSERT_FALSE(bound);
  EXPECT_TRUE(tl::IsConflictError(bound.error()));

  EXPECT_EQ(*store_->getLoadoutsCount(), 2);
  EXPECT_EQ((*store_->getLoadout(second))->Name, "Second");
  EXPECT_EQ((*store_->getLoadout(second))->Bindings, (std::vector<Binding>{{"custom", "mine"}}));
  // Other failures are not conflicts.
  ASSERT_TRUE(temp_.db->Exec("DROP TABLE loadouts_bindings"));
  auto broken = store_->updateLoadoutBindings(second, {{"custom", "x"}});
  ASSERT_FALSE(broken);
  EXPECT_FALSE(tl::IsConflictError(broken.error()));
}

// The deleted profile has a config, a game binding and a slot, so each kind of dependent row is
// covered, and Keep shows that another profile's slot is untouched.
TEST_F(LoadoutsStore, DeletingAProfileFreesItsSlotAndRemovesItsRows) {
  const std::string keep = Create("Keep");
  const std::string gone = Create("Gone");
  ASSERT_TRUE(store_->updateLoadoutConfigs(gone, {{"glim", "", "g"}}));
  ASSERT_TRUE(store_->updateLoadoutBindings(gone, {{"game", "1_9"}}));
  ASSERT_TRUE(store_->updateShortcutMapping(3, gone));
  ASSERT_TRUE(store_->updateShortcutMapping(1, keep));
  EXPECT_EQ(*store_->getShortcutForLoadout(gone), 3);
  EXPECT_EQ((*store_->getLoadoutForShortcut(3))->ID, gone);

  ASSERT_TRUE(store_->deleteLoadout(gone));
  EXPECT_FALSE(store_->getLoadout(gone)->has_value());
  EXPECT_EQ(*store_->getShortcutForLoadout(gone), -1);
  auto slots = store_->getShortcutMappings();
  ASSERT_TRUE(slots);
  // The five slot rows are permanent. Deleting a profile empties slot 3 and does not remove its
  // row, which later assignments need.
  std::vector<::loadouts::ShortcutMapping> expected = {{1, keep}, {2, ""}, {3, ""}, {4, ""}, {5, ""}};
  EXPECT_EQ(*slots, expected);
  // Keep has no configs or bindings at this point, so the count over the whole table can be
  // expected to be zero.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM loadouts_configs"), "0");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM loadouts_bindings"), "0");
  // The game is free again.
  EXPECT_TRUE(store_->updateLoadoutBindings(keep, {{"game", "1_9"}}));
}

TEST_F(LoadoutsStore, SlotNineHasNoRow) {
  const std::string a = Create("A");
  auto st = store_->updateShortcutMapping(9, a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "shortcut index 9 not found");
  // An assignment updates an existing slot row. The count stays at 5, so the refused index did not
  // add one.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM loadouts_shortcut_bindings"), "5");
}

TEST_F(LoadoutsStore, ConfigsAreReplacedWholeAndDeletedFromEveryProfile) {
  const std::string a = Create("A");
  const std::string b = Create("B");
  const LoadoutsConfig shared{"drevon", "3", "s"};
  // The same config is passed twice beside a different one: three entries go in and two come back.
  ASSERT_TRUE(store_->updateLoadoutConfigs(a, {shared, shared, {"glim", "", "x"}}));
  ASSERT_TRUE(store_->updateLoadoutConfigs(b, {shared}));
  // A duplicate row is reported once.
  EXPECT_EQ((*store_->getLoadout(a))->Configs.size(), 2u);

  // Type and metadata match a stored config here and the id does not, so nothing is deleted: a
  // config is matched by all three fields. No match gives an empty list, not an error.
  auto none = store_->deleteConfigFromAllLoadouts({"drevon", "3", "other"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto held = store_->deleteConfigFromAllLoadouts(shared);
  ASSERT_TRUE(held);
  std::vector<std::string> ids = *held;
  // The ids are generated and the order of the returned list is not promised, so both lists are
  // sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> both = {a, b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(ids, both);
  EXPECT_EQ((*store_->getLoadout(a))->Configs, (std::vector<LoadoutsConfig>{{"glim", "", "x"}}));
  EXPECT_TRUE((*store_->getLoadout(b))->Configs.empty());

  // An empty list is a valid replacement and clears the profile's configs.
  ASSERT_TRUE(store_->updateLoadoutConfigs(a, {}));
  EXPECT_TRUE((*store_->getLoadout(a))->Configs.empty());
}

TEST_F(LoadoutsStore, AFailedConfigWriteKeepsTheEarlierConfigs) {
  const std::string a = Create("A");
  ASSERT_TRUE(store_->updateLoadoutConfigs(a, {{"glim", "", "old"}}));
  // A trigger that refuses one of the new rows makes the whole replacement fail.
  ASSERT_TRUE(temp_.db->Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON loadouts_configs WHEN NEW.config_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The acceptable row comes before the refused one. ABORT undoes just the failing statement in
  // SQLite, so the earlier steps of the replacement are taken back by the transaction.
  auto st = store_->updateLoadoutConfigs(a, {{"glim", "", "new"}, {"drevon", "1", "bad"}});
  ASSERT_FALSE(st);
  // "old" is back and "new" is absent, so the deletion and the first insertion both belong to the
  // transaction that failed.
  EXPECT_EQ((*store_->getLoadout(a))->Configs, (std::vector<LoadoutsConfig>{{"glim", "", "old"}}));
}

}  // namespace loadouts_storage_test
