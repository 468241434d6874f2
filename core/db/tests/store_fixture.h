// A fresh core database in a temporary folder, made from the shipped schema, for the table
// tests: Init in SetUp, closed and removed in TearDown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/fake.h"
#include "core/db/db.h"

namespace core::db::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    static std::atomic<int> seq{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("coredb-store-" + std::to_string(getpid()) + "-" + std::to_string(seq++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "db");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
    config_.DataDir = dir_.string();
    config_.DBEnv = "production";
    ASSERT_TRUE(Init(config_));
  }
  void TearDown() override {
    ResetForTesting();
    std::filesystem::remove_all(dir_);
  }
  // Fixture rows, written past the operations under test.
  static void Exec(const std::string& sql, const Args& args = {}) {
    auto st = ExecuteQuery(sql, args);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  static int64_t Count(const std::string& sql, const Args& args = {}) {
    int64_t n = -1;
    auto st = QueryRow(sql, args, {&n});
    EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().Text());
    return n;
  }
  static std::string Text(const std::string& sql, const Args& args = {}) {
    std::string s;
    auto st = QueryRow(sql, args, {&s});
    EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().Text());
    return s;
  }

  std::filesystem::path dir_;
  core::config::FakeConfig config_;
};

}  // namespace core::db::testing
