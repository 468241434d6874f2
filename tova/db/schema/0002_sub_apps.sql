-- The hub's sub-applications, with the row of the core service. is_mac_supported stands for
-- "runs on this platform".
CREATE TABLE IF NOT EXISTS sub_apps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  is_enabled INTEGER NOT NULL DEFAULT 0,
  is_mac_supported INTEGER NOT NULL DEFAULT 0,
  is_windows_supported INTEGER NOT NULL DEFAULT 0,
  toggle_via_settings INTEGER NOT NULL DEFAULT 0,
  auto_start INTEGER NOT NULL DEFAULT 0,
  executable_name TEXT NOT NULL DEFAULT '',
  is_browserview_supported INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME,
  updated_at DATETIME
);
INSERT OR IGNORE INTO sub_apps (name, is_enabled, is_mac_supported, is_windows_supported, toggle_via_settings,
                                auto_start, executable_name, is_browserview_supported, created_at, updated_at)
VALUES ('drevon', 1, 1, 1, 0, 1, 'orvane', 0, DATETIME('now'), DATETIME('now'));
