// Applies embedded schema scripts one transaction at a time.
#include "shared/dbconfig/schema.h"

#include "lib/base/format.h"

namespace dbconfig {

namespace {

// Takes the raw connection, so it serves both SchemaLevel through Run and the transaction in
// ApplySchema.
int ReadLevel(SQLite::Database& conn) {
  SQLite::Statement q(conn, "PRAGMA user_version");
  q.executeStep();
  return q.getColumn(0).getInt();
}

}  // namespace

const base::Error& ErrSchemaTooNew() {
  static const base::Error err("database schema is newer than this program");
  return err;
}

base::Result<int> SchemaLevel(DB& db) {
  return db.Run([](SQLite::Database& conn) { return ReadLevel(conn); });
}

base::Result<int> ApplySchema(DB& db, std::span<const SchemaScript> scripts) {
  // Index i must hold level i + 1, so levels 1, 3 fail at i = 1 with "expected level 2, found 3"
  // before the database is touched. This is what lets the number of scripts stand for the newest
  // level.
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (scripts[i].level != static_cast<int>(i) + 1) {
      return base::Fail(base::Sprintf("schema script %s: expected level %d, found %d", scripts[i].name, i + 1,
                                      scripts[i].level));
    }
  }
  const int newest = static_cast<int>(scripts.size());
  auto tooNew = [&](int level) {
    return base::Error::WithCause(
        base::Sprintf("database schema level %d is newer than this program's %d: %s", level, newest,
                      ErrSchemaTooNew().Text()),
        ErrSchemaTooNew());
  };
  auto start = SchemaLevel(db);
  if (!start) return base::Fail(base::Error::Wrap("reading the schema level", start.error()));
  if (*start > newest) return base::Fail(tooNew(*start));
  int reached = *start;
  for (const SchemaScript& script : scripts) {
    if (script.level <= reached) continue;
    int seen = 0;
    auto st = db.Transaction([&](Tx& tx) -> base::Status {
      // Another program may have raised the level while this one waited for the lock.
      seen = ReadLevel(tx.Conn());
      if (seen > newest) return base::Fail(tooNew(seen));
      // Nothing has been written yet, so this commits an empty transaction.
      if (seen >= script.level) return {};
      tx.Conn().exec(std::string(script.sql));
      tx.Conn().exec(base::Sprintf("PRAGMA user_version = %d", script.level));
      return {};
    });
    if (!st) {
      // Returned without the script's name, since no script was at fault.
      if (st.error().Is(ErrSchemaTooNew())) return base::Fail(st.error());
      return base::Fail(base::Error::Wrap(base::Sprintf("applying schema script %s", script.name), st.error()));
    }
    // If another program moved the file to level 4 while script 2 waited, reached becomes 4 and
    // scripts 3 and 4 are skipped without a transaction.
    reached = std::max(script.level, seen);
  }
  return reached;
}

}  // namespace dbconfig
