// Test helper: a clip database made from the shipped schema in a fresh folder (beside the shipped
// dbconf.yml), opened as the process-wide clip database for the helper's lifetime. Tests that use
// it pass REELMARK_SCHEMA_DIR, the folder of schema.sql and dbconf.yml.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/db_reelmark/db_reelmark.h"
#include "shared/reelmark_dbconfig/functions.h"

namespace db_reelmark_testing {

class TempReelmarkDatabase {
 public:
  explicit TempReelmarkDatabase(const std::filesystem::path& schemaDir) {
    namespace fs = std::filesystem;
    core::db_reelmark::ResetForTesting();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("reelmark-db-" + std::to_string(getpid()) + "-" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(schemaDir / "dbconf.yml", dir_ / "dbconf.yml");
    {
      std::ifstream in(schemaDir / "schema.sql");
      std::stringstream schema;
      schema << in.rdbuf();
      SQLite::Database db((dir_ / "reelmark-test.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(schema.str());
    }
    config_.path = dir_.string();
    opened_ = static_cast<bool>(core::db_reelmark::Init(config_));
  }
  ~TempReelmarkDatabase() {
    core::db_reelmark::ResetForTesting();
    std::filesystem::remove_all(dir_);
  }
  bool Opened() const { return opened_; }
  void Exec(const std::string& sql) { ASSERT_TRUE(reelmark_dbconfig::functions::ExecuteQuery(sql, {})) << sql; }

 private:
  struct Config final : reelmark_dbconfig::IDBConnectorConfig {
    std::string path;
    std::string DatabasePath() const override { return path; }
    std::string DBEnvironment() const override { return "test"; }
  };
  std::filesystem::path dir_;
  Config config_;
  bool opened_ = false;
};

}  // namespace db_reelmark_testing
