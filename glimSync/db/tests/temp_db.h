// Test helper: a fresh lighting database made by the schema runner in a temporary folder, and a
// statement counter on its connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "glimSync/db/database.h"

namespace glimSync::db::testing {

class TempDatabase {
 public:
  explicit TempDatabase(int limit = kDefaultVariableLimit) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("glimdb-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto db = Database::Connect((dir_ / "db" / "database.db").string(), limit);
    if (!db) ADD_FAILURE() << db.error().Text();
    db_ = db ? *db : nullptr;
    if (db_) (void)db_->Run([](SQLite::Database& c) { c.exec("PRAGMA synchronous = OFF"); });
  }
  ~TempDatabase() {
    if (db_) db_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<Database> db() const { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs SQL text (test set-up).
  void Exec(const std::string& sql) {
    auto st = db_->Run([&](SQLite::Database& c) { c.exec(sql); });
    ASSERT_TRUE(st) << st.error().Text();
  }
  int64_t Count(const std::string& sql) {
    auto n = db_->Run([&](SQLite::Database& c) { return c.execAndGet(sql).getInt64(); });
    EXPECT_TRUE(n) << n.error().Text();
    return n ? *n : -1;
  }

  // Counts the statements run from now on whose text starts with `prefix`.
  void CountStatements(std::string prefix) {
    prefix_ = std::move(prefix);
    statements_ = 0;
    (void)db_->Run([&](SQLite::Database& c) { sqlite3_trace_v2(c.getHandle(), SQLITE_TRACE_STMT, &TempDatabase::Trace, this); });
  }
  int Statements() const { return statements_.load(); }

 private:
  static int Trace(unsigned, void* ctx, void* stmt, void*) {
    auto* self = static_cast<TempDatabase*>(ctx);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with(self->prefix_)) ++self->statements_;
    return 0;
  }

  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
  std::string prefix_;
  std::atomic<int> statements_{0};
};

}  // namespace glimSync::db::testing
