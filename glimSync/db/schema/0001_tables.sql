-- The lighting store's tables. Booleans are 0 and 1; JSON documents are text.

-- Every lighting device ever seen; rows are never deleted.
CREATE TABLE device_cache (
  device_id INTEGER NOT NULL PRIMARY KEY,
  has_bitmap_coordinates INTEGER NOT NULL DEFAULT 0,
  has_linear_indexing INTEGER NOT NULL DEFAULT 0,
  device_type INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  full_name TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0,
  first_connection INTEGER NOT NULL DEFAULT 1,
  bitmap_x_min INTEGER NOT NULL DEFAULT 0,
  bitmap_x_max INTEGER NOT NULL DEFAULT 0,
  bitmap_x_size INTEGER NOT NULL DEFAULT 0,
  bitmap_y_min INTEGER NOT NULL DEFAULT 0,
  bitmap_y_max INTEGER NOT NULL DEFAULT 0,
  bitmap_y_size INTEGER NOT NULL DEFAULT 0,
  linear_min INTEGER NOT NULL DEFAULT 0,
  linear_max INTEGER NOT NULL DEFAULT 0,
  linear_size INTEGER NOT NULL DEFAULT 0
);

-- The zones of the cached devices, rewritten per device when its layout changes. Zone ids are
-- unique across devices.
CREATE TABLE zone_cache (
  device_id INTEGER NOT NULL,
  unique_id TEXT NOT NULL PRIMARY KEY,
  x INTEGER NOT NULL DEFAULT 0,
  y INTEGER NOT NULL DEFAULT 0,
  bitmap_x INTEGER NOT NULL DEFAULT 0,
  bitmap_y INTEGER NOT NULL DEFAULT 0,
  hid_code INTEGER NOT NULL DEFAULT 0,
  adjusted_x INTEGER NOT NULL DEFAULT 0,
  adjusted_y INTEGER NOT NULL DEFAULT 0,
  actuation_level INTEGER NOT NULL DEFAULT 0,
  linear_index INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX zone_cache_device ON zone_cache (device_id);
CREATE INDEX zone_cache_bitmap ON zone_cache (bitmap_x, bitmap_y);

-- Lighting configurations; deletion is a flag.
CREATE TABLE configs (
  id TEXT NOT NULL PRIMARY KEY,
  is_current INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  is_hidden_immutable INTEGER NOT NULL DEFAULT 0,
  is_last_manually_deployed INTEGER NOT NULL DEFAULT 0,
  is_per_device INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  schema INTEGER NOT NULL DEFAULT 0,
  config_json TEXT NOT NULL DEFAULT '{}'
);

-- The devices of per-device configurations (installation rows only).
CREATE TABLE config_per_device (
  config_id TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  UNIQUE (config_id, device_id)
);

-- One preview animation per configuration and application mode.
CREATE TABLE config_previews (
  config_id TEXT NOT NULL,
  mode TEXT NOT NULL,
  is_up_to_date INTEGER NOT NULL DEFAULT 0,
  frames_data_json TEXT NOT NULL DEFAULT '{}',
  UNIQUE (config_id, mode)
);

CREATE TABLE coordinate_plane_configs (
  plane_id INTEGER NOT NULL PRIMARY KEY,
  x_start INTEGER NOT NULL DEFAULT 0,
  x_end INTEGER NOT NULL DEFAULT 0,
  is_x_reversed INTEGER NOT NULL DEFAULT 0,
  y_start INTEGER NOT NULL DEFAULT 0,
  y_end INTEGER NOT NULL DEFAULT 0,
  is_y_reversed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE device_coordinate_adjustments (
  device_id INTEGER NOT NULL PRIMARY KEY,
  x_adjustment INTEGER NOT NULL DEFAULT 0,
  y_adjustment INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE device_coordinate_plane_assignments (
  device_id INTEGER NOT NULL PRIMARY KEY,
  coordinate_plane_id INTEGER NOT NULL DEFAULT 0
);

-- Animated images of the image-sync effect, read whole: exactly these five columns.
CREATE TABLE image_sync_gifs (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT '{"frames":[]}'
);

-- Built-in presets: mode "baseOrIdle" or "reactive", data a JSON list of updates.
CREATE TABLE presets (
  id TEXT NOT NULL PRIMARY KEY,
  mode TEXT NOT NULL,
  requires_bitmap_coordinates INTEGER NOT NULL DEFAULT 0,
  name_locale_key TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL DEFAULT '[]'
);

-- Presets offered to the hub's profiles, and the games they suit.
CREATE TABLE loadout_presets (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  base_data TEXT NOT NULL DEFAULT '[]',
  idle_data TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE loadout_presets_games (
  preset_id TEXT NOT NULL,
  game_unique_id TEXT NOT NULL,
  UNIQUE (preset_id, game_unique_id)
);

-- App settings: stored texts by key.
CREATE TABLE settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL DEFAULT '',
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
