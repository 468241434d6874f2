/*
 * Runs the key/value table against a real SQLite file, made afresh for each test. The tests cover
 * reads and upserts, eight threads racing to insert one key, the names New refuses, and a typed
 * setting stacked on the table. Rows are checked through the table's own methods or by raw SQL on
 * the shared database handle.
 */
#include "shared/dbconfig/table_interactors/key_value_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "shared/dbconfig/types/types.h"

namespace dbconfig::table_interactors {
namespace key_value_table_test {

namespace fs = std::filesystem;

class KeyValueTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the remove below clears a file left by an
    // earlier run with the same id.
    file_ = fs::temp_directory_path() / ("kv-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    fs::remove(file_);
    db_ = *DB::Open(file_.string());
    ASSERT_TRUE(db_->Exec("CREATE TABLE app_settings (key TEXT NOT NULL UNIQUE, value TEXT NOT NULL DEFAULT '')"));
    table_ = *KeyValueTableInteractor::New(db_, "app_settings", {"app_settings", "other_settings"});
  }
  // The table holds its own reference to the database, so both are released before the file is
  // deleted.
  void TearDown() override {
    table_.reset();
    db_.reset();
    fs::remove(file_);
  }
  fs::path file_;
  std::shared_ptr<DB> db_;
  std::shared_ptr<KeyValueTableInteractor> table_;
};

TEST_F(KeyValueTable, ReadsWritesAndUpserts) {
  EXPECT_FALSE(*table_->DoesKeyExist("a"));
  auto none = table_->GetStringValue("a");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
  ASSERT_TRUE(table_->SetStringValue("a", "1"));
  // The key exists by now, so this write takes the update branch of the upsert.
  ASSERT_TRUE(table_->SetStringValue("a", "2"));
  // The quote and the SQL in this key must come back as plain text, which holds because keys are
  // bound, not joined into the statement.
  ASSERT_TRUE(table_->SetStringValue("b'; drop table app_settings; --", "x"));
  EXPECT_TRUE(*table_->DoesKeyExist("a"));
  EXPECT_EQ(table_->GetStringValue("a")->value, "2");
  std::vector<std::string> keys{"a", "b'; drop table app_settings; --", "missing"};
  auto many = table_->GetMultipleStringValues(keys);
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::map<std::string, std::string>{{"a", "2"}, {"b'; drop table app_settings; --", "x"}}));
  auto zero = table_->GetMultipleStringValues({});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "GetMultipleStringValues cannot be called with zero keys specified");
}

TEST_F(KeyValueTable, ConcurrentFirstWritesLeaveOneRow) {
  std::vector<std::thread> threads;
  // Which thread writes last is open, so the row count is checked and the value is not.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { EXPECT_TRUE(table_->SetStringValue("new", std::to_string(i))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*db_->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM app_settings").getInt(); }), 1);
}

TEST_F(KeyValueTable, OnlyTheProgramsTablesAndTypedSettingsOnTop) {
  // Three different checks refuse here: a name missing from the list, a listed name that is no
  // identifier, and a null database.
  EXPECT_FALSE(KeyValueTableInteractor::New(db_, "users", {"app_settings"}));
  EXPECT_FALSE(KeyValueTableInteractor::New(db_, "x; drop table y", {"x; drop table y"}));
  EXPECT_FALSE(KeyValueTableInteractor::New(nullptr, "app_settings", {"app_settings"}));

  types::ConfigurationBool b("beta", false, "", false, true);
  b.InitSettingBool(table_);
  EXPECT_FALSE(b.Value());
  ASSERT_TRUE(b.Setting->SetValue(true));
  EXPECT_TRUE(b.Value());
  EXPECT_EQ(table_->GetStringValue("beta")->value, "true");
  // Without the table the statements fail to prepare, so DoesKeyExist returns an error and not a
  // false.
  ASSERT_TRUE(db_->Exec("DROP TABLE app_settings"));
  EXPECT_FALSE(table_->DoesKeyExist("beta"));
  // The saved value was true a moment ago, so false shows that the setting neither kept it nor
  // passed the error on.
  EXPECT_FALSE(b.Value()) << "a failed query falls back to the default";
}

}  // namespace key_value_table_test
}  // namespace dbconfig::table_interactors
