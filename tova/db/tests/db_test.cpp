#include "tova/db/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tova::db {
namespace {

namespace fs = std::filesystem;

class HubDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hubdb-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Conf(const std::string& yaml) { std::ofstream(dir_ / "dbconf.yml") << yaml; }
  fs::path dir_;
};

TEST_F(HubDb, GetFilenameReadsTheEnvironmentsOpenEntryUnchanged) {
  Conf("production:\n  open: /data/tova.db\n  driver: sqlite3\ndevelopment:\n  open: $HOME/dev.db\n"
       "test:\n  open: t.db?mode=memory\n");
  EXPECT_EQ(*GetFilename(dir_.string(), "production"), "/data/tova.db");
  EXPECT_EQ(*GetFilename(dir_.string(), "development"), "$HOME/dev.db");
  EXPECT_EQ(*GetFilename(dir_.string(), "test"), "t.db?mode=memory");
  EXPECT_FALSE(GetFilename(dir_.string(), "staging"));

  Conf("production:\n  open: /data/tova.db\n");
  auto missing = GetFilename(dir_.string(), "development");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("development.open"), std::string::npos) << missing.error().Text();

  Conf("production: [unclosed\n");
  auto bad = GetFilename(dir_.string(), "production");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().Text().ends_with(": not found")) << bad.error().Text();
  // A missing file says so, rather than calling the file bad.
  fs::remove(dir_ / "dbconf.yml");
  auto gone = GetFilename(dir_.string(), "production");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "reading " + (dir_ / "dbconf.yml").string() + ": not found");
  EXPECT_FALSE(Open(dir_.string(), "production")) << "no dbconf.yml, no start";
}

TEST_F(HubDb, ConnectTakesTheFileNameBeforeTheFirstQuestionMarkAndOpenMakesTheSchema) {
  std::string file = (dir_ / "hub.db").string();
  auto db = Connect(file + "?_busy_timeout=5000");
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ((*db)->Filename(), file);
  EXPECT_EQ((*db)->PoolSize(), 1);
  EXPECT_TRUE(fs::exists(file));
  db->reset();

  Conf("production:\n  open: " + file + "\n");
  auto opened = Open(dir_.string(), "production");
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(*dbconfig::SchemaLevel(**opened), static_cast<int>(HubSchema().size()));
  EXPECT_TRUE((*opened)->Exec("INSERT INTO ab_tests (test, choice) VALUES ('t', 'A')"));

  std::ofstream(dir_ / "junk.db") << std::string(2048, 'j');
  EXPECT_FALSE(Connect((dir_ / "junk.db").string()));
}

}  // namespace
}  // namespace tova::db
