-- The hub's application settings and its system settings: typed key/value rows, one row a key.
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  value TEXT,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS system_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  value TEXT,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
-- What the hub remembers about this installation (first run, platform role, identity check).
CREATE TABLE IF NOT EXISTS application_metadata (
  key TEXT NOT NULL UNIQUE,
  value TEXT
);
