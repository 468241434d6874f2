/*
 * Exercises the database wrapper on real files in a directory made for each test. The transaction
 * tests follow rows and after-commit hooks through success, returned errors, exceptions, nesting
 * and competing threads. The rest cover how open strings are split, how Params and Bind store each
 * kind of value, and which permissions a database file and its journals end up with.
 */
#include "shared/dbconfig/db.h"
#include "shared/dbconfig/params.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace dbconfig {
namespace shared_dbconfig_db_test {

namespace fs = std::filesystem;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dbconfig-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run would make CREATE TABLE below fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = DB::Open((dir_ / "t.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(db_->Exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v INTEGER)"));
  }
  void TearDown() override {
    // The handle is dropped first so the files are closed before their directory goes.
    db_.reset();
    fs::remove_all(dir_);
  }
  // Borrows a connection through Run, so calling it from a hook also shows that the connection is
  // usable there.
  int Count() {
    return *db_->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM kv").getInt(); });
  }
  // Works on a bare connection, so it fits inside Run and Transaction alike. A key clash surfaces
  // as an SQLiteCpp exception from exec.
  static void Insert(SQLite::Database& c, const std::string& k, int v) {
    SQLite::Statement s(c, "INSERT INTO kv (k, v) VALUES (?, ?)");
    s.bind(1, k);
    s.bind(2, v);
    s.exec();
  }
  fs::path dir_;
  std::shared_ptr<DB> db_;
};

TEST_F(DbTest, CommitRunsHooksAfterwardsWithTheConnectionFree) {
  std::vector<int> seen;
  auto st = db_->Transaction([&](Tx& tx) -> base::Status {
    Insert(tx.Conn(), "a", 1);
    // A store function called inside borrows the transaction's connection (pool of one).
    auto inner = db_->Run([](SQLite::Database& c) { Insert(c, "b", 2); });
    if (!inner) return inner;
    // Count runs when the hook does, not when it is registered.
    tx.AfterCommit([&] { seen.push_back(Count()); });
    return {};
  });
  ASSERT_TRUE(st) << st.error().Text();
  // One entry means the hook ran once; its value 2 means it saw both "a" and the "b" written
  // through the inner Run.
  EXPECT_EQ(seen, std::vector<int>{2});
}

// Covers three ways out of a transaction: an error returned by the body keeps its text, an SQLite
// exception becomes an error, and a foreign exception passes through to the caller.
TEST_F(DbTest, FailureErrorOrThrowRollsBackAndRunsNoHook) {
  bool hookRan = false;
  auto failed = db_->Transaction([&](Tx& tx) -> base::Status {
    Insert(tx.Conn(), "a", 1);
    tx.AfterCommit([&] { hookRan = true; });
    return base::Fail("stop here");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "stop here");

  auto sqlFailed = db_->Transaction([&](Tx& tx) -> base::Status {
    Insert(tx.Conn(), "a", 1);
    Insert(tx.Conn(), "a", 2);  // primary key clash throws
    return {};
  });
  ASSERT_FALSE(sqlFailed);
  // The primary result code is expected, 19, and not the extended code for a primary key clash.
  EXPECT_EQ(SqliteCode(sqlFailed.error()), SQLITE_CONSTRAINT);

  EXPECT_THROW((void)db_->Transaction([&](Tx& tx) -> base::Status {
                 Insert(tx.Conn(), "a", 1);
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_FALSE(hookRan);
  // Each of the three bodies had inserted "a" before it failed, so zero rows means every one was
  // rolled back.
  EXPECT_EQ(Count(), 0);
  // The connection came back each time.
  EXPECT_TRUE(db_->Exec("SELECT 1"));
}

TEST_F(DbTest, NestedTransactionJoinsTheOuterOne) {
  std::vector<std::string> order;
  auto st = db_->Transaction([&](Tx& outer) -> base::Status {
    auto inner = db_->Transaction([&](Tx& tx) -> base::Status {
      Insert(tx.Conn(), "inner", 1);
      tx.AfterCommit([&] { order.push_back("inner"); });
      return {};
    });
    // The inner call reports success here although nothing is committed yet; the outer transaction
    // decides.
    if (!inner) return inner;
    outer.AfterCommit([&] { order.push_back("outer"); });
    return base::Fail("outer fails");
  });
  EXPECT_FALSE(st);
  // Had the inner transaction committed by itself, its row would remain and the count would be 1.
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(order.empty());
}

TEST_F(DbTest, ConcurrentTransactionsTakeTurns) {
  ASSERT_TRUE(db_->Exec("INSERT INTO kv (k, v) VALUES ('n', 0)"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Reading and then writing back loses updates if two transactions overlap: both could read
        // 7 and both store 8.
        auto st = db_->Transaction([&](Tx& tx) -> base::Status {
          int v = tx.Conn().execAndGet("SELECT v FROM kv WHERE k = 'n'").getInt();
          SQLite::Statement s(tx.Conn(), "UPDATE kv SET v = ? WHERE k = 'n'");
          s.bind(1, v + 1);
          s.exec();
          return {};
        });
        EXPECT_TRUE(st);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 25 increments; a single lost update would leave less than 100.
  EXPECT_EQ(*db_->Run([](SQLite::Database& c) { return c.execAndGet("SELECT v FROM kv WHERE k = 'n'").getInt(); }), 100);
}

TEST_F(DbTest, OpenChecksTheFileAndReadsOptions) {
  fs::path junk = dir_ / "junk.db";
  // 4096 bytes of "x" lack SQLite's file header. SQLite opens files lazily, so getting
  // SQLITE_NOTADB from Open means it already touches the content.
  std::ofstream(junk) << std::string(4096, 'x');
  auto bad = DB::Open(junk.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(SqliteCode(bad.error()), SQLITE_NOTADB);

  // For a plain name the part from "?" on is options and not file name, so the file on disk is
  // "opt.db".
  auto withOptions = DB::Open((dir_ / "opt.db").string() + "?cache=shared");
  ASSERT_TRUE(withOptions) << withOptions.error().Text();
  EXPECT_EQ((*withOptions)->Filename(), (dir_ / "opt.db").string());
  EXPECT_TRUE(fs::exists(dir_ / "opt.db"));

  struct Case {
    std::string in, file, options;
    bool uri;
    std::string path;
  };
  // A plain name is split at its first "?", later ones stay in the options, and $HOME is left
  // unexpanded. A URI keeps its whole text as filename, while path is the decoded file: "%20"
  // becomes a space, "%3F" a question mark, and the authority and "#x" are dropped. Databases in
  // memory have an empty path, whether named ":memory:" or asked for with mode=memory.
  for (const Case& c : std::vector<Case>{
           {"a.db", "a.db", "", false, "a.db"},
           {"a.db?cache=shared", "a.db", "cache=shared", false, "a.db"},
           {"a.db?x=1?cache=shared", "a.db", "x=1?cache=shared", false, "a.db"},
           {"$HOME/a.db", "$HOME/a.db", "", false, "$HOME/a.db"},
           {":memory:", ":memory:", "", false, ""},
           {"file:a.db?mode=ro", "file:a.db?mode=ro", "mode=ro", true, "a.db"},
           {"file:/d/my%20db%3F.db?cache=shared", "file:/d/my%20db%3F.db?cache=shared", "cache=shared", true, "/d/my db?.db"},
           {"file:///d/a.db", "file:///d/a.db", "", true, "/d/a.db"},
           {"file://localhost/d/a.db#x", "file://localhost/d/a.db#x", "", true, "/d/a.db"},
           {"file::memory:?cache=shared", "file::memory:?cache=shared", "cache=shared", true, ""},
           {"file:a.db?mode=memory&cache=shared", "file:a.db?mode=memory&cache=shared", "mode=memory&cache=shared", true, ""},
       }) {
    OpenTarget t = ParseOpenString(c.in);
    EXPECT_EQ(t.filename, c.file) << c.in;
    EXPECT_EQ(t.options, c.options) << c.in;
    EXPECT_EQ(t.uri, c.uri) << c.in;
    EXPECT_EQ(t.path, c.path) << c.in;
  }
}

TEST_F(DbTest, ParamsBindEachKindInOrder) {
  auto kinds = db_->Run([](SQLite::Database& c) {
    // Nine marks for nine values: the first five report the storage type SQLite saw, the other
    // four return the value or its length.
    SQLite::Statement q(c, "SELECT typeof(?), typeof(?), typeof(?), typeof(?), typeof(?), ?, ?, ?, length(?)");
    // The leading zero byte matters: a blob treated as C text would have length 0, not 3.
    std::vector<uint8_t> blob{0, 1, 2};
    int32_t small = -7;
    Bind(q, Params(nullptr, true, 2.5, std::string("t"), blob, false, small, std::string_view("v"), blob));
    EXPECT_TRUE(q.executeStep());
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) out.push_back(q.getColumn(i).getString());
    out.push_back(std::to_string(q.getColumn(5).getInt64()));
    out.push_back(std::to_string(q.getColumn(6).getInt64()));
    out.push_back(q.getColumn(7).getString());
    out.push_back(std::to_string(q.getColumn(8).getInt64()));
    return out;
  });
  ASSERT_TRUE(kinds) << kinds.error().Text();
  EXPECT_EQ(*kinds, (std::vector<std::string>{"null", "integer", "real", "text", "blob", "0", "-7", "v", "3"}));
}

// The databases hold tokens and text macros: whatever the umask, a new file and the journals
// SQLite makes beside it are the user's alone, and an old file found wider is narrowed with its
// journals before anything is read.
TEST_F(DbTest, TheFileAndItsJournalsAreTheUsersAlone) {
  // With an empty mask, 0600 has to come from DB::Open and not from the environment. The mask
  // belongs to the whole process, so it is put back at the end.
  const mode_t oldMask = ::umask(0);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    // A missing file gives -1, which no expected mode equals, so an absent journal fails the check
    // too.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  for (const std::string& open : {(dir_ / "new.db").string(), "file:" + (dir_ / "new%20uri.db").string() + "?cache=shared"}) {
    auto db = DB::Open(open);
    ASSERT_TRUE(db) << open << ": " << db.error().Text();
    // A URI's Filename is still the escaped text, so the name on disk, with its space, is spelled
    // out here.
    const fs::path file = (*db)->Filename().starts_with("file:") ? dir_ / "new uri.db" : fs::path((*db)->Filename());
    // WAL mode creates the "-wal" and "-shm" files, which exist while the connection is open; the
    // modes are therefore read before db leaves scope.
    ASSERT_TRUE((*db)->Exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE((*db)->Exec("CREATE TABLE tokens (t TEXT)"));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(file.string() + suffix), 0600) << open << suffix;
  }

  // Another version left the file and its journals readable by all.
  const fs::path old = dir_ / "old.db";
  {
    auto db = DB::Open(old.string());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Exec("CREATE TABLE tokens (t TEXT)"));
    (*db)->Close();
  }
  // An empty journal gives SQLite nothing to roll back; it is there to have its mode narrowed.
  std::ofstream(old.string() + "-journal");
  // Sets both files to 0644 explicitly, so the 0600 found after reopening must be the work of
  // Open.
  for (const char* suffix : {"", "-journal"}) ASSERT_EQ(::chmod((old.string() + suffix).c_str(), 0644), 0);
  auto again = DB::Open(old.string());
  ASSERT_TRUE(again) << again.error().Text();
  for (const char* suffix : {"", "-journal"}) EXPECT_EQ(mode(old.string() + suffix), 0600) << suffix;
  ::umask(oldMask);
}

}  // namespace shared_dbconfig_db_test
}  // namespace dbconfig
