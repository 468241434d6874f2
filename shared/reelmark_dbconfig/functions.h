// The clip database's query functions, run on the pool of connector.h.
//
// Before Init has run every function fails with ErrNotInitialized ("Attempted to execute DB
// function when DB package not yet initialized") and touches nothing. Each call takes one
// pooled connection for its whole run, waiting as long as it takes for one to be free, and puts
// it back on every way out; QueryRows keeps it while it steps through the rows, so a transform
// runs with the connection held (on the same task a nested call reuses it rather than waiting).
// Statements are prepared for each call and closed after it; there is no cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/dbconfig/params.h"
#include "shared/reelmark_dbconfig/connector.h"

namespace reelmark_dbconfig::functions {

using dbconfig::Args;
using dbconfig::Params;
using dbconfig::Value;

template <class T>
using Transform = std::function<base::Result<T>(SQLite::Statement& row)>;

const base::Error& ErrNotInitialized();
// "sql: no rows in result set" (the suite's one no-rows error).
const base::Error& ErrNoRows();

// Once per process: the connector's Init with the same configuration, then the write-ahead
// journal (a refusal is ignored), then the initialised flag. Later calls return the first
// call's result.
base::Status Init(const IDBConfig& config);
bool Initialized();
// Forgets Init and closes the pool (tests only).
void ResetForTesting();

// Runs the statement in a transaction of its own and returns the last inserted row number. A
// failure rolls the transaction back and returns the failure.
base::Result<int64_t> Insert(std::string_view query, const Args& args);
base::Status ExecuteQuery(std::string_view query, const Args& args);
inline base::Status UpdateQuery(std::string_view query, const Args& args) { return ExecuteQuery(query, args); }
inline base::Status DeleteQuery(std::string_view query, const Args& args) { return ExecuteQuery(query, args); }

// Destinations of QueryRow, filled from the first row's columns in order.
using dbconfig::Destination;
base::Status QueryRow(std::string_view query, const Args& args, std::vector<Destination> into);

// One value per row in order; the first failing transform ends the walk with its error. No rows
// is an empty list.
template <class T>
base::Result<std::vector<T>> QueryRows(std::string_view query, const Args& args, const Transform<T>& transform) {
  if (!Initialized()) return base::Fail(ErrNotInitialized());
  std::vector<T> out;
  base::Status st = connector::Handle()->Run([&](SQLite::Database& c) -> base::Status {
    SQLite::Statement q(c, std::string(query));
    dbconfig::Bind(q, args);
    while (q.executeStep()) {
      auto value = transform(q);
      if (!value) return base::Fail(value.error());
      out.push_back(std::move(*value));
    }
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

// The transform of the first row; ErrNoRows without one.
template <class T>
base::Result<T> QueryRowTransform(std::string_view query, const Args& args, const Transform<T>& transform) {
  if (!Initialized()) return base::Fail(ErrNotInitialized());
  return connector::Handle()->Run([&](SQLite::Database& c) -> base::Result<T> {
    SQLite::Statement q(c, std::string(query));
    dbconfig::Bind(q, args);
    if (!q.executeStep()) return base::Fail(ErrNoRows());
    return transform(q);
  });
}

// The row's single column.
base::Result<int64_t> TransformToInt(SQLite::Statement& row);
base::Result<std::string> TransformToString(SQLite::Statement& row);

// Flags are integers in the clip database: any non-zero value is true; true is written as 1.
inline bool ConvertIntToBool(int64_t v) { return v != 0; }
inline int64_t ConvertBoolToInt(bool b) { return b ? 1 : 0; }

}  // namespace reelmark_dbconfig::functions
