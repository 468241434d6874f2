/*
 * Runs the clip database layer against real SQLite files: opening through dbconf.yml, the query
 * functions, the settings table with the typed settings stored in it, and the replacement of a
 * damaged file. The layer's state belongs to the whole process, so the fixture resets it around
 * every test and gives each test a folder of its own. A test first adjusts config_ or the files
 * and then calls Init, because the outcome of the first Init stays until the next reset.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "lib/base/log.h"
#include "shared/dbconfig/types/types.h"
#include "shared/reelmark_dbconfig/connector.h"
#include "shared/reelmark_dbconfig/functions.h"
#include "shared/reelmark_dbconfig/keyvalue_datastore.h"

namespace reelmark_dbconfig_test {

namespace fs = std::filesystem;
namespace fn = reelmark_dbconfig::functions;
namespace kv = reelmark_dbconfig::keyvalue_datastore;
namespace types = dbconfig::types;

// Edit the fields before Init. env picks the entry in dbconf.yml, path is the folder with that
// file and the database, and shipped is the folder a replacement database is copied from.
struct Config final : reelmark_dbconfig::IDBConnectorConfig {
  std::string path;
  std::string env;
  std::string shipped;
  std::string DatabasePath() const override { return path; }
  std::string DBEnvironment() const override { return env; }
  std::string ShippedDatabaseFolder() const override { return shipped; }
};

// A database folder with dbconf.yml and a small clip database made with SQLite itself (the
// layer never creates one).
class ReelmarkDbconfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fn::ResetForTesting();
    dir_ = fs::temp_directory_path() / ("reelmark-dbconfig-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run that had the same process id may have left its folder behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SQLite::Database db((dir_ / "reelmark.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Later tests lean on these constraints: the primary key allows one row per setting, UNIQUE
    // makes a second insert of "a" fail, and INTEGER PRIMARY KEY numbers the items 1, 2 and so on.
    db.exec("CREATE TABLE reelmark_settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL);");
    // The entries test, Test, testing and production open the same file, so the pool-size test
    // compares nothing but names. With mode=ro, SQLite serves reads and refuses writes.
    WriteDbconf(
        "test:\n  open: reelmark.db\nTest:\n  open: reelmark.db\ntesting:\n  open: reelmark.db\n"
        "production:\n  open: reelmark.db\nreadonly:\n  open: reelmark.db?mode=ro\n");
    config_.path = dir_.string();
    config_.env = "test";
  }
  void TearDown() override {
    fn::ResetForTesting();
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the whole text is written before a
  // following Init reads it.
  void WriteDbconf(const std::string& text) { std::ofstream(dir_ / "dbconf.yml") << text; }
  // Gives -1 when the query fails or yields no row, which no real count can be, so a failure is
  // not taken for an empty table. The name is joined into the statement, so pass fixed names.
  int64_t Count(const std::string& table) {
    auto n = fn::QueryRows<int64_t>("select count(*) from " + table, {}, fn::TransformToInt);
    return n && !n->empty() ? n->front() : -1;
  }

  fs::path dir_;
  Config config_;
};

TEST_F(ReelmarkDbconfigTest, PoolIsThreeOnlyForTheExactNameTest) {
  struct Case {
    const char* env;
    int pool;
  };
  for (const Case& c : std::vector<Case>{{"test", 3}, {"Test", 1}, {"testing", 1}, {"production", 1}}) {
    // Without the reset, Init would keep the first round's outcome and the later rounds would
    // still see the pool of 3.
    fn::ResetForTesting();
    config_.env = c.env;
    ASSERT_TRUE(fn::Init(config_)) << c.env;
    EXPECT_EQ(reelmark_dbconfig::connector::Handle()->PoolSize(), c.pool) << c.env;
    EXPECT_EQ(reelmark_dbconfig::connector::Environment(), c.env);
  }
}

TEST_F(ReelmarkDbconfigTest, EveryFunctionFailsBeforeInit) {
  const std::string want = "Attempted to execute DB function when DB package not yet initialized";
  EXPECT_EQ(reelmark_dbconfig::connector::OpenString(), "uninitialized");
  auto ins = fn::Insert("insert into items(name) values (?)", fn::Params("a"));
  ASSERT_FALSE(ins);
  EXPECT_EQ(ins.error().Text(), want);
  auto exec = fn::ExecuteQuery("delete from items", {});
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().Text(), want);
  int64_t n = 0;
  auto row = fn::QueryRow("select count(*) from items", {}, {&n});
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().Text(), want);
  auto rows = fn::QueryRows<int64_t>("select id from items", {}, fn::TransformToInt);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Text(), want);
  auto one = fn::QueryRowTransform<std::string>("select name from items", {}, fn::TransformToString);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), want);
  // This is the accepted table name, so the error can come only from the missing Init.
  auto table = kv::NewKeyValueTableInteractor(kv::kSettingsTable);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Text(), want);
}

TEST_F(ReelmarkDbconfigTest, OpeningFailuresAreLoggedAndReturned) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("reelmark-dbconfig-test", base::LogLevel::kError, log);
  config_.env = "staging";
  EXPECT_FALSE(fn::Init(config_));
  // Later calls do nothing and keep the first result, even once the file would do.
  config_.env = "test";
  EXPECT_FALSE(fn::Init(config_));
  EXPECT_FALSE(fn::Initialized());

  // The environment is "test" from here on, so the next two failures come from the files alone.
  fn::ResetForTesting();
  fs::remove(dir_ / "dbconf.yml");
  EXPECT_FALSE(fn::Init(config_));

  fn::ResetForTesting();
  WriteDbconf("test:\n  open: missing.db\n");
  EXPECT_FALSE(fn::Init(config_));
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));  // the shipped database is never made here
  // The default logger is shared by the process: the flush completes the recording before it is
  // read, and removing the filter keeps later tests out of it.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("reelmark-dbconfig-test");

  auto messages = log->Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with("Error getting db open: ")) << messages[0];
  EXPECT_TRUE(messages[1].starts_with("yaml.ReadFile(" + (dir_ / "dbconf.yml").string() + "): ")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("Can not establish db connection: ")) << messages[2];
}

TEST_F(ReelmarkDbconfigTest, OpenStringExpandsVariables) {
  ASSERT_EQ(::setenv("REELMARK_DBCONFIG_TEST_DIR", dir_.c_str(), 1), 0);
  ::unsetenv("REELMARK_DBCONFIG_TEST_UNSET");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // $HOME and ${HOME} are replaced; an unset variable becomes empty text.
  WriteDbconf("test:\n  open: ${REELMARK_DBCONFIG_TEST_DIR}/reelmark$REELMARK_DBCONFIG_TEST_UNSET.db?x=$HOME&y=${HOME}\n");
  ASSERT_TRUE(fn::Init(config_));
  // With a folder of /tmp/t the path becomes /tmp/t/reelmark.db: the unset variable's name ends at
  // the dot and leaves nothing behind.
  EXPECT_EQ(reelmark_dbconfig::connector::OpenString(),
            dir_.string() + "/reelmark.db?x=" + std::string(home) + "&y=" + std::string(home));
  EXPECT_EQ(Count("items"), 0);
}

TEST_F(ReelmarkDbconfigTest, QueriesAndAFailedInsertRolledBack) {
  ASSERT_TRUE(fn::Init(config_));
  auto first = fn::Insert("insert into items(name) values (?)", fn::Params("a"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, 1);
  // A duplicate name fails; its transaction must not stay open on the connection.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fn::Insert("insert into items(name) values (?)", fn::Params("a")));
  // The four failures above outnumber the pool's three connections, so connections stuck in an
  // open transaction would make this insert fail.
  auto second = fn::Insert("insert into items(name) values (?)", fn::Params("b"));
  ASSERT_TRUE(second) << second.error().Text();
  // The failed inserts use up no id: SQLite takes the largest existing id plus one, here 1 + 1.
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(Count("items"), 2);

  // No match gives an empty list here, but the error ErrNoRows from the two single-row functions
  // below.
  auto none = fn::QueryRows<std::string>("select name from items where id > 10", {}, fn::TransformToString);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto noRow = fn::QueryRowTransform<std::string>("select name from items where id > 10", {}, fn::TransformToString);
  ASSERT_FALSE(noRow);
  EXPECT_TRUE(noRow.error().Is(fn::ErrNoRows()));
  std::string name;
  int64_t id = 0;
  ASSERT_TRUE(fn::QueryRow("select id, name from items where name = ?", fn::Params("b"), {&id, &name}));
  EXPECT_EQ(id, 2);
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(fn::QueryRow("select id from items where id = 99", {}, {&id}).error().Is(fn::ErrNoRows()));

  // A transform's error ends the walk.
  fn::Transform<std::string> failing = [](SQLite::Statement& row) -> base::Result<std::string> {
    if (row.getColumn(0).getString() == "b") return base::Fail("bad row");
    return row.getColumn(0).getString();
  };
  // Ordering by id puts "a" first, so the transform succeeds once before it fails on "b"; the
  // caller gets the error, not a partial list.
  auto walked = fn::QueryRows<std::string>("select name from items order by id", {}, failing);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().Text(), "bad row");
  EXPECT_TRUE(fn::DeleteQuery("delete from items where name = ?", fn::Params("a")));
  EXPECT_EQ(Count("items"), 1);
  EXPECT_TRUE(fn::ConvertIntToBool(-3));
  EXPECT_FALSE(fn::ConvertIntToBool(0));
  EXPECT_EQ(fn::ConvertBoolToInt(true), 1);
}

TEST_F(ReelmarkDbconfigTest, KeyValueTableAcceptsOnlyTheSettingsTable) {
  ASSERT_TRUE(fn::Init(config_));
  EXPECT_FALSE(kv::NewKeyValueTableInteractor("items"));
  EXPECT_FALSE(kv::NewKeyValueTableInteractor("reelmark_settings; drop table items"));
  auto table = kv::NewKeyValueTableInteractor("reelmark_settings");
  ASSERT_TRUE(table);
  // An absent key is a successful read with found false, so a caller can tell it from a failed
  // query.
  auto missing = (*table)->GetStringValue("nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->found);
  EXPECT_EQ(missing->value, "");

  // Tasks saving the same new key at once leave one row.
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&, i] { EXPECT_TRUE((*table)->SetStringValue("race", std::to_string(i))); });
  }
  for (auto& t : savers) t.join();
  // All eight saves must succeed too, where plain inserts would fail on the primary key after the
  // first. Which of the values 0 to 7 remains depends on timing, so it is not checked.
  auto rows = fn::QueryRows<int64_t>("select count(*) from reelmark_settings where key = ?", fn::Params("race"),
                                     fn::TransformToInt);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front(), 1);
}

TEST_F(ReelmarkDbconfigTest, SavedValuesConvertOrReadAsZero) {
  ASSERT_TRUE(fn::Init(config_));
  auto table = *kv::NewKeyValueTableInteractor("reelmark_settings");
  ASSERT_TRUE(table->SetStringValue("b1", "True"));
  ASSERT_TRUE(table->SetStringValue("b2", "yes"));
  ASSERT_TRUE(table->SetStringValue("n1", "12a"));
  ASSERT_TRUE(table->SetStringValue("n2", "-12"));

  // The second argument is the default. Where a row exists, it differs from the expected value, so
  // a default slipping through would show: "12a" must give 0, neither 12 nor 30.
  types::ConfigurationBool b1("b1", false, "", false, true);
  types::ConfigurationBool b2("b2", true, "", false, true);
  types::ConfigurationBool b3("b3", true, "", false, true);
  types::ConfigurationInt n1("n1", 30, "", false, true);
  types::ConfigurationInt n2("n2", 30, "", false, true);
  b1.InitSettingBool(table);
  b2.InitSettingBool(table);
  b3.InitSettingBool(table);
  n1.InitSettingInt(table);
  n2.InitSettingInt(table);
  EXPECT_TRUE(b1.Value());
  EXPECT_FALSE(b2.Value());  // "yes" fails to convert: the zero value, not the default
  EXPECT_FALSE(b2.Setting->GetValue());
  EXPECT_TRUE(b3.Value());  // no row: the default
  EXPECT_EQ(n1.Value(), 0);
  EXPECT_FALSE(n1.Setting->GetValue());
  EXPECT_EQ(n2.Value(), -12);

  ASSERT_TRUE(n1.Setting->SetValue(45));
  EXPECT_EQ(n1.Value(), 45);
  ASSERT_TRUE(b2.Setting->SetValue(true));
  auto stored = table->GetStringValue("b2");
  ASSERT_TRUE(stored);
  // Booleans are written in lower case, although reading also accepts "True".
  EXPECT_EQ(stored->value, "true");
}

TEST_F(ReelmarkDbconfigTest, UpdateValueOfATextStoresTheDefaultWhenEmptyAndNeverOverwrites) {
  ASSERT_TRUE(fn::Init(config_));
  auto table = *kv::NewKeyValueTableInteractor("reelmark_settings");
  types::ConfigurationString fresh("captureDir", "/videos", "", true, true);
  fresh.isSettingUpdatedCommandLine = true;
  fresh.valueForSettingUpdateCommandLine = "";
  fresh.InitSettingString(table);
  auto row = table->GetStringValue("captureDir");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->found);
  EXPECT_EQ(row->value, "/videos");

  ASSERT_TRUE(table->SetStringValue("captureDir", "/mine"));
  // A row exists by now, so "/other" is ignored and the setting takes "/mine" from the table.
  types::ConfigurationString again("captureDir", "/videos", "", true, true);
  again.isSettingUpdatedCommandLine = true;
  again.valueForSettingUpdateCommandLine = "/other";
  again.InitSettingString(table);
  EXPECT_EQ(table->GetStringValue("captureDir")->value, "/mine");
  EXPECT_EQ(again.Value(), "/mine");
}

TEST_F(ReelmarkDbconfigTest, SaveHookRunsAfterAFailedWrite) {
  // Opening and reading work in this mode, so Init and the read in InitSettingBool pass, and the
  // first thing to fail is the write in SetValue.
  config_.env = "readonly";
  ASSERT_TRUE(fn::Init(config_));
  auto table = *kv::NewKeyValueTableInteractor("reelmark_settings");
  std::vector<bool> saved;
  types::ConfigurationBool mute("micMute", false, "", false, true);
  mute.onSettingSave = [&](bool v) { saved.push_back(v); };
  mute.InitSettingBool(table);
  auto st = mute.Setting->SetValue(true);
  ASSERT_FALSE(st);
  // The hook gets the requested value once although nothing was stored, so its call is no proof of
  // a save; the setting still reads false.
  EXPECT_EQ(saved, std::vector<bool>{true});
  EXPECT_FALSE(mute.Value());
}

// A clip database that is missing, empty, no database or damaged inside starts again from the
// installation's copy; the damaged one is kept beside it. The copy here is the fixture's file
// with a row of its own, and the damaged file's pages past the first are overwritten.
TEST_F(ReelmarkDbconfigTest, AMissingEmptyOrCorruptFileStartsFromTheShippedCopy) {
  const fs::path shipped = dir_ / "install" / "db";
  fs::create_directories(shipped);
  {
    // The inner scope closes the connection before the file is copied.
    SQLite::Database db((dir_ / "reelmark.db").string(), SQLite::OPEN_READWRITE);
    db.exec("insert into items(name) values ('shipped')");
  }
  fs::copy_file(dir_ / "reelmark.db", shipped / "reelmark.db");
  config_.shipped = shipped.string();
  const fs::path file = dir_ / "reelmark.db";
  auto damagePages = [&] {
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
      db.exec("create table filler (t TEXT)");
      // Forty rows of 2000 characters, about 80,000 bytes, spread the file over many pages, so
      // that there is plenty to damage beyond the first 4096 bytes.
      for (int i = 0; i < 40; ++i) db.exec("insert into filler values (printf('%.2000c', 'a'))");
    }
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    // The header in the first 4096 bytes and the file's length stay as they were, so the file
    // still looks like a database and the damage shows only when its contents are checked.
    const std::string junk(fs::file_size(file) - 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    // Whether a "reelmark.db.corrupt-" file is expected: a missing or zero-length file has no
    // content to keep, the other two have.
    bool keptAside;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(file); }, false},
      {"empty", [&] { std::ofstream{file}; }, false},
      {"not a database", [&] { std::ofstream(file) << std::string(4096, 'x'); }, true},
      {"pages overwritten", damagePages, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fn::ResetForTesting();
    // The prefix also matches side files and the set-aside copies of the previous case, which
    // would add to the count below.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("reelmark.db")) fs::remove(e.path());
    fs::copy_file(shipped / "reelmark.db", file);
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
      db.exec("delete from items; insert into items(name) values ('mine')");
    }
    c.make();
    ASSERT_TRUE(fn::Init(config_));
    std::string name;
    ASSERT_TRUE(fn::QueryRow("select name from items", {}, {&name}));
    EXPECT_EQ(name, "shipped");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_)) aside += e.path().filename().string().starts_with("reelmark.db.corrupt-");
    EXPECT_EQ(aside, c.keptAside ? 1 : 0);
  }
  // A database that opens and checks is the user's: never replaced.
  fn::ResetForTesting();
  {
    // The last case left a working database, so only the marker row changes. The shipped folder is
    // still configured, so a needless replacement would bring back "shipped".
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    db.exec("delete from items; insert into items(name) values ('mine')");
  }
  ASSERT_TRUE(fn::Init(config_));
  std::string name;
  ASSERT_TRUE(fn::QueryRow("select name from items", {}, {&name}));
  EXPECT_EQ(name, "mine");
}

}  // namespace reelmark_dbconfig_test
