/*
 * Exercises the opening of the hub's database against real files in a folder made fresh for each
 * test. Conf writes that folder's dbconf.yml; the tests then resolve names with GetFilename,
 * connect with Connect, or run the whole start-up path with Open. The last test builds a valid
 * database, replaces it with damaged copies of its own bytes, and compares the file and the
 * folder's contents after each refusal.
 */
#include "tova/db/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tova::db {
namespace tova_db_db_test {

namespace fs = std::filesystem;

class HubDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs apart; ids get reused, so a leftover folder of
    // that name is deleted first.
    dir_ = fs::temp_directory_path() /
           ("hubdb-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is written before the
  // next call reads it. Each call replaces the whole file.
  void Conf(const std::string& yaml) { std::ofstream(dir_ / "dbconf.yml") << yaml; }
  fs::path dir_;
};

TEST_F(HubDb, GetFilenameReadsTheEnvironmentsOpenEntryAgainstItsFolder) {
  Conf("production:\n  open: tova.db\n  driver: sqlite3\ndevelopment:\n  open: $HOME/dev.db\n"
       "test:\n  open: t.db?mode=memory\n");
  const std::string d = dir_.string();
  EXPECT_EQ(*GetFilename(d, "production"), d + "/tova.db");
  EXPECT_EQ(*GetFilename(d, "development"), d + "/$HOME/dev.db") << "variables are not expanded";
  EXPECT_EQ(*GetFilename(d, "test"), d + "/t.db?mode=memory");
  EXPECT_FALSE(GetFilename(d, "staging"));

  // Absolute names, as data folders laid out earlier hold them: one that is gone with its
  // folder (the data folder was moved), or gone beside this folder's own file, is this folder's.
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "kept.db") << "";
  struct Case {
    std::string open, want;
  };
  // kept.db exists, and new.db is missing from a folder that exists, so both keep their absolute
  // names. With /no/such/folder/db gone, only the last name part moves to this folder, its query
  // included.
  for (const Case& c : std::vector<Case>{
           {d + "/elsewhere/kept.db", d + "/elsewhere/kept.db"},
           {d + "/elsewhere/new.db", d + "/elsewhere/new.db"},
           {"/no/such/folder/db/tova.db", d + "/tova.db"},
           {"/no/such/folder/db/tova.db?_busy_timeout=5", d + "/tova.db?_busy_timeout=5"},
           {":memory:", ":memory:"},
       }) {
    Conf("production:\n  open: '" + c.open + "'\n");
    EXPECT_EQ(*GetFilename(d, "production"), c.want) << c.open;
  }
  // Same configured name as the second case above; the new.db created here is what changes the
  // answer.
  std::ofstream(dir_ / "new.db") << "";
  Conf("production:\n  open: '" + d + "/elsewhere/new.db'\n");
  EXPECT_EQ(*GetFilename(d, "production"), d + "/new.db");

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
  // Gives up the test's hold on hub.db before Open connects to the same file.
  db->reset();

  Conf("production:\n  open: " + file + "\n");
  auto opened = Open(dir_.string(), "production");
  ASSERT_TRUE(opened) << opened.error().Text();
  // A new file must end at the level of the last script, one level per script.
  EXPECT_EQ(*dbconfig::SchemaLevel(**opened), static_cast<int>(HubSchema().size()));
  EXPECT_TRUE((*opened)->Exec("INSERT INTO ab_tests (test, choice) VALUES ('t', 'A')"));

  std::ofstream(dir_ / "junk.db") << std::string(2048, 'j');
  EXPECT_FALSE(Connect((dir_ / "junk.db").string()));
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the hub keeps is in its one file: a damaged one is refused with its name, and left
// byte for byte as it was, beside nothing new.
TEST_F(HubDb, ADamagedDatabaseIsRefusedByNameAndLeftAsItIs) {
  const fs::path file = dir_ / "tova.db";
  Conf("production:\n  open: " + file.string() + "\n");
  {
    auto made = Open(dir_.string(), "production");
    ASSERT_TRUE(made) << made.error().Text();
    (*made)->Close();
  }
  const std::string whole = Bytes(file);
  // The largest damage ends at byte 7 * 4096 = 28672, so this size keeps every replacement inside
  // the file.
  ASSERT_GT(whole.size(), 8u * 4096);
  struct Case {
    // A length of 0 cuts the file at the offset; otherwise that many bytes are overwritten. The
    // middle case spoils bytes 12288 to 28671 and leaves the header intact.
    const char* name;
    size_t offset, length;
  } cases[] = {{"header", 0, 100}, {"pages in the middle", 3 * 4096, 4 * 4096}, {"cut inside the header", 50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    if (c.length == 0) {
      damaged.resize(c.offset);  // SQLite alone would take it for an empty database and write over it
    } else {
      damaged.replace(c.offset, c.length, std::string(c.length, '\x5a'));
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    auto opened = Open(dir_.string(), "production");
    ASSERT_FALSE(opened);
    // rfind with position 0 is a prefix test; the detail inside the parentheses is left open.
    EXPECT_EQ(opened.error().Text().rfind("the database " + file.string() + " is damaged (", 0), 0u)
        << opened.error().Text();
    EXPECT_EQ(Bytes(file), damaged);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the exact comparison,
    // which would show a leftover journal too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dbconf.yml", "tova.db"}));
  }
}

}  // namespace tova_db_db_test
}  // namespace tova::db
