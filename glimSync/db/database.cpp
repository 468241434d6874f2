// Opening the lighting database, its parameter limit and the statement cache.
#include "glimSync/db/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/base/format.h"
#include "shared/dbconfig/schema.h"

namespace glimSync::db {

// The shipped schema, embedded from glimSync/db/schema at build time.
const std::vector<dbconfig::SchemaScript>& Scripts();

base::Result<std::shared_ptr<Database>> Database::Connect(const std::string& path, int variableLimit) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Sprintf("opening database %s: making folder %s: %s", path, folder.string(), std::strerror(errno)));
  }
  // A damaged store would light nothing for good: it is kept beside a fresh one, which the schema
  // below fills with the installation's rows. One that cannot be kept is not replaced.
  auto opened = dbconfig::OpenMended(path, "", dbconfig::OpenOptions{.poolSize = 1});
  if (!opened) return base::Fail(opened.error());
  std::shared_ptr<Database> db(new Database());
  db->db_ = *opened;
  auto limit = db->db_->Run([&](SQLite::Database& conn) {
    sqlite3_limit(conn.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, variableLimit);
    return sqlite3_limit(conn.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  });
  if (!limit) return base::Fail(limit.error());
  db->limit_.store(*limit);
  if (auto level = dbconfig::ApplySchema(*db->db_, Scripts()); !level) {
    db->Close();
    return base::Fail(base::Error::Wrap(base::Sprintf("opening database %s", path), level.error()));
  }
  return db;
}

Database::~Database() { Close(); }

void Database::Close() {
  if (!db_) return;
  // Cached statements go while the connection is held: none may outlive it.
  (void)db_->Run([&](SQLite::Database&) {
    std::lock_guard lock(cacheMu_);
    closed_ = true;
    cache_.clear();
  });
  db_->Close();
}

Database::Stmt::Stmt(Database& db, SQLite::Database& conn, const std::string& sql) : db_(db), sql_(sql) {
  {
    std::lock_guard lock(db_.cacheMu_);
    if (db_.closed_) throw SQLite::Exception("database is closed", SQLITE_MISUSE);
    auto it = db_.cache_.find(sql_);
    if (it != db_.cache_.end() && it->second) stmt_ = std::move(it->second);
  }
  if (!stmt_) stmt_ = std::make_unique<SQLite::Statement>(conn, sql_);
}

Database::Stmt::~Stmt() {
  stmt_->tryReset();
  try {
    stmt_->clearBindings();
  } catch (const std::exception&) {
    return;  // dropped: a fresh one is prepared next time
  }
  std::lock_guard lock(db_.cacheMu_);
  if (db_.closed_) return;
  auto& slot = db_.cache_[sql_];
  if (!slot) slot = std::move(stmt_);
}

std::string Marks(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

bool ColBool(SQLite::Statement& q, int i) { return q.getColumn(i).getInt64() != 0; }

}  // namespace glimSync::db
