-- The user service's tables: user rows, one token per user, application access and per-user
-- settings. Times are DATETIME text; the token values and non-empty settings are sealed.
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  username TEXT NOT NULL DEFAULT '',
  discriminator TEXT NOT NULL DEFAULT '',
  is_username_changed BOOLEAN NOT NULL DEFAULT 0,
  avatar_small_url TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  is_current BOOLEAN NOT NULL DEFAULT 0,
  verified_at DATETIME,
  created_at DATETIME,
  updated_at DATETIME,
  login_skipped_at DATETIME
);
CREATE TABLE IF NOT EXISTS user_tokens (
  user_id INTEGER NOT NULL UNIQUE,
  access_token TEXT NOT NULL DEFAULT '',
  refresh_token TEXT NOT NULL DEFAULT '',
  expires_in INTEGER NOT NULL DEFAULT 0,
  expires_at DATETIME,
  created_at DATETIME,
  updated_at DATETIME
);
CREATE TABLE IF NOT EXISTS user_application_access (
  user_id INTEGER NOT NULL,
  application TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS user_application_access_user ON user_application_access (user_id);
CREATE TABLE IF NOT EXISTS user_settings (
  user_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT '',
  UNIQUE (user_id, key)
);
