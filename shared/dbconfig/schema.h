// The schema runner: numbered SQL scripts, embedded in the program at build time, brought to
// the database above its `PRAGMA user_version`.
//
// Script N (file NNNN_name.sql) raises the level from N-1 to N. Each runs in a transaction of
// its own, begun IMMEDIATE so that two programs opening a fresh file at once take turns; the
// level is read again inside, so the second finds the work done and skips it. A failing script
// rolls back (the level stays where it was) and is returned: start-up stops. A database whose
// level is above the newest script was written by a newer program and is refused untouched.
// A new or empty file has level 0.
//
// Scripts are embedded with the CMake function kv_sql_scripts (see this folder's
// CMakeLists.txt), which generates `const std::vector<dbconfig::SchemaScript>& <ns>::<fn>()`.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"

namespace dbconfig {

struct SchemaScript {
  int level = 0;
  std::string_view name;
  std::string_view sql;
};

// The error ApplySchema returns for a database newer than its scripts (found with Is).
const base::Error& ErrSchemaTooNew();

// The database's `PRAGMA user_version`.
base::Result<int> SchemaLevel(DB& db);

// Brings the database to the newest level of `scripts`, which must be numbered 1, 2, ... in
// order. Returns the level reached.
base::Result<int> ApplySchema(DB& db, std::span<const SchemaScript> scripts);

}  // namespace dbconfig
