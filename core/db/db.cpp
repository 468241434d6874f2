// Opening the core database and the query functions.
#include "core/db/db.h"

#include <atomic>
#include <mutex>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/dbconfig/dbconf.h"

namespace core::db {

namespace {

std::mutex gInitMu;  // serialises Init and ResetForTesting; taken before gDBMu
std::mutex gDBMu;    // guards gDB
std::shared_ptr<dbconfig::DB> gDB;
std::atomic<bool> gInitialized{false};
std::mutex gObserverMu;  // guards gObserver; never held while it runs
std::shared_ptr<const std::function<void(std::string_view)>> gObserver;

}  // namespace

const base::Error& ErrNotInitialized() {
  static const base::Error e = base::Error::New("Attempted to execute DB function when DB package not yet initialized");
  return e;
}
const base::Error& ErrNoRows() { return dbconfig::ErrNoRows(); }
const base::Error& ErrDeviceNotFound() {
  static const base::Error e = base::Error::New("Device not found in DB");
  return e;
}

base::Status Init(const core::config::ConfigI& config) {
  std::lock_guard lock(gInitMu);
  if (gInitialized.load()) return {};
  std::string folder = config.DatabasePath();
  auto raw = dbconfig::ReadOpenStringLogged(folder, config.DBEnvironment());
  if (!raw) return base::Fail(raw.error());
  OpenString open = ResolveOpenString(*raw, folder);
  int poolSize = config.DBEnvironment() == "test" ? 3 : 1;

  dbconfig::OpenOptions options;
  options.poolSize = poolSize;
  // The installation's device records, featured content and the other rows the core only reads
  // arrive with the database the installation ships, the file of the same name in its "db"
  // folder: a missing, empty or corrupt file starts again from it.
  const std::string shipped = config.InstallDirPath().empty() || open.path.empty()
                                  ? std::string()
                                  : base::path::Join(config.InstallDirPath(), "db", base::path::Base(open.path));
  auto db = dbconfig::OpenMended(open.open, shipped, options);
  if (!db) {
    base::LogError("Can not establish db connection: %v", db.error());
    return base::Fail(db.error());
  }
  // The write-ahead journal persists in the file; a refusal (a read-only medium) changes nothing
  // else, so it is not an error.
  (void)(*db)->Exec("PRAGMA journal_mode=WAL");
  auto level = dbconfig::ApplySchema(**db, CoreSchema());
  if (!level) {
    base::LogError("Can not establish db connection: %v", level.error());
    (*db)->Close();
    return base::Fail(level.error());
  }
  {
    std::lock_guard dbLock(gDBMu);
    gDB = *db;
  }
  gInitialized.store(true);

  // The schema version as the metadata reads it: major 1, minor the level the scripts reached.
  // A failure leaves the old rows; the database itself is usable.
  if (auto table = NewKeyValueTable("application_metadata"); !table) {
    base::LogError("error recording the schema version: %v", table.error());
  } else if (auto st = (*table)->SetStringValue("SCHEMA_VERSION_MAJOR", "1"); !st) {
    base::LogError("error recording the schema version: %v", st.error());
  } else if (auto minor = (*table)->SetStringValue("SCHEMA_VERSION_MINOR", std::to_string(*level)); !minor) {
    base::LogError("error recording the schema version: %v", minor.error());
  }

  // Transient commands that nothing refers to any more; the kind 0 command triggers point at
  // stored commands. A failure leaves them for the next start.
  (void)DeleteQuery(
      "delete from kve_commands where command_type in "
      "('deploy_configs','cooldown_timer','tactile_cooldown_timer','toggle_drevon_apps') and id not in "
      "(select distinct kve_command_id from bindings union select distinct target_reference from "
      "universal_triggers where type = ?)",
      Params(0));
  return {};
}

std::shared_ptr<dbconfig::DB> Handle() {
  std::lock_guard lock(gDBMu);
  return gDB;
}

base::Result<std::shared_ptr<dbconfig::table_interactors::KeyValueTableInteractor>> NewKeyValueTable(std::string_view table) {
  return dbconfig::table_interactors::KeyValueTableInteractor::New(Handle(), table,
                                                                   {"application_settings", "application_metadata"});
}

void ResetForTesting() {
  std::lock_guard lock(gInitMu);
  gInitialized.store(false);
  std::shared_ptr<dbconfig::DB> db;
  {
    std::lock_guard dbLock(gDBMu);
    db = std::move(gDB);
  }
  if (db) db->Close();
}

void SetQueryObserverForTesting(std::function<void(std::string_view sql)> observer) {
  std::lock_guard lock(gObserverMu);
  gObserver = observer ? std::make_shared<const std::function<void(std::string_view)>>(std::move(observer)) : nullptr;
}

namespace detail {

bool Initialized() { return gInitialized.load(); }

void Observe(std::string_view sql) {
  std::shared_ptr<const std::function<void(std::string_view)>> observer;
  {
    std::lock_guard lock(gObserverMu);
    observer = gObserver;
  }
  if (observer) (*observer)(sql);
}

}  // namespace detail

base::Status Transaction(const std::function<base::Status(dbconfig::Tx&)>& fn) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  return Handle()->Transaction(fn);
}

base::Result<int64_t> Insert(std::string_view sql, const Args& args) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  int64_t id = 0;
  // A transaction of the caller's task is joined; otherwise this one statement gets its own,
  // and a failure rolls it back and gives the connection back.
  base::Status st = Handle()->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Statement s(tx.Conn(), std::string(sql));
    detail::Bind(s, args);
    s.exec();
    id = tx.Conn().getLastInsertRowid();
    return {};
  });
  detail::Observe(sql);
  if (!st) return base::Fail(st.error());
  return id;
}

base::Result<std::string> InsertUIDStatement(std::string_view sql) {
  size_t first = sql.find('(');
  size_t second = first == std::string_view::npos ? first : sql.find('(', first + 1);
  if (second == std::string_view::npos) {
    return base::Fail(base::Sprintf("InsertUID needs a column list and a values list: %q", sql));
  }
  return base::Sprintf("%s(id,%s(?,%s", sql.substr(0, first), sql.substr(first + 1, second - first - 1), sql.substr(second + 1));
}

base::Result<std::string> InsertUID(std::string_view sql, const Args& args) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  auto stmt = InsertUIDStatement(sql);
  if (!stmt) return base::Fail(stmt.error());
  auto uuid = base::UUID::NewRandom();
  if (!uuid) return base::Fail(uuid.error());
  std::string id = uuid->String();
  Args all;
  all.reserve(args.size() + 1);
  all.emplace_back(id);
  all.insert(all.end(), args.begin(), args.end());
  auto inserted = Insert(*stmt, all);
  if (!inserted) return base::Fail(inserted.error());
  return id;
}

base::Status ExecuteQuery(std::string_view sql, const Args& args) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  base::Status st = Handle()->Run([&](SQLite::Database& c) {
    SQLite::Statement s(c, std::string(sql));
    detail::Bind(s, args);
    s.exec();
  });
  detail::Observe(sql);
  return st;
}

base::Status QueryRow(std::string_view sql, const Args& args, std::vector<Destination> into) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  base::Status st = Handle()->Run([&](SQLite::Database& c) -> base::Status {
    SQLite::Statement q(c, std::string(sql));
    detail::Bind(q, args);
    if (!q.executeStep()) return base::Fail(ErrNoRows());
    return dbconfig::ScanRow(q, into);
  });
  detail::Observe(sql);
  return st;
}

base::Result<int64_t> TransformToInt(SQLite::Statement& row) { return row.getColumn(0).getInt64(); }
base::Result<std::string> TransformToString(SQLite::Statement& row) { return row.getColumn(0).getString(); }

}  // namespace core::db
