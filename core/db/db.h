// The core's database: one SQLite file per process, opened from dbconf.yml in the database
// folder, brought to the schema of the scripts in schema/, and the query functions every table
// operation of the core is written on.
//
// The query functions are process-wide, like the database they reach. Before Init has finished
// they return ErrNotInitialized without touching anything. Each call takes a connection from
// the pool for its whole run (one connection, three in the "test" environment), so with one
// connection every statement of the process runs in turn. Inside a dbconfig::DB::Transaction
// of the same task they use the transaction's connection, so they can be grouped atomically.
//
// Row transforms run while the connection is held and must not call the query functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core/config/config.h"
#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/dbconfig/dbconf.h"
#include "shared/dbconfig/params.h"
#include "shared/dbconfig/schema.h"
#include "shared/dbconfig/table_interactors/key_value_table.h"

namespace core::db {

// Statement arguments (shared/dbconfig/params.h).
using dbconfig::Args;
using dbconfig::Params;
using dbconfig::ToValue;
using dbconfig::Value;

// A row transform: scans the current row into a new record.
template <class T>
using Transform = std::function<base::Result<T>(SQLite::Statement& row)>;

// "Attempted to execute DB function when DB package not yet initialized".
const base::Error& ErrNotInitialized();
// The no-rows error of QueryRow and QueryRowTransform: "sql: no rows in result set".
const base::Error& ErrNoRows();
// "Device not found in DB", returned by the device look-ups.
const base::Error& ErrDeviceNotFound();

// An interactor of one of the core's two key/value tables, "application_settings" and
// "application_metadata" (no other name is accepted); fails before Init.
base::Result<std::shared_ptr<dbconfig::table_interactors::KeyValueTableInteractor>> NewKeyValueTable(std::string_view table);

// The core's schema scripts, oldest first.
const std::vector<dbconfig::SchemaScript>& CoreSchema();

// The open string of dbconf.yml resolved (shared/dbconfig/dbconf.h).
using dbconfig::OpenString;
using dbconfig::ResolveOpenString;

// Once per process (later calls do nothing and succeed): reads dbconf.yml in DatabasePath(),
// opens the pool (3 connections in "test", else 1), moves a corrupt file aside and starts
// afresh, switches to the write-ahead journal, applies the schema, marks the query functions
// initialized and deletes the transient commands no binding or command trigger refers to.
// Failures are logged here in the start-up's words and returned; start-up ends on them and
// nothing is moved.
base::Status Init(const core::config::ConfigI& config);
// The open handle; null before Init. For transactions and the database reset.
std::shared_ptr<dbconfig::DB> Handle();
// Closes the database and returns to the state before Init (tests only).
void ResetForTesting();

// Runs `fn` in one transaction on the database (dbconfig::DB::Transaction): the query functions
// called inside it share its connection; a failure rolls everything back and drops the
// after-commit hooks. Fails with ErrNotInitialized before Init. Never call the hub inside.
base::Status Transaction(const std::function<base::Status(dbconfig::Tx&)>& fn);

// Runs the statement in a transaction and returns the new row's id. A failure rolls back and
// returns 0 with the failure.
base::Result<int64_t> Insert(std::string_view sql, const Args& args);
// `sql` is "insert into t(cols) values (?s)": the function adds a fresh UUID as column `id`
// and returns it. A statement without two "(" is refused.
base::Result<std::string> InsertUID(std::string_view sql, const Args& args);
// The statement InsertUID runs: split at the first two "(", "(id," and "(?," put in.
base::Result<std::string> InsertUIDStatement(std::string_view sql);

base::Status ExecuteQuery(std::string_view sql, const Args& args);
inline base::Status UpdateQuery(std::string_view sql, const Args& args) { return ExecuteQuery(sql, args); }
inline base::Status DeleteQuery(std::string_view sql, const Args& args) { return ExecuteQuery(sql, args); }

// Destinations of QueryRow, filled from the first row's columns in order.
using dbconfig::Destination;
base::Status QueryRow(std::string_view sql, const Args& args, std::vector<Destination> into);

// Test seam over the query functions: `observer` is called with the statement text by every
// query function once its statement has run and its connection is given back (inside a
// caller's Run or Transaction the connection stays lent), on the calling task. Tests count
// reads through it and park a task between a read and what follows. Null removes it.
void SetQueryObserverForTesting(std::function<void(std::string_view sql)> observer);

namespace detail {
bool Initialized();
using dbconfig::Bind;
void Observe(std::string_view sql);
}  // namespace detail

// One record per row, in database order; the first failing transform ends the walk and is
// returned with the records gathered so far. No rows is an empty list.
template <class T>
base::Result<std::vector<T>> QueryRows(std::string_view sql, const Args& args, const Transform<T>& transform) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  std::vector<T> out;
  base::Status st = Handle()->Run([&](SQLite::Database& c) -> base::Status {
    SQLite::Statement q(c, std::string(sql));
    detail::Bind(q, args);
    while (q.executeStep()) {
      auto rec = transform(q);
      if (!rec) return base::Fail(rec.error());
      out.push_back(std::move(*rec));
    }
    return {};
  });
  detail::Observe(sql);
  if (!st) return base::Fail(st.error());
  return out;
}

// The record of the first row; ErrNoRows without one.
template <class T>
base::Result<T> QueryRowTransform(std::string_view sql, const Args& args, const Transform<T>& transform) {
  if (!detail::Initialized()) return base::Fail(ErrNotInitialized());
  base::Result<T> out = Handle()->Run([&](SQLite::Database& c) -> base::Result<T> {
    SQLite::Statement q(c, std::string(sql));
    detail::Bind(q, args);
    if (!q.executeStep()) return base::Fail(ErrNoRows());
    return transform(q);
  });
  detail::Observe(sql);
  return out;
}

base::Result<int64_t> TransformToInt(SQLite::Statement& row);
base::Result<std::string> TransformToString(SQLite::Statement& row);

}  // namespace core::db
