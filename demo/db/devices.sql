-- The demo installation's device models, as its core database ships them: the simulated keyboard
-- (device 1), mouse (device 2) and wireless keyboard on its cable (device 3, product 0x1646,
-- unplugged until a test plugs it in), screen (device 4, product 0xB003, unplugged likewise),
-- macro pad (device 5, product 0xB004, unplugged likewise; it keeps its macros onboard), a
-- wireless headset's receiver (device 6, product 0x227c, unplugged likewise) and
-- the two microphones whose controls take the audio mixer's actions: the Vocane (device 280,
-- product 0xB006, never simulated) and the Vocane V1 (device 281, product 0xB005, unplugged
-- until a test plugs it in),
-- each connecting through one physical device under its own
-- combined product id (vendor 0x4B56 shifted left 16 bits, or-ed with the product id).
-- Their factory settings are what a new configuration of theirs holds, and so what the connector
-- deploys when they connect: the keyboard at full brightness, 1000 reports per second, the
-- Windows key unlocked; the mouse at 800 DPI with a white logo.
-- Rows are added only when missing, so a database that has them keeps their connection and
-- firmware state.
-- None has global device settings (left empty).
INSERT OR IGNORE INTO devices (id, product_id, name, full_name, type, settings, undeployedsettings)
VALUES
  (1, 1263972353, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 0,
   '{"brightness":{"level":100},"game-mode":{"windows-key-locked":0},"polling-rate":{"rate":1000}}', '{}'),
  (2, 1263972354, 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1,
   '{"dpi":{"dpi":800},"logo-color":{"b":255,"g":255,"r":255}}', '{}'),
  (3, 1263932998, 'torvik_k1', 'Torvik K1 Wireless Keyboard', 0, '{}', '{}'),
  (4, 1263972355, 'kelvara_demo_screen', 'Kelvara Demo Screen', 0, '{}', '{}'),
  (6, 1263936124, 'halvern_b1_tx', 'Halvern B1 Wireless Headset', 3, '{}', '{}');
INSERT OR IGNORE INTO devices (id, product_id, name, full_name, type, settings, undeployedsettings, has_onboard_macros)
VALUES (5, 1263972356, 'kelvara_demo_pad', 'Kelvara Demo Pad', 0, '{}', '{}', 1);
INSERT OR IGNORE INTO devices (id, product_id, name, full_name, type, settings, undeployedsettings)
VALUES
  (280, 1263972358, 'vocane', 'Vocane', 12, '{}', '{}'),
  (281, 1263972357, 'vocane_v1', 'Vocane V1', 12, '{}', '{}');

-- The keyboard and the mouse update their firmware through their bootloader twins (vendor 0x4B56,
-- products 0xB0B1 and 0xB0B2).
INSERT OR IGNORE INTO physical_devices (product_id, name, full_name, priority, bootloader_product_id) VALUES
  (1263972353, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 1, 1263972529),
  (1263972354, 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1, 1263972530),
  (1263932998, 'torvik_k1', 'Torvik K1 Wireless Keyboard', 1, 0),
  (1263972355, 'kelvara_demo_screen', 'Kelvara Demo Screen', 1, 0),
  (1263972356, 'kelvara_demo_pad', 'Kelvara Demo Pad', 1, 0),
  (1263936124, 'halvern_b1_tx', 'Halvern B1 Wireless Headset', 1, 0),
  (1263972358, 'vocane', 'Vocane', 1, 0),
  (1263972357, 'vocane_v1', 'Vocane V1', 1, 0);

INSERT OR IGNORE INTO devices_to_physical_devices (main_device_product_id, physical_device_product_id) VALUES
  (1263972353, 1263972353),
  (1263972354, 1263972354),
  (1263932998, 1263932998),
  (1263972355, 1263972355),
  (1263972356, 1263972356),
  (1263936124, 1263936124),
  (1263972358, 1263972358),
  (1263972357, 1263972357);

-- The mouse's default configuration and every new one of its configurations bind its button 2
-- to the key A (page 1: the keyboard, as a held key names it), held while the button is: the
-- core deploys it to the mouse's driver, which withholds the button and types the key.
INSERT OR IGNORE INTO initial_bindings
  (id, trigger_data, type, transparent_macro_data, playback_options_data, initial_kve_command_id, is_passthrough,
   default_config_device_id, add_to_new_configs, immutable_config_id, initial_config_id) VALUES
  (4, '{"hidCode":2,"page":9,"type":0,"direction":1}', 'transparent_macro', '{"hidCode":4,"page":1,"type":8}',
   '{"type":0,"num_repeat":0,"repeat_delay":0}', 0, 0, 2, 1, 0, 0);

-- A device-specific copy of the shipped "Flat" preset, as a device's sync once recorded it: the
-- core removes such copies when it starts, keeping the one of every device.
INSERT OR IGNORE INTO device_game_eq_presets
  (id, display_name, alias_name, eq_preset_data, device_id, preset_type, metadata, supported_mode)
VALUES ('demo-flat-copy', 'flat', 'flat', '{}', 4, 0, '{}', 55);

-- The audio mixer's audio path action, as it once announced it: the line output or the
-- headphones, currently the headphones.
INSERT OR IGNORE INTO device_bindable_actions (id, sub_app_name, action_name, action_type, tags, value, metadata, localization)
VALUES ('murmel-audio-path', 'murmel', 'AUDIO_PATH', 'list', 'streamer-mic', 'HeadphoneOut', 'null', '{"locale":"","localizationText":""}');
