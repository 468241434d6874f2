// Reads of the `sub_apps` table.
#include "core/db/sub_apps.h"

#include <SQLiteCpp/Statement.h>

#include "core/db/db.h"
#include "lib/base/log.h"

namespace core::db {

namespace {

base::Result<sub_apps::SubApp> transformToDrevonSubApp(SQLite::Statement& row) {
  sub_apps::SubApp s;
  s.ID = row.getColumn(0).getString();
  s.Name = row.getColumn(1).getString();
  s.IsEnabled = row.getColumn(2).getInt64() != 0;
  s.IsMacSupported = row.getColumn(3).getInt64() != 0;
  s.IsWindowsSupported = row.getColumn(4).getInt64() != 0;
  s.ShouldAutoStart = row.getColumn(5).getInt64() != 0;
  s.ExecutableName = row.getColumn(6).getString();
  s.CreatedAt = row.getColumn(7).getString();
  s.UpdatedAt = row.getColumn(8).getString();
  return s;
}

}  // namespace

base::Result<std::vector<sub_apps::SubApp>> GetAllSubApps() {
  return QueryRows<sub_apps::SubApp>(
      "SELECT id, name, is_enabled, is_mac_supported, is_windows_supported, auto_start, executable_name, created_at, "
      "updated_at FROM sub_apps",
      {}, transformToDrevonSubApp);
}

bool IsSubAppEnabled(std::string_view name) {
  bool enabled = false;
  auto st = QueryRow("SELECT is_enabled FROM sub_apps WHERE name = ?", Params(name), {&enabled});
  if (!st) {
    if (!st.error().Is(ErrNoRows())) {
      base::LogWarn("There was an error trying to find if an Drevon sub app is enabled: %v", st.error());
    }
    return false;
  }
  return enabled;
}

}  // namespace core::db
