/*
 * Runs ApplySchema against real SQLite files and checks the level reached, the tables and rows
 * left behind, and what happens to a database that is already newer than the scripts. The fixture
 * gives each test its own directory and file, which Open connects to, and results are read back
 * with plain SQL. The last test starts two processes on one new file, so it covers contention
 * between connections that share no memory.
 */
#include "shared/dbconfig/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dbconfig_test {
const std::vector<dbconfig::SchemaScript>& TestScripts();
}

namespace dbconfig {
namespace schema_test {

namespace fs = std::filesystem;

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and sibling tests out of each other's
    // files; a directory left behind under the same name is cleared before use.
    dir_ = fs::temp_directory_path() /
           ("schema-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "s.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::shared_ptr<DB> Open() {
    auto db = DB::Open(file_);
    EXPECT_TRUE(db) << db.error().Text();
    return *db;
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(SchemaTest, EmbeddedScriptsMakeAFreshDatabaseAndRunOnlyOnce) {
  const auto& scripts = dbconfig_test::TestScripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].level, 1);
  EXPECT_EQ(scripts[1].name, "0002_second.sql");
  auto db = Open();
  EXPECT_EQ(*SchemaLevel(*db), 0);
  auto reached = ApplySchema(*db, scripts);
  ASSERT_TRUE(reached) << reached.error().Text();
  EXPECT_EQ(*reached, 2);
  EXPECT_EQ(*SchemaLevel(*db), 2);
  // A second start finds nothing to do (the scripts are not idempotent: a rerun would fail).
  ASSERT_TRUE(ApplySchema(*db, scripts));
  // A count of 1 after two ApplySchema calls shows that the second call inserted nothing.
  EXPECT_EQ(*db->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM things").getInt(); }), 1);
}

TEST_F(SchemaTest, FailingScriptKeepsTheLevelAndItsWorkIsUndone) {
  // Script 2 creates table b before it fails on a missing table, so a surviving b would show that
  // its statements were not undone together.
  std::vector<SchemaScript> scripts = {
      {1, "0001_a.sql", "CREATE TABLE a (x INTEGER);"},
      {2, "0002_b.sql", "CREATE TABLE b (y INTEGER); INSERT INTO nowhere VALUES (1);"},
  };
  auto db = Open();
  auto reached = ApplySchema(*db, scripts);
  ASSERT_FALSE(reached);
  EXPECT_NE(reached.error().Text().find("applying schema script 0002_b.sql: "), std::string::npos) << reached.error().Text();
  // Level 1, not 0: the first script stays applied when a later one fails.
  EXPECT_EQ(*SchemaLevel(*db), 1);
  auto tables = db->Run([](SQLite::Database& c) { return c.execAndGet("SELECT group_concat(name) FROM sqlite_master").getString(); });
  EXPECT_EQ(*tables, "a");
}

TEST_F(SchemaTest, NewerDatabaseIsRefusedUntouched) {
  {
    // The inner scope drops this handle before the file's bytes are first read.
    auto db = Open();
    ASSERT_TRUE(db->Exec("CREATE TABLE future (z); PRAGMA user_version = 7;"));
  }
  auto bytes = [&] {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string before = bytes();
  auto db = Open();
  auto reached = ApplySchema(*db, dbconfig_test::TestScripts());
  ASSERT_FALSE(reached);
  EXPECT_TRUE(reached.error().Is(ErrSchemaTooNew()));
  EXPECT_NE(reached.error().Text().find("level 7"), std::string::npos);
  // Drop the connection before rereading, so that a write made while closing would show up in the
  // comparison as well.
  db.reset();
  EXPECT_EQ(bytes(), before);
}

TEST_F(SchemaTest, BadlyNumberedScriptsAreRefused) {
  // Levels 1 and 3 leave a gap at 2. The level stays 0 below, so not even the well-numbered first
  // script counts as applied.
  std::vector<SchemaScript> gap = {{1, "0001_a.sql", "SELECT 1;"}, {3, "0003_c.sql", "SELECT 1;"}};
  auto db = Open();
  EXPECT_FALSE(ApplySchema(*db, gap));
  EXPECT_EQ(*SchemaLevel(*db), 0);
}

TEST_F(SchemaTest, TwoProcessesOnAFreshFileMakeOneSchema) {
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own connection after the fork, because SQLite connections must not be
      // carried across one. It leaves through _exit, which skips the exit handlers inherited from
      // the test runner; code 10 means the open failed, 11 that level 2 was not reached.
      auto db = DB::Open(file_);
      if (!db) _exit(10);
      auto reached = ApplySchema(**db, dbconfig_test::TestScripts());
      _exit(reached && *reached == 2 ? 0 : 11);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto db = Open();
  EXPECT_EQ(*SchemaLevel(*db), 2);
  EXPECT_EQ(*db->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM things").getInt(); }), 1);
}

}  // namespace schema_test
}  // namespace dbconfig
