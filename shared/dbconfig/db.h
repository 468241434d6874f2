// The database handle every program of the suite opens its SQLite file through: a small pool of
// connections (one unless asked otherwise), statements run on a borrowed connection, and the
// transaction helper.
//
// A connection is lent to one task at a time. While a task holds one (inside Run or
// Transaction), every further Run or Transaction of that task on the same handle uses the same
// connection instead of taking another: with a pool of one, a second take would wait for ever.
// So store functions may be called both on their own and inside a transaction.
//
// Transaction runs its function between BEGIN IMMEDIATE and COMMIT, rolls back when the function
// fails or throws, and runs the hooks registered with Tx::AfterCommit only after a successful
// commit, once the connection is back in the pool. A Transaction inside a Transaction joins the
// outer one.
//
// SQLiteCpp throws on errors; Run turns those into errors carrying SqliteError. SQL uses bound
// parameters only.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace dbconfig {

// What a failed statement carries: SQLite's primary and extended result codes.
struct SqliteError {
  int code = 0;
  int extendedCode = 0;
};

// The error for a caught exception, "<context>: <message>" (just the message without context);
// SQLite's codes are kept as an SqliteError payload.
base::Error ErrorFrom(const std::exception& e, std::string_view context = {});
// SQLite's primary result code of an error made by ErrorFrom, or 0.
int SqliteCode(const base::Error& err);

// The one "no rows" error of every store of the suite: a query for one row that found none
// (compare with Is).
const base::Error& ErrNoRows();

// How an open string is read: a "file:" URI goes to SQLite whole; otherwise the file name is
// everything before the first "?", and the options after it are read as a URI's would be.
struct OpenTarget {
  std::string filename;
  std::string options;  // after the first "?", without it
  bool uri = false;
  // The database file on disk (a URI's path unescaped); empty for a database in memory.
  std::string path;
};
OpenTarget ParseOpenString(std::string_view openString);

struct OpenOptions {
  int poolSize = 1;
  base::Duration busyTimeout = 10 * base::kSecond;
  // Create the file when missing.
  bool create = true;
};

class DB;

// The transaction being run; valid only inside the Transaction call that made it.
class Tx {
 public:
  SQLite::Database& Conn() { return *conn_; }
  // Runs after a successful commit, in registration order; dropped on rollback.
  void AfterCommit(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

 private:
  friend class DB;
  explicit Tx(SQLite::Database* conn) : conn_(conn) {}
  SQLite::Database* conn_;
  std::vector<std::function<void()>> hooks_;
};

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

class DB {
 public:
  // Opens `openString` (see ParseOpenString) and checks at once that the file is a database
  // that answers. The file and its journals are the user's alone: a new file is made 0600
  // before SQLite opens it (SQLite gives the journals the file's mode), and the file and
  // journals found wider lose the group's and others' permissions.
  static base::Result<std::shared_ptr<DB>> Open(std::string_view openString, OpenOptions options = {});
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // fn(SQLite::Database&) on a borrowed connection. fn returns a value, nothing, or a
  // Result/Status of its own (passed through). SQLite exceptions become errors.
  template <class F>
  auto Run(F&& fn) {
    using R = std::invoke_result_t<F, SQLite::Database&>;
    using Out = std::conditional_t<detail::IsExpected<R>::value, R,
                                   std::conditional_t<std::is_void_v<R>, base::Status, base::Result<R>>>;
    Lease lease = Borrow();
    if (!lease.conn) return Out(std::unexpected(ClosedError()));
    try {
      if constexpr (std::is_void_v<R>) {
        fn(*lease.conn);
        return Out{};
      } else {
        return Out(fn(*lease.conn));
      }
    } catch (const SQLite::Exception& e) {
      return Out(std::unexpected(ErrorFrom(e)));
    }
  }

  // Runs SQL text that takes no parameters (may hold several statements).
  base::Status Exec(std::string_view sql);

  // See the file comment.
  base::Status Transaction(const std::function<base::Status(Tx&)>& fn);

  // Closes every connection once it is back in the pool (so never call it inside Run or
  // Transaction: it would wait for itself); later calls fail.
  void Close();

  const std::string& Filename() const { return target_.filename; }
  int PoolSize() const { return poolSize_; }

 private:
  struct Lease {
    DB* db = nullptr;
    SQLite::Database* conn = nullptr;
    bool owned = false;  // false when lent from an outer Run or Transaction of this task
    Lease() = default;
    Lease(Lease&& o) noexcept : db(o.db), conn(o.conn), owned(o.owned) { o.owned = false; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
  };
  DB() = default;
  Lease Borrow();
  void Give(SQLite::Database* conn);
  static base::Error ClosedError();

  OpenTarget target_;
  int poolSize_ = 1;
  std::mutex mu_;  // guards idle_, closed_, open_
  std::condition_variable returned_;
  std::vector<std::unique_ptr<SQLite::Database>> all_;
  std::vector<SQLite::Database*> idle_;
  bool closed_ = false;
};

// A damaged database file is found at start, not at the first statement that reaches the
// damage: Open, then SQLite's "PRAGMA quick_check" (it reads every page once). A file that is no
// database, or fails the check, gives an error for which IsCorrupt holds.
base::Result<std::shared_ptr<DB>> OpenChecked(std::string_view openString, OpenOptions options = {});

// True for an error that says the file is no database or a damaged one (SQLITE_NOTADB,
// SQLITE_CORRUPT).
bool IsCorrupt(const base::Error& err);

// Keeps a corrupt database file with its journal files ("-wal", "-shm") beside the fresh one
// that replaces it, as "<path>.corrupt-<time>" (base::MoveAside), and logs at CRITICAL "The
// database <path> is corrupt (<why>); moved it to <target> and starting with a fresh one". A
// file that cannot be moved is logged and returned: it is never opened for writing again.
base::Result<std::string> MoveCorruptAside(const std::string& path, const base::Error& why);

// Opens a database the program can do without as it stands, mended where it cannot be used: a
// file that is missing or empty (never written, or moved aside) starts as a copy of `shipped`
// (the installation's copy; none when empty or when that file is missing or empty), made 0600;
// a corrupt one (OpenChecked) is moved aside (MoveCorruptAside) and started again the same way.
// A corrupt file that cannot be moved aside is not replaced: its error is returned. A database
// in memory is opened as it is.
base::Result<std::shared_ptr<DB>> OpenMended(std::string_view openString, const std::string& shipped,
                                             OpenOptions options = {});

}  // namespace dbconfig
