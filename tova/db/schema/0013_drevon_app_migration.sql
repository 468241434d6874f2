-- The former product's per-application configurations, left by the installation for the hub to
-- turn into game profiles once; the hub empties both tables after a complete run. Columns take
-- what the installation writes (a NULL reads as empty text or 0).
CREATE TABLE IF NOT EXISTS migrate_applications (
  id INTEGER,
  name TEXT,
  path TEXT,
  image TEXT,
  library_path TEXT,
  library_game_unique_id TEXT,
  storefront_id INTEGER
);
CREATE TABLE IF NOT EXISTS migrate_apps_configs (
  app_id INTEGER,
  config_id TEXT,
  device_id INTEGER,
  software_id TEXT
);
