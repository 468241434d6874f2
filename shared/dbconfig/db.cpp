// The connection pool, lending within a task, the transaction helper, and damaged files.
#include "shared/dbconfig/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <utility>

#include "lib/base/atomic_file.h"
#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/private_file.h"

namespace dbconfig {

namespace {

// Connections this thread holds, and the transactions it runs, per handle.
thread_local std::vector<std::pair<const DB*, SQLite::Database*>> tHeld;
thread_local std::vector<std::pair<const DB*, Tx*>> tOpenTx;

void RollbackQuietly(SQLite::Database& conn) {
  try {
    conn.exec("ROLLBACK");
  } catch (const std::exception&) {
    // SQLite has already rolled back after some errors; nothing is left to undo then.
  }
}

}  // namespace

base::Error ErrorFrom(const std::exception& e, std::string_view context) {
  std::string text = context.empty() ? std::string(e.what()) : base::Sprintf("%s: %s", context, e.what());
  if (const auto* se = dynamic_cast<const SQLite::Exception*>(&e)) {
    return base::Error::WithPayload(std::move(text), SqliteError{se->getErrorCode(), se->getExtendedErrorCode()});
  }
  return base::Error(std::move(text));
}

const base::Error& ErrNoRows() {
  static const base::Error err = base::Error::New("sql: no rows in result set");
  return err;
}

int SqliteCode(const base::Error& err) {
  const SqliteError* se = err.As<SqliteError>();
  return se ? se->code : 0;
}

OpenTarget ParseOpenString(std::string_view openString) {
  OpenTarget t;
  if (openString.starts_with("file:")) {
    t.uri = true;
    t.filename = std::string(openString);
    size_t q = openString.find('?');
    if (q != std::string_view::npos) t.options = std::string(openString.substr(q + 1));
    // "file://host/path" and "file:///path" carry an authority; a fragment ends the path.
    std::string_view name = openString.substr(5, q == std::string_view::npos ? std::string_view::npos : q - 5);
    name = name.substr(0, name.find('#'));
    if (name.starts_with("//")) {
      size_t slash = name.find('/', 2);
      name = slash == std::string_view::npos ? std::string_view() : name.substr(slash);
    }
    auto path = base::url::PathUnescape(name);
    t.path = path ? *path : std::string(name);
    bool memory = false;
    for (std::string_view rest = t.options; !rest.empty();) {
      size_t amp = rest.find('&');
      memory = memory || rest.substr(0, amp) == "mode=memory";
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    if (memory || t.path == ":memory:") t.path.clear();
    return t;
  }
  size_t q = openString.find('?');
  t.filename = std::string(openString.substr(0, q));
  if (q != std::string_view::npos) t.options = std::string(openString.substr(q + 1));
  if (t.filename != ":memory:") t.path = t.filename;
  return t;
}

DB::Lease::~Lease() {
  if (!owned) return;
  auto it = std::find_if(tHeld.begin(), tHeld.end(), [&](const auto& p) { return p.first == db; });
  if (it != tHeld.end()) tHeld.erase(it);
  db->Give(conn);
}

base::Error DB::ClosedError() { return base::Error("database is closed"); }

base::Result<std::shared_ptr<DB>> DB::Open(std::string_view openString, OpenOptions options) {
  std::shared_ptr<DB> db(new DB());
  db->target_ = ParseOpenString(openString);
  db->poolSize_ = std::max(1, options.poolSize);
  int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX;
  if (options.create) flags |= SQLite::OPEN_CREATE;
  if (db->target_.uri) {
    flags |= SQLITE_OPEN_URI;
  } else {
    // A plain file name: its options are read here, as SQLite reads a URI's.
    std::string_view rest = db->target_.options;
    while (!rest.empty()) {
      size_t amp = rest.find('&');
      std::string_view opt = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (opt == "cache=shared") flags |= SQLite::OPEN_SHAREDCACHE;
      if (opt == "cache=private") flags |= SQLITE_OPEN_PRIVATECACHE;
      if (opt == "mode=ro") flags = (flags & ~(SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)) | SQLite::OPEN_READONLY;
    }
  }
  int busyMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(options.busyTimeout).count());
  // Before SQLite sees the file: a reader that opened it while it was wider would keep reading.
  // A file this user may not change (another user's, shipped read-only) is opened as it is.
  if (!db->target_.path.empty()) {
    const bool create = (flags & SQLite::OPEN_CREATE) != 0;
    for (std::string_view journal : {"", "-wal", "-shm", "-journal"}) {
      auto st = base::KeepPrivate(db->target_.path + std::string(journal), create && journal.empty());
      if (!st) base::LogWarn("could not make %s private: %v", db->target_.path + std::string(journal), st.error());
    }
  }
  try {
    for (int i = 0; i < db->poolSize_; ++i) {
      auto conn = std::make_unique<SQLite::Database>(db->target_.filename, flags, busyMs);
      // Opening is lazy in SQLite: a file that is not a database fails only at its first read.
      SQLite::Statement check(*conn, "SELECT count(*) FROM sqlite_master");
      check.executeStep();
      db->idle_.push_back(conn.get());
      db->all_.push_back(std::move(conn));
    }
  } catch (const std::exception& e) {
    return base::Fail(ErrorFrom(e, base::Sprintf("opening database %s", db->target_.filename)));
  }
  return db;
}

DB::~DB() { Close(); }

DB::Lease DB::Borrow() {
  Lease lease;
  lease.db = this;
  for (const auto& [d, conn] : tHeld) {
    if (d == this) {
      lease.conn = conn;
      return lease;
    }
  }
  std::unique_lock lock(mu_);
  returned_.wait(lock, [&] { return closed_ || !idle_.empty(); });
  if (closed_) return lease;
  lease.conn = idle_.back();
  idle_.pop_back();
  lease.owned = true;
  tHeld.emplace_back(this, lease.conn);
  return lease;
}

void DB::Give(SQLite::Database* conn) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(conn);
  }
  returned_.notify_all();
}

void DB::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  returned_.notify_all();
  // Connections still lent out are closed once they come back.
  returned_.wait(lock, [&] { return idle_.size() == all_.size(); });
  idle_.clear();
  all_.clear();
}

base::Status DB::Exec(std::string_view sql) {
  return Run([&](SQLite::Database& conn) { conn.exec(std::string(sql)); });
}

base::Status DB::Transaction(const std::function<base::Status(Tx&)>& fn) {
  for (const auto& [d, tx] : tOpenTx) {
    if (d == this) return fn(*tx);
  }
  std::vector<std::function<void()>> hooks;
  {
    Lease lease = Borrow();
    if (!lease.conn) return base::Fail(ClosedError());
    SQLite::Database& conn = *lease.conn;
    try {
      conn.exec("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
      return base::Fail(ErrorFrom(e, "begin transaction"));
    }
    Tx tx(&conn);
    tOpenTx.emplace_back(this, &tx);
    struct PopTx {
      ~PopTx() { tOpenTx.pop_back(); }
    };
    base::Status st;
    try {
      PopTx pop;
      st = fn(tx);
    } catch (const SQLite::Exception& e) {
      RollbackQuietly(conn);
      return base::Fail(ErrorFrom(e));
    } catch (...) {
      RollbackQuietly(conn);
      throw;
    }
    if (!st) {
      RollbackQuietly(conn);
      return st;
    }
    try {
      conn.exec("COMMIT");
    } catch (const std::exception& e) {
      RollbackQuietly(conn);
      return base::Fail(ErrorFrom(e, "commit"));
    }
    hooks = std::move(tx.hooks_);
  }
  // The connection is back in the pool, so hooks may use the database themselves.
  for (auto& hook : hooks) hook();
  return {};
}

namespace {

// The file an open string names, or empty for a memory database.
std::string FileOf(const OpenTarget& target) {
  std::string_view name = target.filename;
  if (target.uri) {
    name.remove_prefix(std::min<size_t>(5, name.size()));  // "file:"
    name = name.substr(0, name.find('?'));
    if (name.starts_with("//")) {
      size_t slash = name.find('/', 2);
      name = slash == std::string_view::npos ? std::string_view() : name.substr(slash);
    }
  }
  if (name == ":memory:") return {};
  return std::string(name);
}

// SQLite takes a file shorter than its header for an empty database and writes a new one over
// it: a file with bytes in it is a database only when it starts with the header.
base::Status HasHeader(const std::string& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};  // missing: made fresh
  char head[16] = {};
  in.read(head, sizeof head);
  const std::streamsize got = in.gcount();
  if (got == 0) return {};  // empty: what SQLite makes
  in.seekg(0, std::ios::end);
  const auto size = static_cast<long long>(in.tellg());
  if (got == sizeof head && std::string_view(head, sizeof head) == std::string_view("SQLite format 3\0", 16) && size >= 100) {
    return {};
  }
  return base::Fail(base::Error::WithPayload(base::Sprintf("opening database %s: file is not a database", file),
                                             SqliteError{SQLITE_NOTADB, SQLITE_NOTADB}));
}

}  // namespace

base::Result<std::shared_ptr<DB>> OpenChecked(std::string_view openString, OpenOptions options) {
  if (auto st = HasHeader(FileOf(ParseOpenString(openString))); !st) return base::Fail(st.error());
  auto db = DB::Open(openString, options);
  if (!db) return db;
  auto check = (*db)->Run([](SQLite::Database& c) -> base::Status {
    SQLite::Statement q(c, "PRAGMA quick_check");
    // Each problem is a row, some of several lines ("*** in database main ***" and the page):
    // the error is one line, the first problem and how many more there are.
    std::string first;
    int more = 0;
    while (q.executeStep()) {
      std::string text = q.getColumn(0).getString();
      if (text == "ok") continue;
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.empty() || line.starts_with("*** in database")) continue;
        if (first.empty()) {
          first = line;
        } else {
          ++more;
        }
      }
      if (first.empty()) first = "damaged";
    }
    if (first.empty()) return {};
    if (more > 0) first += base::Sprintf(" (and %d more)", more);
    return base::Fail(base::Error::WithPayload("quick_check: " + first, SqliteError{SQLITE_CORRUPT, SQLITE_CORRUPT}));
  });
  if (!check) {
    (*db)->Close();
    return base::Fail(check.error());
  }
  return db;
}

bool IsCorrupt(const base::Error& err) {
  int code = SqliteCode(err);
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

base::Result<std::string> MoveCorruptAside(const std::string& path, const base::Error& why) {
  auto moved = base::MoveAside(path, {"-wal", "-shm"});
  if (!moved) {
    base::LogCritical("Could not move corrupt database file %s aside: %v", path, moved.error());
    return base::Fail(moved.error());
  }
  for (const std::string& stuck : moved->stuck) base::LogCritical("Could not move corrupt database file %s aside", stuck);
  base::LogCritical("The database %s is corrupt (%v); moved it to %s and starting with a fresh one", path, why,
                    moved->target);
  return moved->target;
}

namespace {

// A store made from the schema alone lacks the rows that arrive with the installation's copy (the
// core's device records, say): a missing or empty file starts as that copy, when there is one.
void StartFromShipped(const std::string& path, const std::string& shipped) {
  struct stat st {};
  if (shipped.empty() || (::stat(path.c_str(), &st) == 0 && st.st_size > 0)) return;
  auto data = base::ReadFile(shipped);
  if (!data || data->empty()) {
    base::LogWarn("No shipped database at %s: the database %s starts empty", shipped, path);
    return;
  }
  if (auto written = base::WriteFileAtomic(path, *data, base::kPrivateFileMode); !written) {
    base::LogError("Could not start the database %s from %s: %v", path, shipped, written.error());
    return;
  }
  base::LogInfo("Started the database %s from the installation's %s", path, shipped);
}

}  // namespace

base::Result<std::shared_ptr<DB>> OpenMended(std::string_view openString, const std::string& shipped,
                                             OpenOptions options) {
  const std::string path = ParseOpenString(openString).path;
  if (path.empty()) return OpenChecked(openString, options);
  StartFromShipped(path, shipped);
  auto db = OpenChecked(openString, options);
  if (db || !IsCorrupt(db.error())) return db;
  // A copy that cannot be kept is not replaced.
  if (!MoveCorruptAside(path, db.error())) return db;
  StartFromShipped(path, shipped);
  return OpenChecked(openString, options);
}

}  // namespace dbconfig
