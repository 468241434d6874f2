// For tests of the hub's stores: a hub database of the current schema in a folder of its own
// below the temporary folder, made fresh for the running test and removed with this object.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tova/db/db.h"

namespace tova::db::testing_fakes {

class TempHubDB {
 public:
  // The folder is "<prefix>-<pid>-<test name>"; `db` stays null when opening failed (reported).
  explicit TempHubDB(const std::string& prefix) {
    dir = std::filesystem::temp_directory_path() /
          (prefix + "-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "dbconf.yml") << "production:\n  open: " << (dir / "hub.db").string() << "\n";
    auto opened = Open(dir.string(), "production");
    EXPECT_TRUE(opened) << opened.error().Text();
    if (opened) db = *opened;
  }
  ~TempHubDB() {
    if (db) db->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempHubDB(const TempHubDB&) = delete;
  TempHubDB& operator=(const TempHubDB&) = delete;

  std::filesystem::path dir;
  std::shared_ptr<dbconfig::DB> db;
};

}  // namespace tova::db::testing_fakes
