-- The self-update's last release-check answer, one row per storage key.
CREATE TABLE IF NOT EXISTS app_update_metadata (
  key TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL DEFAULT ''
);
