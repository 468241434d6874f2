// The clip database's query functions.
#include "shared/reelmark_dbconfig/functions.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "lib/base/format.h"

namespace reelmark_dbconfig::functions {

namespace {

std::mutex gFunctionsMu;  // the functions' once-guard; guards gFunctionsResult
std::optional<base::Status> gFunctionsResult;
std::atomic<bool> gInitialized{false};

}  // namespace

const base::Error& ErrNotInitialized() {
  static const base::Error e = base::Error::New("Attempted to execute DB function when DB package not yet initialized");
  return e;
}

const base::Error& ErrNoRows() { return dbconfig::ErrNoRows(); }

base::Status Init(const IDBConfig& config) {
  std::lock_guard lock(gFunctionsMu);
  if (gFunctionsResult) return *gFunctionsResult;
  base::Status st = connector::Init(config);
  if (!st) {
    gFunctionsResult = st;
    return st;
  }
  // The journal mode persists in the file; a refusal (a read-only medium) changes nothing else.
  (void)connector::Handle()->Exec("PRAGMA journal_mode=WAL");
  gInitialized.store(true);
  gFunctionsResult = base::Status{};
  return {};
}

bool Initialized() { return gInitialized.load(); }

void ResetForTesting() {
  std::lock_guard lock(gFunctionsMu);
  gInitialized.store(false);
  gFunctionsResult.reset();
  connector::ResetForTesting();
}

base::Result<int64_t> Insert(std::string_view query, const Args& args) {
  if (!Initialized()) return base::Fail(ErrNotInitialized());
  int64_t row = 0;
  // The statement gets a transaction of its own; a failure rolls it back, so no transaction is
  // left open on the pooled connection.
  base::Status st = connector::Handle()->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Statement s(tx.Conn(), std::string(query));
    dbconfig::Bind(s, args);
    s.exec();
    row = tx.Conn().getLastInsertRowid();
    return {};
  });
  if (!st) return base::Fail(st.error());
  return row;
}

base::Status ExecuteQuery(std::string_view query, const Args& args) {
  if (!Initialized()) return base::Fail(ErrNotInitialized());
  return connector::Handle()->Run([&](SQLite::Database& c) {
    SQLite::Statement s(c, std::string(query));
    dbconfig::Bind(s, args);
    s.exec();
  });
}

base::Status QueryRow(std::string_view query, const Args& args, std::vector<Destination> into) {
  if (!Initialized()) return base::Fail(ErrNotInitialized());
  return connector::Handle()->Run([&](SQLite::Database& c) -> base::Status {
    SQLite::Statement q(c, std::string(query));
    dbconfig::Bind(q, args);
    if (!q.executeStep()) return base::Fail(ErrNoRows());
    return dbconfig::ScanRow(q, into);
  });
}

base::Result<int64_t> TransformToInt(SQLite::Statement& row) { return row.getColumn(0).getInt64(); }
base::Result<std::string> TransformToString(SQLite::Statement& row) { return row.getColumn(0).getString(); }

}  // namespace reelmark_dbconfig::functions
