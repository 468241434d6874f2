-- The core database as the first installation makes it. Text columns the core reads as text
-- are NOT NULL DEFAULT ''; flags are integers 0 or 1. Tables whose rows ship with the
-- installation start empty here apart from the one row of each single-row table.

CREATE TABLE application_settings (
  key TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL DEFAULT ''
);

CREATE TABLE application_metadata (
  key TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL DEFAULT ''
);

-- Configurations and their content.
CREATE TABLE configurations (
  id TEXT NOT NULL PRIMARY KEY,
  device_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  user_id INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 0,
  settings TEXT NOT NULL DEFAULT '',
  undeployedsettings TEXT NOT NULL DEFAULT '',
  last_deployed INTEGER NOT NULL DEFAULT 0,
  mutable INTEGER NOT NULL DEFAULT 1,
  cloud_last_updated_at TEXT NOT NULL DEFAULT '',
  is_deleted INTEGER NOT NULL DEFAULT 0,
  on_deploy_kve_command_id TEXT NOT NULL DEFAULT '0',
  config_page_modal_localization_key TEXT NOT NULL DEFAULT '',
  extra_properties TEXT NOT NULL DEFAULT '',
  sync_config INTEGER NOT NULL DEFAULT 0,
  is_pivra_auto_created INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX configurations_user_device ON configurations(user_id, device_id);

CREATE TABLE immutable_configurations (
  id INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  undeployedSettings TEXT NOT NULL DEFAULT '',
  config_page_modal_localization_key TEXT NOT NULL DEFAULT '',
  uid TEXT NOT NULL DEFAULT '',
  extra_properties TEXT NOT NULL DEFAULT ''
);

CREATE TABLE initial_configurations (
  id INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  undeployedSettings TEXT NOT NULL DEFAULT '',
  config_page_modal_localization_key TEXT NOT NULL DEFAULT '',
  added_later_and_unprocessed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE game_library_featured_configs (
  featured_game_id INTEGER NOT NULL DEFAULT 0,
  device_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  undeployed_settings TEXT NOT NULL DEFAULT ''
);

CREATE TABLE bindings (
  id INTEGER PRIMARY KEY,
  config_id TEXT NOT NULL DEFAULT '',
  trigger_data TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT '',
  macro_id TEXT NOT NULL DEFAULT '',
  kve_command_id TEXT NOT NULL DEFAULT '',
  transparent_macro_data TEXT NOT NULL DEFAULT '',
  playback_options_data TEXT NOT NULL DEFAULT '',
  os_macro_type TEXT NOT NULL DEFAULT '',
  is_passthrough INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX bindings_config ON bindings(config_id);

CREATE TABLE initial_bindings (
  id INTEGER PRIMARY KEY,
  trigger_data TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT '',
  transparent_macro_data TEXT NOT NULL DEFAULT '',
  playback_options_data TEXT NOT NULL DEFAULT '',
  initial_kve_command_id INTEGER NOT NULL DEFAULT 0,
  is_passthrough INTEGER NOT NULL DEFAULT 0,
  default_config_device_id INTEGER NOT NULL DEFAULT 0,
  add_to_new_configs INTEGER NOT NULL DEFAULT 0,
  immutable_config_id INTEGER NOT NULL DEFAULT 0,
  initial_config_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE macros (
  id TEXT NOT NULL PRIMARY KEY,
  user_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  events TEXT NOT NULL DEFAULT '',
  recording_options TEXT NOT NULL DEFAULT '',
  cloud_last_updated_at TEXT NOT NULL DEFAULT '',
  is_deleted INTEGER NOT NULL DEFAULT 0,
  is_new INTEGER NOT NULL DEFAULT 0
);

-- Stored commands: local_id is the row id, so it is assigned on insert and unique.
CREATE TABLE kve_commands (
  local_id INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL DEFAULT 0,
  command_type TEXT NOT NULL DEFAULT '',
  display_name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  params TEXT NOT NULL DEFAULT '',
  linked_application_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE initial_kve_commands (
  id INTEGER PRIMARY KEY,
  command_type TEXT NOT NULL DEFAULT '',
  display_name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  params TEXT NOT NULL DEFAULT ''
);

CREATE TABLE universal_triggers (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL DEFAULT 0,
  target_reference TEXT NOT NULL DEFAULT '',
  tied_to INTEGER NOT NULL DEFAULT 0,
  tie_reference TEXT NOT NULL DEFAULT '',
  trigger_data TEXT NOT NULL DEFAULT '',
  params TEXT NOT NULL DEFAULT ''
);

-- Devices.
CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  full_name TEXT NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 0,
  connected_product_id INTEGER NOT NULL DEFAULT 0,
  secondary_connected_product_id INTEGER NOT NULL DEFAULT 0,
  model_type_id INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  about_page_disabled INTEGER NOT NULL DEFAULT 0,
  deployment_disabled INTEGER NOT NULL DEFAULT 0,
  hide_device_card INTEGER NOT NULL DEFAULT 0,
  has_onboard_macros INTEGER NOT NULL DEFAULT 0,
  persist_changes INTEGER NOT NULL DEFAULT 0,
  settings TEXT NOT NULL DEFAULT '',
  undeployedsettings TEXT NOT NULL DEFAULT '',
  global_device_settings TEXT NOT NULL DEFAULT ''
);

CREATE TABLE physical_devices (
  product_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  full_name TEXT NOT NULL DEFAULT '',
  firmware_version TEXT NOT NULL DEFAULT '',
  fw_incompatible INTEGER NOT NULL DEFAULT 0,
  fw_update_required INTEGER NOT NULL DEFAULT 0,
  fw_update_in_progress INTEGER NOT NULL DEFAULT 0,
  fw_update_repair_required INTEGER NOT NULL DEFAULT 0,
  fw_update_excluded INTEGER NOT NULL DEFAULT 0,
  bootloader_product_id INTEGER NOT NULL DEFAULT 0,
  bootloader_mode INTEGER NOT NULL DEFAULT 0,
  cached_main_device_pid INTEGER NOT NULL DEFAULT 0,
  is_exclusive INTEGER NOT NULL DEFAULT 0,
  cached_type_id INTEGER NOT NULL DEFAULT 0,
  displayed_counterfeit_msg INTEGER NOT NULL DEFAULT 0,
  priority INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE devices_to_physical_devices (
  main_device_product_id INTEGER NOT NULL,
  physical_device_product_id INTEGER NOT NULL,
  UNIQUE (main_device_product_id, physical_device_product_id)
);

CREATE TABLE child_devices (
  id INTEGER PRIMARY KEY,
  parent_device_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  full_name TEXT NOT NULL DEFAULT '',
  is_default INTEGER NOT NULL DEFAULT 0,
  offsets TEXT NOT NULL DEFAULT '',
  is_cmf INTEGER NOT NULL DEFAULT 0
);

-- A new link is a first plug-in until the device model clears the mark.
CREATE TABLE users_devices (
  user_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  optimized_for INTEGER NOT NULL DEFAULT 0,
  first_plugin INTEGER NOT NULL DEFAULT 1,
  first_connection_time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now')),
  cloud_last_updated_at TEXT NOT NULL DEFAULT '',
  UNIQUE (user_id, device_id)
);

CREATE TABLE wireless_device_information (
  transmitter_product_id INTEGER PRIMARY KEY,
  transmitter_name TEXT NOT NULL DEFAULT '',
  receiver_product_id INTEGER NOT NULL DEFAULT 0,
  receiver_id INTEGER NOT NULL DEFAULT 0,
  receiver_name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE lighting_templates (
  id TEXT NOT NULL PRIMARY KEY,
  englishLabel TEXT NOT NULL DEFAULT '',
  localeSubkey TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  for_glim_sync INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE lighting_templates_per_device (
  template_id TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  UNIQUE (template_id, device_id)
);

CREATE TABLE layout_ids (
  device_id INTEGER NOT NULL UNIQUE,
  layout_id INTEGER NOT NULL DEFAULT 0
);

-- Sub-application actions and EQ presets.
CREATE TABLE device_bindable_actions (
  id TEXT NOT NULL PRIMARY KEY,
  sub_app_name TEXT NOT NULL DEFAULT '',
  action_name TEXT NOT NULL DEFAULT '',
  action_type TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  value NOT NULL DEFAULT '',
  metadata TEXT NOT NULL DEFAULT '',
  localization BLOB NOT NULL DEFAULT ''
);

CREATE TABLE device_game_eq_presets (
  id TEXT NOT NULL PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  alias_name TEXT NOT NULL DEFAULT '',
  eq_preset_data TEXT NOT NULL DEFAULT '',
  unsaved_eq_data TEXT,
  device_id INTEGER NOT NULL DEFAULT 0,
  preset_type INTEGER NOT NULL DEFAULT 0,
  metadata TEXT NOT NULL DEFAULT '',
  supported_mode INTEGER NOT NULL DEFAULT 0
);

-- Lighting sync, image sync and colour sequences.
CREATE TABLE glim_sync (
  enabled INTEGER NOT NULL DEFAULT 0,
  headsets_enabled INTEGER NOT NULL DEFAULT 0,
  keyboards_enabled INTEGER NOT NULL DEFAULT 0,
  mice_enabled INTEGER NOT NULL DEFAULT 0,
  monitors_enabled INTEGER NOT NULL DEFAULT 0,
  mousepads_enabled INTEGER NOT NULL DEFAULT 0,
  motherboards_enabled INTEGER NOT NULL DEFAULT 0,
  speakers_enabled INTEGER NOT NULL DEFAULT 0,
  other_rgb_enabled INTEGER NOT NULL DEFAULT 0,
  mouse_triggers_enabled INTEGER NOT NULL DEFAULT 0,
  keyboard_triggers_enabled INTEGER NOT NULL DEFAULT 0,
  inactive_mode_enabled INTEGER NOT NULL DEFAULT 0,
  effect TEXT NOT NULL DEFAULT '',
  triggered_effect TEXT NOT NULL DEFAULT '',
  idle_time_ms INTEGER NOT NULL DEFAULT 0,
  idle_effect TEXT NOT NULL DEFAULT '',
  left_handed INTEGER NOT NULL DEFAULT 0
);
INSERT INTO glim_sync DEFAULT VALUES;

CREATE TABLE image_sync (
  enabled INTEGER NOT NULL DEFAULT 0,
  gif_data TEXT NOT NULL DEFAULT ''
);
INSERT INTO image_sync DEFAULT VALUES;

CREATE TABLE color_sequences (
  sequence_id INTEGER PRIMARY KEY,
  type TEXT NOT NULL DEFAULT '',
  background_image TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL DEFAULT '',
  custom_gradient_data TEXT NOT NULL DEFAULT ''
);

-- Applications, splashes, filters, featured games and other device tables.
CREATE TABLE launchable_drevon_apps (
  id TEXT NOT NULL PRIMARY KEY,
  has_launchable_ui INTEGER NOT NULL DEFAULT 0,
  ui_params TEXT NOT NULL DEFAULT '',
  startup_params TEXT NOT NULL DEFAULT '',
  mac_supported INTEGER NOT NULL DEFAULT 0,
  mac_path TEXT NOT NULL DEFAULT '',
  launched INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE feature_splash_info (
  feature TEXT NOT NULL PRIMARY KEY,
  shown INTEGER NOT NULL DEFAULT 0,
  version TEXT NOT NULL DEFAULT ''
);

CREATE TABLE device_filters (
  id TEXT NOT NULL PRIMARY KEY,
  type INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT ''
);

CREATE TABLE game_library_featured_games (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  steam_app_id TEXT NOT NULL DEFAULT '',
  blizzard_app_id TEXT NOT NULL DEFAULT '',
  gog_galaxy_app_id TEXT NOT NULL DEFAULT '',
  origin_app_id TEXT NOT NULL DEFAULT '',
  twitch_app_id TEXT NOT NULL DEFAULT '',
  windows_game_explorer_app_id TEXT NOT NULL DEFAULT '',
  riot_app_id TEXT NOT NULL DEFAULT '',
  uplay_app_id TEXT NOT NULL DEFAULT '',
  epic_app_id TEXT NOT NULL DEFAULT ''
);

CREATE TABLE global_device_settings (
  device_id INTEGER PRIMARY KEY,
  settings TEXT NOT NULL DEFAULT '',
  schema INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE avnera_boot_devices (
  tx_product_id INTEGER NOT NULL DEFAULT 0,
  tx_pid_for_update INTEGER NOT NULL DEFAULT 0,
  tx_update_flags INTEGER NOT NULL DEFAULT 0,
  rx_product_id INTEGER NOT NULL DEFAULT 0,
  rx_pid_for_update INTEGER NOT NULL DEFAULT 0,
  rx_update_flags INTEGER NOT NULL DEFAULT 0
);

-- Cloud sync, sub-applications and loadout presets.
CREATE TABLE cloud_settings (
  user_id INTEGER NOT NULL DEFAULT 0,
  key TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL DEFAULT '',
  UNIQUE (user_id, key)
);

CREATE TABLE cloud_sync_info (
  user_id INTEGER NOT NULL DEFAULT 0,
  last_sync_at TEXT NOT NULL DEFAULT '',
  last_sync_error_msg TEXT NOT NULL DEFAULT '',
  last_sync_error_at TEXT NOT NULL DEFAULT '',
  cloud_last_updated_at TEXT NOT NULL DEFAULT '',
  full_sync INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE sub_apps (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  is_enabled INTEGER NOT NULL DEFAULT 0,
  is_mac_supported INTEGER NOT NULL DEFAULT 0,
  is_windows_supported INTEGER NOT NULL DEFAULT 0,
  auto_start INTEGER NOT NULL DEFAULT 0,
  executable_name TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE loadout_presets (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  device_id INTEGER NOT NULL DEFAULT 0,
  settings TEXT NOT NULL DEFAULT '',
  undeployed_settings TEXT NOT NULL DEFAULT ''
);

CREATE TABLE loadout_presets_games (
  preset_id TEXT NOT NULL DEFAULT '',
  game_unique_id TEXT NOT NULL DEFAULT ''
);

CREATE TABLE loadouts_presets_device_import_keys (
  device_id INTEGER PRIMARY KEY,
  settings_import_keys TEXT NOT NULL DEFAULT '[]',
  undeployed_settings_import_keys TEXT NOT NULL DEFAULT '[]'
);

-- Tokens of the signed-in user, only ever emptied by the database reset.
CREATE TABLE central_auth_tokens (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL DEFAULT 0,
  token TEXT NOT NULL DEFAULT ''
);
