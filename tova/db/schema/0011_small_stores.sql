-- Which content the user has seen (the welcome dialog, each release's what's-new dialog), with
-- the RFC 3339 local time it was last marked.
CREATE TABLE IF NOT EXISTS content_view_history (
  name TEXT NOT NULL UNIQUE,
  last_seen_timestamp TEXT NOT NULL DEFAULT ''
);
-- The client applications' own key/value pairs, one row a pair.
CREATE TABLE IF NOT EXISTS app_keystore (
  app TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT '',
  UNIQUE (app, key)
);
-- Alerts the client may snooze; the rows are the installation's content (none ship).
CREATE TABLE IF NOT EXISTS snoozable_alerts (
  key TEXT NOT NULL UNIQUE,
  default_snooze INTEGER NOT NULL DEFAULT 0,
  snoozed_at TEXT,
  snoozed_for INTEGER
);
-- The hub's keyboard shortcuts 0 to 73: the combination the user chose (JSON text, empty when
-- none was assigned) and the one a reset restores (the suite ships no default combinations).
CREATE TABLE IF NOT EXISTS keyboard_shortcuts (
  id INTEGER NOT NULL UNIQUE,
  trigger_data TEXT NOT NULL DEFAULT '',
  default_trigger TEXT NOT NULL DEFAULT ''
);
WITH RECURSIVE ids(id) AS (SELECT 0 UNION ALL SELECT id + 1 FROM ids WHERE id < 73)
INSERT OR IGNORE INTO keyboard_shortcuts (id, trigger_data, default_trigger) SELECT id, '', '' FROM ids;
