// The shortcut rows on a hub database file: the 74 shipped rows, the upsert that leaves the
// default alone, reset, and lookups of absent ids.
#include "tova/keyboard_shortcuts/keyboard_shortcuts.h"

#include <gtest/gtest.h>

#include "tova/db/tests/temp_hub_db.h"

namespace keyboard_shortcuts_test {

namespace ks = tova::keyboard_shortcuts;

class KeyboardShortcutRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.db);
    db_ = temp_.db;
    storage_ = std::make_unique<ks::DBStorage>(db_);
  }
  tova::db::testing_fakes::TempHubDB temp_{"kbs"};
  std::shared_ptr<dbconfig::DB> db_;
  std::unique_ptr<ks::DBStorage> storage_;
};

TEST_F(KeyboardShortcutRows, TheDatabaseShipsIds0To73WithoutCombinations) {
  auto rows = storage_->GetKeyboardShortcuts();
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 74u);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i], (ks::KeyboardShortcut{static_cast<std::int64_t>(i), "", ""}));
  }
}

TEST_F(KeyboardShortcutRows, TheUpsertWritesOnlyTheTriggerAndResetRestoresTheDefault) {
  ASSERT_TRUE(db_->Exec("UPDATE keyboard_shortcuts SET default_trigger = '{\"hidCode\":4}' WHERE id = 7"));
  ASSERT_TRUE(storage_->CreateOrUpdateKeyboardShortcut({7, R"({"hidCode":5})", "written by nobody"}));
  EXPECT_EQ(*storage_->GetKeyboardShortcutById(7), (ks::KeyboardShortcut{7, R"({"hidCode":5})", R"({"hidCode":4})"}));
  // A new id is inserted, its default left empty.
  ASSERT_TRUE(storage_->CreateOrUpdateKeyboardShortcut({100, "{}", "ignored"}));
  EXPECT_EQ(*storage_->GetKeyboardShortcutById(100), (ks::KeyboardShortcut{100, "{}", ""}));
  EXPECT_EQ(storage_->GetKeyboardShortcuts()->back().Id, 100);

  ASSERT_TRUE(storage_->ResetKeyboardShortcut(7));
  EXPECT_EQ(storage_->GetKeyboardShortcutById(7)->TriggerData, R"({"hidCode":4})");
  EXPECT_TRUE(storage_->ResetKeyboardShortcut(555)) << "an absent id is no error";
}

TEST_F(KeyboardShortcutRows, AnAbsentIdIsNamedAndOtherErrorsPassThrough) {
  auto absent = storage_->GetKeyboardShortcutById(99);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), "no shortcut exists with id 99");
  ASSERT_TRUE(db_->Exec("DROP TABLE keyboard_shortcuts"));
  auto broken = storage_->GetKeyboardShortcutById(1);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Text().find("no such table"), std::string::npos) << broken.error().Text();
  EXPECT_FALSE(storage_->GetKeyboardShortcuts());
}

}  // namespace keyboard_shortcuts_test
