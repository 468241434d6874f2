-- The game library: one row per library entry, kept across scans (a game no longer found is
-- marked uninstalled), and the app-package families known to be games or not. Times are
-- DATETIME text; the list columns hold JSON arrays of strings.
CREATE TABLE IF NOT EXISTS library_scan (
  id TEXT NOT NULL PRIMARY KEY,
  unique_identifier TEXT NOT NULL UNIQUE,
  first_seen_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_seen_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  name TEXT NOT NULL DEFAULT '',
  directory TEXT NOT NULL DEFAULT '',
  exe_path TEXT NOT NULL DEFAULT '',
  launcher_executables TEXT NOT NULL DEFAULT '[]',
  image_path TEXT NOT NULL DEFAULT '',
  featured_game_id INTEGER NOT NULL DEFAULT 0,
  scanner_id INTEGER NOT NULL DEFAULT 0,
  uninstalled BOOLEAN NOT NULL DEFAULT 0,
  tags TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS appx_scan (
  package_family TEXT NOT NULL PRIMARY KEY,
  is_game BOOLEAN NOT NULL DEFAULT 0
);
