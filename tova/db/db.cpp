// dbconf.yml, the hub's connection and its schema.
#include "tova/db/db.h"

#include <sys/stat.h>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/dbconfig/dbconf.h"

namespace tova::db {

const base::Error& ErrNoRows() { return dbconfig::ErrNoRows(); }

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The open string with its file name taken against `folder` (see GetFilename).
std::string InFolder(std::string_view raw, std::string_view folder) {
  dbconfig::OpenString open = dbconfig::ResolveOpenString(raw, folder, /*expandEnv=*/false);
  const bool named = base::path::IsAbs(dbconfig::ResolveOpenString(raw, "", false).path);
  if (!named || Exists(open.path)) return open.open;
  const std::string own = base::path::Join(folder, base::path::Base(open.path));
  if (own == open.path || (Exists(base::path::Dir(open.path)) && !Exists(own))) return open.open;
  base::LogInfo("The database %s is gone; opening this data folder's %s", open.path, own);
  const size_t at = open.open.rfind(open.path);
  if (at == std::string::npos) return open.open;  // a URI whose path is escaped: left as it is
  return open.open.substr(0, at) + own + open.open.substr(at + open.path.size());
}

}  // namespace

base::Result<std::string> GetFilename(std::string_view folder, std::string_view env) {
  auto open = dbconfig::ReadOpenString(folder, env);
  if (open) return InFolder(*open, folder);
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
