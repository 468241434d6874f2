-- Profiles: one row a profile, its configs (one per target), what it is bound to (a game or a
-- custom name belongs to one profile at most) and the five shortcut slots. Times are UTC text
-- "YYYY-MM-DD HH:MM:SS.SSS"; 1970-01-01 00:00:00.000 means never.
CREATE TABLE IF NOT EXISTS loadouts (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  creation_time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),
  last_deploy_time TEXT NOT NULL DEFAULT '1970-01-01 00:00:00.000',
  last_manual_deploy_time TEXT NOT NULL DEFAULT '1970-01-01 00:00:00.000'
);
CREATE TABLE IF NOT EXISTS loadouts_configs (
  loadout_id TEXT NOT NULL,
  config_type TEXT NOT NULL,
  config_metadata TEXT NOT NULL,
  config_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS loadouts_configs_loadout ON loadouts_configs (loadout_id);
CREATE TABLE IF NOT EXISTS loadouts_bindings (
  loadout_id TEXT NOT NULL,
  binding_type TEXT NOT NULL,
  binding_value TEXT NOT NULL,
  UNIQUE (binding_type, binding_value)
);
CREATE TABLE IF NOT EXISTS loadouts_shortcut_bindings (
  shortcut_index INTEGER NOT NULL UNIQUE,
  loadout_id TEXT NOT NULL DEFAULT ''
);
INSERT OR IGNORE INTO loadouts_shortcut_bindings (shortcut_index) VALUES (1), (2), (3), (4), (5);
