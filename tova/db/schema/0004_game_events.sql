-- Games that announced themselves through the game-event API, their events, the handler
-- documents bound to each event (per game, or per user and device), and the maker's list of
-- known games. Reads put every column into plain fields, so nothing read may be NULL; only the
-- user-level columns of a binding are absent at game level.
CREATE TABLE IF NOT EXISTS game_integration_games (
  id TEXT NOT NULL UNIQUE,
  game_name TEXT NOT NULL UNIQUE,
  game_display_name TEXT NOT NULL DEFAULT '',
  developer TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  reserved INTEGER NOT NULL DEFAULT 0,
  user_visible INTEGER NOT NULL DEFAULT 1,
  launchable_drevon_app_id TEXT NOT NULL DEFAULT '',
  app_logo_url TEXT NOT NULL DEFAULT '',
  app_tile_url TEXT NOT NULL DEFAULT '',
  local_app_logo_path TEXT NOT NULL DEFAULT '',
  local_app_tile_path TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 0,
  deinitialize_timer_length INTEGER NOT NULL DEFAULT 15000,
  autoclip_helper_text TEXT NOT NULL DEFAULT '',
  options TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS game_integration_registered_events (
  id TEXT NOT NULL UNIQUE,
  game_id TEXT NOT NULL DEFAULT '',
  event TEXT NOT NULL DEFAULT '',
  reserved INTEGER NOT NULL DEFAULT 0,
  user_visible INTEGER NOT NULL DEFAULT 1,
  min_value INTEGER NOT NULL DEFAULT 0,
  max_value INTEGER NOT NULL DEFAULT 0,
  icon_id INTEGER NOT NULL DEFAULT 0,
  value_optional INTEGER NOT NULL DEFAULT 0,
  data_fields TEXT NOT NULL DEFAULT '[]',
  event_name_localization_key TEXT NOT NULL DEFAULT '',
  is_fancy INTEGER NOT NULL DEFAULT 0,
  UNIQUE (game_id, event)
);

CREATE TABLE IF NOT EXISTS game_integration_event_bindings (
  registered_event_id TEXT NOT NULL DEFAULT '',
  level TEXT NOT NULL DEFAULT '',
  json TEXT NOT NULL DEFAULT '',
  user_id INTEGER,
  product_id INTEGER
);
CREATE INDEX IF NOT EXISTS game_integration_event_bindings_event
  ON game_integration_event_bindings (registered_event_id, level);

CREATE TABLE IF NOT EXISTS known_game_integration_games (
  game_name TEXT NOT NULL UNIQUE,
  game_display_name TEXT NOT NULL DEFAULT '',
  website_uri TEXT NOT NULL DEFAULT '',
  developer TEXT NOT NULL DEFAULT '',
  available INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 0,
  game_id TEXT NOT NULL DEFAULT '',
  app_logo_url TEXT NOT NULL DEFAULT '',
  app_tile_url TEXT NOT NULL DEFAULT '',
  local_app_logo_path TEXT NOT NULL DEFAULT '',
  local_app_tile_path TEXT NOT NULL DEFAULT ''
);

-- A deleted game takes its events along, and a deleted event its bindings: otherwise unbound
-- events would outlive their game and come back under a known game's fixed id.
CREATE TRIGGER IF NOT EXISTS game_integration_games_delete
AFTER DELETE ON game_integration_games
BEGIN
  DELETE FROM game_integration_registered_events WHERE game_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS game_integration_registered_events_delete
AFTER DELETE ON game_integration_registered_events
BEGIN
  DELETE FROM game_integration_event_bindings WHERE registered_event_id = OLD.id;
END;
