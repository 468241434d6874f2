-- What the clip service keeps per game: timeline marks of registered events, automatic-clip
-- rules with each user's choice, and the handler presets and per-device templates that ship
-- with the database. Nothing read may be NULL.
CREATE TABLE IF NOT EXISTS game_integration_timeline_events (
  registered_event_id TEXT NOT NULL DEFAULT '',
  icon_id TEXT NOT NULL DEFAULT '',
  previewable INTEGER NOT NULL DEFAULT 0,
  localized_text_key TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS game_integration_timeline_events_event
  ON game_integration_timeline_events (registered_event_id);

-- One rule key per game: a posted list that repeats a key is refused whole.
CREATE TABLE IF NOT EXISTS game_integration_autoclip_rules (
  id TEXT NOT NULL UNIQUE,
  game_id TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0,
  rule_key TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  localized_label_key TEXT NOT NULL DEFAULT '',
  default_enabled INTEGER NOT NULL DEFAULT 0,
  UNIQUE (game_id, rule_key)
);

-- A second choice of a user for one rule replaces the first.
CREATE TABLE IF NOT EXISTS game_integration_autoclip_user_settings (
  user_id INTEGER NOT NULL DEFAULT 0,
  rule_id TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0,
  UNIQUE (user_id, rule_id)
);

CREATE TABLE IF NOT EXISTS game_integration_presets (
  id TEXT NOT NULL DEFAULT '',
  preset TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS game_integration_preset_bindings (
  event_id TEXT NOT NULL DEFAULT '',
  preset_id TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS game_integration_templates (
  id TEXT NOT NULL DEFAULT '',
  game_id TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  event_names TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS game_integration_templates_per_device (
  template_id TEXT NOT NULL DEFAULT '',
  product_id INTEGER NOT NULL DEFAULT 0
);

-- A deleted event takes its timeline marks along, and a deleted game its rules. Users' choices
-- stay: they match no rule afterwards.
CREATE TRIGGER IF NOT EXISTS game_integration_registered_events_delete_timeline
AFTER DELETE ON game_integration_registered_events
BEGIN
  DELETE FROM game_integration_timeline_events WHERE registered_event_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS game_integration_games_delete_rules
AFTER DELETE ON game_integration_games
BEGIN
  DELETE FROM game_integration_autoclip_rules WHERE game_id = OLD.id;
END;
