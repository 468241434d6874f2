// The lighting store's connection: one SQLite connection to `database.db`, shared by every store
// component, on which every statement and transaction of the service runs in turn.
//
// Connect makes the missing `db` folder (0700), opens the file read-write (a missing file is
// made; a damaged one is moved aside as "database.db.corrupt-<time>" and a fresh one made, with
// a CRITICAL line saying so), brings it to the shipped schema (glimSync/db/schema, applied by the schema runner:
// a fresh file gets every table and the installation rows; a file written by a newer program is
// refused untouched), sets the connection's parameter limit and reads it back.
//
// Lock: the connection itself. Run and Transaction hold it for their whole call; statements
// run inside a Transaction borrow the held connection (the schema runner's handle lends it to
// the same task). Close waits for the running statement or transaction and is idempotent; a
// statement after it fails with "database is closed", never touching a freed handle.
//
// Statements are prepared once per SQL text and kept until Close (Stmt below).
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"

namespace glimSync::db {

// SQLite's default parameter limit; statements with a parameter per item are cut to it.
inline constexpr int kDefaultVariableLimit = 999;

// The database's "no rows" error (compare with Is).
using dbconfig::ErrNoRows;

class Database {
 public:
  // `variableLimit` is what the connection is set to; tests pass small values to reach batch
  // edges.
  static base::Result<std::shared_ptr<Database>> Connect(const std::string& path,
                                                         int variableLimit = kDefaultVariableLimit);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The parameter limit read back from the connection when it opened.
  int VariableLimit() const { return limit_.load(std::memory_order_relaxed); }

  // fn(SQLite::Database&) holding the connection; as dbconfig::DB::Run.
  template <class F>
  auto Run(F&& fn) {
    return db_->Run(std::forward<F>(fn));
  }
  // BEGIN IMMEDIATE ... COMMIT around fn, which may call store operations (they borrow the
  // transaction's connection); a failure or an exception rolls back.
  base::Status Transaction(const std::function<base::Status(dbconfig::Tx&)>& fn) { return db_->Transaction(fn); }

  void Close();

  dbconfig::DB& Handle() { return *db_; }

  // A statement prepared once per SQL text: taken from the cache for one use (reset and its
  // bindings cleared when given back). Used only while the connection is held. A statement
  // whose text is in use already (a nested use) is prepared afresh and dropped after.
  class Stmt {
   public:
    Stmt(Database& db, SQLite::Database& conn, const std::string& sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    SQLite::Statement* operator->() { return stmt_.get(); }
    SQLite::Statement& operator*() { return *stmt_; }

   private:
    Database& db_;
    std::string sql_;
    std::unique_ptr<SQLite::Statement> stmt_;
  };

 private:
  Database() = default;

  std::shared_ptr<dbconfig::DB> db_;
  std::atomic<int> limit_{0};
  std::mutex cacheMu_;  // guards cache_, closed_; taken only while the connection is held
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> cache_;
  bool closed_ = false;
};

// "?, ?, ..." with n marks.
std::string Marks(size_t n);
// Integer and text columns read as the record types want them.
bool ColBool(SQLite::Statement& q, int i);

}  // namespace glimSync::db
