// dbconf.yml, the hub's connection and its schema.
#include "tova/db/db.h"

#include <yaml-cpp/yaml.h>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"

namespace tova::db {

const base::Error& ErrNoRows() {
  static const base::Error err = base::Error::New("sql: no rows in result set");
  return err;
}

base::Result<std::string> GetFilename(std::string_view folder, std::string_view env) {
  std::string path = base::path::Join(folder, "dbconf.yml");
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(path);
  } catch (const std::exception& e) {
    base::Error err(base::Sprintf("reading %s: %s", path, e.what()));
    base::LogCritical("%s: %v", path, err);
    return base::Fail(err);
  }
  // The key "<env>.open" is followed element by element through the document.
  std::string key = base::Sprintf("%s.open", env);
  YAML::Node node = doc;
  size_t start = 0;
  bool found = true;
  while (found) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node.IsMap() || !node[part]) {
      found = false;
      break;
    }
    node = node[part];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!found || !node.IsScalar()) {
    base::Error err(base::Sprintf("%s has no entry %q", path, key));
    base::LogCritical("Error getting db open: %v", err);
    return base::Fail(err);
  }
  return node.as<std::string>();
}

base::Result<std::shared_ptr<dbconfig::DB>> Connect(std::string_view open) {
  std::string dsn = base::Sprintf("%s?%s", open, "cache=shared");
  dbconfig::OpenOptions options;
  options.poolSize = 1;
  return dbconfig::DB::Open(dsn, options);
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
