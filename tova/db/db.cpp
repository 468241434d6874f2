// dbconf.yml, the hub's connection and its schema.
#include "tova/db/db.h"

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
  // The file holds the user's (sealed) tokens: Open keeps it and its journals the user's alone.
  auto db = dbconfig::OpenChecked(dsn, options);
  if (!db && dbconfig::IsCorrupt(db.error())) {
    // Everything the hub keeps is in this file: it is left exactly as it is for the user to
    // mend or replace, and the start fails saying which file.
    return base::Fail(base::Errorf("the database %s is damaged (%v); the hub does not start on it and leaves it as it is",
                                   dbconfig::ParseOpenString(dsn).filename, db.error()));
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
