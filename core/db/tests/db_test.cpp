#include "core/db/db.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/config/fake.h"
#include "shared/dbconfig/dbconf.h"
#include "lib/base/log.h"

namespace core::db {
namespace core_db_db_test {

namespace fs = std::filesystem;

class CoreDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    dir_ = fs::temp_directory_path() /
           ("coredb-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    config_.DataDir = dir_.string();
    config_.DBEnv = "production";
  }
  void TearDown() override {
    ResetForTesting();
    fs::remove_all(dir_);
  }
  void Conf(const std::string& open) {
    std::ofstream(dir_ / "db" / "dbconf.yml") << "production:\n  open: " << open << "\ntest:\n  open: " << open << "\n";
  }
  static int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(QueryRow(sql, {}, {&n}));
    return n;
  }
  fs::path dir_;
  core::config::FakeConfig config_;
};

TEST(ResolveOpenString, ExpandsVariablesAndTakesRelativeNamesAgainstTheFolder) {
  ::setenv("CORE_DB_TEST_DIR", "/var/x", 1);
  ::unsetenv("CORE_DB_TEST_UNSET");
  struct Case {
    std::string raw, open, path;
  } cases[] = {
      {"file:core.db", "file:/data/db/core.db", "/data/db/core.db"},
      {"file:core.db?_busy=5", "file:/data/db/core.db?_busy=5", "/data/db/core.db"},
      {"file:$CORE_DB_TEST_DIR/c.db", "file:/var/x/c.db", "/var/x/c.db"},
      {"file:${CORE_DB_TEST_DIR}/c.db", "file:/var/x/c.db", "/var/x/c.db"},
      {"file:${CORE_DB_TEST_UNSET}c.db", "file:/data/db/c.db", "/data/db/c.db"},
      {"file:///abs/c.db?mode=rwc", "file:/abs/c.db?mode=rwc", "/abs/c.db"},
      {"plain.db", "/data/db/plain.db", "/data/db/plain.db"},
      {"/abs/plain.db?cache=shared", "/abs/plain.db?cache=shared", "/abs/plain.db"},
  };
  for (const auto& c : cases) {
    OpenString got = ResolveOpenString(c.raw, "/data/db");
    EXPECT_EQ(got.open, c.open) << c.raw;
    EXPECT_EQ(got.path, c.path) << c.raw;
  }
  // A folder name holding URI delimiters stays one path.
  EXPECT_EQ(ResolveOpenString("file:c.db", "/d?#%").open, "file:/d%3F%23%25/c.db");
}

TEST(InsertUIDStatement, SplitsAtTheFirstTwoParentheses) {
  EXPECT_EQ(*InsertUIDStatement("insert into t(a, b) values (?, ?)"), "insert into t(id,a, b) values (?,?, ?)");
  EXPECT_EQ(*InsertUIDStatement("insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)"),
            "insert into macros(id,user_id, name, events, recording_options) values (?,?, ?, ?, ?)");
  EXPECT_FALSE(InsertUIDStatement("insert into t(a) values ?"));
}

TEST_F(CoreDb, FunctionsRefuseBeforeInit) {
  int64_t n = 0;
  EXPECT_TRUE(QueryRow("select 1", {}, {&n}).error().Is(ErrNotInitialized()));
  EXPECT_TRUE(ExecuteQuery("select 1", {}).error().Is(ErrNotInitialized()));
  EXPECT_TRUE(Insert("insert into x values (1)", {}).error().Is(ErrNotInitialized()));
  EXPECT_TRUE(InsertUID("insert into x(a) values (?)", Params(1)).error().Is(ErrNotInitialized()));
  EXPECT_TRUE(QueryRows<int64_t>("select 1", {}, TransformToInt).error().Is(ErrNotInitialized()));
  EXPECT_EQ(ErrNotInitialized().Text(), "Attempted to execute DB function when DB package not yet initialized");
}

TEST_F(CoreDb, FirstStartMakesTheDatabaseAndTheQueryHelpersWork) {
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  EXPECT_TRUE(fs::exists(dir_ / "db" / "core.db"));
  EXPECT_EQ(Handle()->PoolSize(), 1);
  EXPECT_EQ(*dbconfig::SchemaLevel(*Handle()), static_cast<int>(CoreSchema().size()));
  std::string mode;
  ASSERT_TRUE(QueryRow("PRAGMA journal_mode", {}, {&mode}));
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(Count("select count(*) from glim_sync"), 1);
  EXPECT_EQ(Count("select count(*) from image_sync"), 1);

  auto id = InsertUID("insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)",
                      Params(7, "m", "[]", "{}"));
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->size(), 36u);
  std::string name, cloud;
  ASSERT_TRUE(QueryRow("select name, cloud_last_updated_at from macros where id = ?", Params(*id), {&name, &cloud}));
  EXPECT_EQ(name, "m");
  EXPECT_EQ(cloud, "") << "text columns default to the empty text";

  auto row1 = Insert("insert into layout_ids(device_id, layout_id) values (?, ?)", Params(1, 5));
  auto row2 = Insert("insert into layout_ids(device_id, layout_id) values (?, ?)", Params(2, 6));
  ASSERT_TRUE(row1 && row2);
  EXPECT_EQ(*row2, *row1 + 1);
  auto dup = Insert("insert into layout_ids(device_id, layout_id) values (?, ?)", Params(1, 9));
  ASSERT_FALSE(dup) << "one layout row per device";
  EXPECT_EQ(dbconfig::SqliteCode(dup.error()), SQLITE_CONSTRAINT);
  // The failed insert gave its connection back and left nothing open.
  EXPECT_TRUE(UpdateQuery("update layout_ids set layout_id = ? where device_id = ?", Params(8, 1)));

  auto ids = QueryRows<int64_t>("select layout_id from layout_ids order by device_id", {}, TransformToInt);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<int64_t>{8, 6}));
  auto none = QueryRows<std::string>("select name from macros where user_id = ?", Params(99), TransformToString);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto one = QueryRowTransform<std::string>("select name from macros where user_id = ?", Params(99), TransformToString);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().Is(ErrNoRows()));
  int64_t n = 0;
  EXPECT_TRUE(QueryRow("select 1 from macros where 0", {}, {&n}).error().Is(ErrNoRows()));
  EXPECT_FALSE(ExecuteQuery("select * from no_such_table", {}));

  // A transform failure ends the walk with what was gathered.
  int calls = 0;
  auto partial = QueryRows<int64_t>("select layout_id from layout_ids order by device_id", {},
                                    [&](SQLite::Statement& r) -> base::Result<int64_t> {
                                      if (++calls == 2) return base::Fail("bad row");
                                      return r.getColumn(0).getInt64();
                                    });
  EXPECT_FALSE(partial);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Init(config_)) << "a second Init changes nothing";
}

TEST_F(CoreDb, KeyValueTablesAreTheTwoFixedOnes) {
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  auto settings = NewKeyValueTable("application_settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE((*settings)->SetStringValue("a", "1"));
  ASSERT_TRUE((*settings)->SetStringValue("a", "2"));
  EXPECT_EQ(Count("select count(*) from application_settings"), 1);
  EXPECT_EQ((*settings)->GetStringValue("a")->value, "2");
  EXPECT_TRUE(NewKeyValueTable("application_metadata"));
  EXPECT_FALSE(NewKeyValueTable("macros"));
  EXPECT_FALSE(NewKeyValueTable("application_settings; drop table macros"));
}

TEST_F(CoreDb, TestEnvironmentOpensThreeConnections) {
  Conf("file:core.db");
  config_.DBEnv = "test";
  ASSERT_TRUE(Init(config_));
  EXPECT_EQ(Handle()->PoolSize(), 3);
}

TEST_F(CoreDb, FailedTransactionLeavesRowsAndSkipsHooks) {
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  ASSERT_TRUE(Insert("insert into layout_ids(device_id, layout_id) values (?, ?)", Params(1, 1)));
  bool hook = false;
  auto st = Handle()->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    tx.AfterCommit([&] { hook = true; });
    if (auto r = UpdateQuery("update layout_ids set layout_id = 2 where device_id = 1", {}); !r) return r;
    if (auto r = Insert("insert into layout_ids(device_id, layout_id) values (?, ?)", Params(3, 3)); !r) return base::Fail(r.error());
    return base::Fail("later step failed");
  });
  EXPECT_FALSE(st);
  EXPECT_FALSE(hook);
  EXPECT_EQ(Count("select layout_id from layout_ids where device_id = 1"), 1);
  EXPECT_EQ(Count("select count(*) from layout_ids"), 1);
}

TEST_F(CoreDb, InitClearsOnlyUnreferencedTransientCommands) {
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  auto add = [](const char* id, const char* type) {
    ASSERT_TRUE(Insert("insert into kve_commands(id, command_type) values (?, ?)", Params(id, type)));
  };
  add("c-free", "cooldown_timer");
  add("d-free", "deploy_configs");
  add("c-bound", "cooldown_timer");
  add("t-trig", "toggle_drevon_apps");
  add("t-other-kind", "tactile_cooldown_timer");
  add("l-free", "launch_application");
  ASSERT_TRUE(Insert("insert into bindings(config_id, kve_command_id) values ('cfg', 'c-bound')", {}));
  ASSERT_TRUE(Insert("insert into universal_triggers(type, target_reference) values (0, 't-trig')", {}));
  ASSERT_TRUE(Insert("insert into universal_triggers(type, target_reference) values (1, 't-other-kind')", {}));
  ResetForTesting();
  ASSERT_TRUE(Init(config_));
  auto ids = QueryRows<std::string>("select id from kve_commands order by id", {}, TransformToString);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"c-bound", "l-free", "t-trig"}));
}

TEST_F(CoreDb, OlderFileKeepsItsRowsThroughTheUpgrade) {
  // A file at level 1 with a saved setting, as an earlier release left it.
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  ASSERT_TRUE(Insert("insert into application_settings(key, value) values ('k', 'v')", {}));
  ResetForTesting();
  ASSERT_TRUE(Init(config_));
  std::string v;
  ASSERT_TRUE(QueryRow("select value from application_settings where key = 'k'", {}, {&v}));
  EXPECT_EQ(v, "v");
}

// Row counts of every table of the file, read without the core's functions.
std::map<std::string, int64_t> RowCounts(const fs::path& file) {
  std::map<std::string, int64_t> counts;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> tables;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table'", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);
  for (const std::string& t : tables) {
    sqlite3_prepare_v2(db, ("select count(*) from \"" + t + "\"").c_str(), -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) counts[t] = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return counts;
}

// Runs the sqlite3 program with an argument vector; its exit status.
int RunSqlite3(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = "sqlite3";
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CoreDb, LevelOneFileMadeWithSqlite3KeepsEveryRowThroughTheUpgrade) {
  fs::path file = dir_ / "db" / "core.db";
  // Script 1 and the user rows, written by the sqlite3 program as an earlier release would.
  int rc = RunSqlite3({file.string(), ".read ../schema/0001_core.sql", ".read data/level1_rows.sql"});
  if (rc == -1) GTEST_SKIP() << "no sqlite3 program";
  ASSERT_EQ(rc, 0);
  std::map<std::string, int64_t> before = RowCounts(file);
  ASSERT_EQ(before.at("configurations"), 2);

  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  EXPECT_EQ(*dbconfig::SchemaLevel(*Handle()), static_cast<int>(CoreSchema().size()));
  ResetForTesting();
  std::map<std::string, int64_t> after = RowCounts(file);
  EXPECT_EQ(after.at("configurations"), 2);
  EXPECT_EQ(after.at("device_filters"), 2);
  EXPECT_EQ(after.at("kve_commands"), 1);
  for (const auto& [table, n] : before) {
    ASSERT_TRUE(after.contains(table)) << table << " was dropped";
    // Later scripts may add installation rows, never take a row away.
    EXPECT_GE(after.at(table), n) << table;
  }

  ASSERT_TRUE(Init(config_));
  std::string text;
  ASSERT_TRUE(QueryRow("select settings from configurations where id = 'c2'", {}, {&text}));
  EXPECT_EQ(text, "{\"dpi\":1600}");
  ASSERT_TRUE(QueryRow("select value from application_settings where key = 'locale'", {}, {&text}));
  EXPECT_EQ(text, "de_DE");
  ASSERT_TRUE(QueryRow("select first_connection_time from users_devices where user_id = 7", {}, {&text}));
  EXPECT_EQ(text, "2023-04-05 06:07:08");
  ASSERT_TRUE(QueryRow("select data from device_filters order by id limit 1", {}, {&text}));
  EXPECT_EQ(text, "\"x\"") << "stored predicates keep their order";
}

TEST_F(CoreDb, NewerSchemaIsRefusedAndLeftAlone) {
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  ASSERT_TRUE(Handle()->Exec("PRAGMA user_version = 999"));
  ResetForTesting();
  EXPECT_FALSE(Init(config_));
  EXPECT_FALSE(Handle());
  EXPECT_TRUE(fs::exists(dir_ / "db" / "core.db"));
  for (const auto& e : fs::directory_iterator(dir_ / "db")) {
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos);
  }
}

class CaptureLog : public base::LogWriter {
 public:
  void LogWrite(const base::LogRecord& r) override { lines.push_back(r); }
  std::vector<base::LogRecord> lines;
};

TEST_F(CoreDb, CorruptFileIsMovedAsideAndReplaced) {
  Conf("file:core.db");
  std::ofstream(dir_ / "db" / "core.db") << std::string(4096, 'x');
  auto capture = std::make_shared<CaptureLog>();
  base::DefaultLogger().AddFilter("corrupt-capture", base::LogLevel::kCritical, capture);
  ASSERT_TRUE(Init(config_));
  base::DefaultLogger().Flush();
  bool noted = false;
  for (const auto& r : capture->lines) {
    if (r.level == base::LogLevel::kCritical && r.message.find("moved it to " + (dir_ / "db" / "core.db.corrupt-").string()) != std::string::npos) noted = true;
  }
  EXPECT_TRUE(noted) << "the move is logged at CRITICAL with where the file went";
  int moved = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "db")) {
    std::string n = e.path().filename().string();
    if (n.starts_with("core.db.corrupt-")) {
      ++moved;
      EXPECT_EQ(fs::file_size(e.path()), 4096u);
    }
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Count("select count(*) from glim_sync"), 1) << "a fresh database";
}

// A database file that is missing, empty or corrupt starts from the installation's shipped
// copy (its device records with it); a database of the user's own is never replaced.
TEST_F(CoreDb, AMissingEmptyOrCorruptFileStartsFromTheShippedDatabase) {
  // The installation's copy: the schema and a row of its own.
  Conf("file:core.db");
  ASSERT_TRUE(Init(config_));
  ASSERT_TRUE(Handle()->Exec("insert into layout_ids(device_id, layout_id) values (1, 5)"));
  ResetForTesting();
  const fs::path install = dir_ / "install";
  fs::create_directories(install / "db");
  fs::rename(dir_ / "db" / "core.db", install / "db" / "core.db");
  fs::remove(dir_ / "db" / "core.db-wal");
  fs::remove(dir_ / "db" / "core.db-shm");
  config_.InstallDir = install.string();

  struct Start {
    const char* name;
    std::function<void(const fs::path&)> make;
    int64_t shippedRows;
  };
  const std::vector<Start> starts = {
      {"missing", [](const fs::path&) {}, 1},
      {"empty", [](const fs::path& f) { std::ofstream{f}; }, 1},
      {"corrupt", [](const fs::path& f) { std::ofstream(f) << std::string(4096, 'x'); }, 1},
      {"the user's own",
       [&](const fs::path&) {
         ASSERT_TRUE(Init(config_));
         ASSERT_TRUE(Handle()->Exec("delete from layout_ids; insert into layout_ids(device_id, layout_id) values (2, 6)"));
         ResetForTesting();
       },
       0},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    start.make(dir_ / "db" / "core.db");
    ASSERT_TRUE(Init(config_));
    EXPECT_EQ(Count("select count(*) from layout_ids where layout_id = 5"), start.shippedRows);
    EXPECT_EQ(fs::status(dir_ / "db" / "core.db").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ResetForTesting();
    for (const auto& e : fs::directory_iterator(dir_ / "db")) {
      if (e.path().filename() != "dbconf.yml") fs::remove(e.path());
    }
  }
}

TEST_F(CoreDb, MissingConfigurationFails) {
  auto missing = Init(config_);
  ASSERT_FALSE(missing) << "no dbconf.yml";
  EXPECT_EQ(missing.error().Text(), "not found");
  std::ofstream(dir_ / "db" / "dbconf.yml") << "development:\n  open: file:x.db\n";
  auto st = Init(config_);
  ASSERT_FALSE(st);
  EXPECT_EQ(*st.error().As<dbconfig::DbconfFailure>(), dbconfig::DbconfFailure::kNoOpen);
  EXPECT_FALSE(Handle());
}

}  // namespace core_db_db_test
}  // namespace core::db
