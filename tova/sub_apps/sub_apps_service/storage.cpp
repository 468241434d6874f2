// Statements over the `sub_apps` table.
#include "tova/sub_apps/sub_apps_service/storage.h"

#include "lib/base/log.h"

namespace tova::sub_apps {
namespace {

constexpr const char* kColumns =
    "id, name, is_enabled, is_mac_supported, is_windows_supported, toggle_via_settings, auto_start, "
    "executable_name, is_browserview_supported, created_at, updated_at";

std::string Text(SQLite::Statement& q, int col) { return q.getColumn(col).isNull() ? "" : q.getColumn(col).getString(); }
bool Flag(SQLite::Statement& q, int col) { return !q.getColumn(col).isNull() && q.getColumn(col).getInt64() != 0; }

SubApp RowOf(SQLite::Statement& q) {
  SubApp s;
  s.ID = Text(q, 0);
  s.Name = Text(q, 1);
  s.IsEnabled = Flag(q, 2);
  s.IsMacSupported = Flag(q, 3);
  s.IsWindowsSupported = Flag(q, 4);
  s.ToggleViaSettings = Flag(q, 5);
  s.ShouldAutoStart = Flag(q, 6);
  s.ExecutableName = Text(q, 7);
  s.IsBrowserViewSupported = Flag(q, 8);
  s.CreatedAt = Text(q, 9);
  s.UpdatedAt = Text(q, 10);
  return s;
}

}  // namespace

const base::Error& ErrNoRows() {
  static const base::Error err("sql: no rows in result set");
  return err;
}

bool subAppsDbStorage::isSubAppEnabled(const std::string& name) {
  auto enabled = db_->Run([&](SQLite::Database& c) -> base::Result<bool> {
    SQLite::Statement q(c, "SELECT is_enabled FROM sub_apps WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep()) return false;
    return Flag(q, 0);
  });
  if (!enabled) {
    base::LogWarn("There was an error trying to find if a sub app is enabled: %v", enabled.error());
    return false;
  }
  return *enabled;
}

bool subAppsDbStorage::doesSubAppExist(const std::string& name) {
  auto count = db_->Run([&](SQLite::Database& c) -> base::Result<std::int64_t> {
    SQLite::Statement q(c, "SELECT COUNT(*) FROM sub_apps WHERE name = ?");
    q.bind(1, name);
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
  return count && *count > 0;
}

base::Status subAppsDbStorage::setSubAppEnabled(const std::string& name) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement update(c, "UPDATE sub_apps SET is_enabled = 1, updated_at = DATETIME('now') WHERE name = ?");
    update.bind(1, name);
    if (update.exec() > 0) return;
    SQLite::Statement insert(
        c, "INSERT INTO sub_apps (name, is_enabled, created_at, updated_at) VALUES (?, 1, DATETIME('now'), DATETIME('now'))");
    insert.bind(1, name);
    insert.exec();
  });
}

base::Status subAppsDbStorage::setSubAppDisabled(const std::string& name) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement update(c, "UPDATE sub_apps SET is_enabled = 0, updated_at = DATETIME('now') WHERE name = ?");
    update.bind(1, name);
    update.exec();
  });
}

base::Result<std::vector<SubApp>> subAppsDbStorage::getAllSubApps() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, std::string("SELECT ") + kColumns + " FROM sub_apps");
    std::vector<SubApp> out;
    while (q.executeStep()) out.push_back(RowOf(q));
    return out;
  });
}

base::Result<SubApp> subAppsDbStorage::getSubApp(const std::string& name) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<SubApp> {
    SQLite::Statement q(c, std::string("SELECT ") + kColumns + " FROM sub_apps WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep()) return base::Fail(ErrNoRows());
    return RowOf(q);
  });
}

base::Result<SubApp> subAppsDbStorage::createSubApp(const SubApplicationConfiguration& config) {
  auto inserted = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO sub_apps (name, is_enabled, created_at, updated_at, is_mac_supported, "
                        "is_windows_supported, executable_name, toggle_via_settings, auto_start) "
                        "VALUES (?, ?, DATETIME('now'), DATETIME('now'), ?, ?, ?, ?, ?)");
    q.bind(1, config.SubAppName);
    q.bind(2, config.IsEnabled ? 1 : 0);
    q.bind(3, config.IsMacSupported ? 1 : 0);
    q.bind(4, config.IsWindowsSupported ? 1 : 0);
    q.bind(5, config.ExecutableName);
    q.bind(6, config.ToggleViaSettings ? 1 : 0);
    q.bind(7, config.AutoStart ? 1 : 0);
    q.exec();
  });
  if (!inserted) return base::Fail(inserted.error());
  return getSubApp(config.SubAppName);
}

base::Result<std::vector<std::string>> subAppsDbStorage::getAllSubAppNames() {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT name FROM sub_apps");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(Text(q, 0));
    return out;
  });
}

}  // namespace tova::sub_apps
