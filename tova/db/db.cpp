// dbconf.yml, the hub's connection and its schema.
#include "tova/db/db.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/dbconfig/dbconf.h"

namespace tova::db {

const base::Error& ErrNoRows() { return dbconfig::ErrNoRows(); }

base::Result<std::string> GetFilename(std::string_view folder, std::string_view env) {
  auto open = dbconfig::ReadOpenString(folder, env);
  if (open) return open;
  const auto* kind = open.error().As<dbconfig::DbconfFailure>();
  if (kind && *kind == dbconfig::DbconfFailure::kNoOpen) {
    base::LogCritical("Error getting db open: %v", open.error());
    return open;
  }
  std::string path = dbconfig::DbconfPath(folder);
  base::Error err(base::Sprintf("reading %s: %s", path, open.error().Text()));
  base::LogCritical("%s: %v", path, err);
  return base::Fail(err);
}

base::Result<std::shared_ptr<dbconfig::DB>> Connect(std::string_view open) {
  std::string dsn = base::Sprintf("%s?%s", open, "cache=shared");
  dbconfig::OpenOptions options;
  options.poolSize = 1;
  auto db = dbconfig::OpenChecked(dsn, options);
  auto target = dbconfig::ParseOpenString(dsn);
  if (!db && dbconfig::IsCorrupt(db.error())) {
    // Everything the hub keeps is in this file: it is left exactly as it is for the user to
    // mend or replace, and the start fails saying which file.
    return base::Fail(base::Errorf("the database %s is damaged (%v); the hub does not start on it and leaves it as it is",
                                   target.filename, db.error()));
  }
  // The file holds the user's (sealed) tokens: readable and writable by the user only. SQLite
  // gives its journal and WAL files the same mode.
  if (db && !target.uri && !target.filename.empty() && target.filename != ":memory:") {
    if (::chmod(target.filename.c_str(), 0600) != 0 && errno != ENOENT)
      base::LogWarn("could not make %s private: %s", target.filename, std::string(std::strerror(errno)));
  }
  return db;
}

base::Result<std::shared_ptr<dbconfig::DB>> Open(std::string_view folder, std::string_view env) {
  auto open = GetFilename(folder, env);
  if (!open) return base::Fail(open.error());
  auto db = Connect(*open);
  if (!db) return base::Fail(db.error());
  auto level = dbconfig::ApplySchema(**db, HubSchema());
  if (!level) return base::Fail(level.error());
  return db;
}

}  // namespace tova::db
