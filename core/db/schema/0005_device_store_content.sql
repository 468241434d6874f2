-- Installation content of the device-side stores. Only rows of our own, each added when missing,
-- so a database that already has them (or the user's changes to them) keeps what it has.

-- The default EQ: a flat game preset of every device (device 0) for the five EQ modes 1, 2, 4,
-- 16 and 32 (supported mode 55).
INSERT OR IGNORE INTO device_game_eq_presets
  (id, display_name, alias_name, eq_preset_data, device_id, preset_type, metadata, supported_mode)
VALUES ('6b1f3c52-8d0e-4a57-9c1e-0f1a2b3c4d5e', 'Flat', 'Flat',
  '{"filter1":{"enabled":true,"frequency":31,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter2":{"enabled":true,"frequency":62,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter3":{"enabled":true,"frequency":125,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter4":{"enabled":true,"frequency":250,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter5":{"enabled":true,"frequency":500,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter6":{"enabled":true,"frequency":1000,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter7":{"enabled":true,"frequency":2000,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter8":{"enabled":true,"frequency":4000,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter9":{"enabled":true,"frequency":8000,"gain":0,"qFactor":0.707,"type":"peakingEQ"},"filter10":{"enabled":true,"frequency":16000,"gain":0,"qFactor":0.707,"type":"peakingEQ"}}',
  0, 0, '{}', 55);

INSERT OR IGNORE INTO color_sequences (sequence_id, type, background_image, data, custom_gradient_data) VALUES
  (1, 'color_sequence', '', '["#ff0000","#00ff00","#0000ff"]', ''),
  (2, 'breathe_sequence', '', '["#ffffff","#000000"]', '');

INSERT OR IGNORE INTO game_library_featured_games (id, name, steam_app_id) VALUES (1, 'Vyrel Demo Arena', '1000010');

-- The single rows start without effects or frames, which do not decode: give the never-set ones
-- a colour wave, a white flash on input and a slow blue pulse after five idle minutes.
UPDATE glim_sync SET effect = '{"sections":[{"red":255,"green":0,"blue":0,"length":85,"randomized":0},{"red":0,"green":255,"blue":0,"length":85,"randomized":0},{"red":0,"green":0,"blue":255,"length":86,"randomized":0}],"duration":4000,"propagation_speed":0,"focal_point":{"x":0,"y":0},"scaling":{"x":100,"y":100}}' WHERE effect = '';
UPDATE glim_sync SET triggered_effect = '{"sections":[{"red":255,"green":255,"blue":255,"length":255,"randomized":0}],"duration":500,"propagation_speed":10,"focal_point":{"x":0,"y":0},"scaling":{"x":100,"y":100}}' WHERE triggered_effect = '';
UPDATE glim_sync SET idle_time_ms = 300000, idle_effect = '{"sections":[{"red":0,"green":0,"blue":64,"length":128,"randomized":0},{"red":0,"green":0,"blue":0,"length":127,"randomized":0}],"duration":6000,"propagation_speed":0,"focal_point":{"x":0,"y":0},"scaling":{"x":100,"y":100}}' WHERE idle_effect = '';
UPDATE image_sync SET gif_data = '{"frames":[]}' WHERE gif_data = '';
