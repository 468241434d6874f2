-- The demo installation's device models, as its core database ships them: the simulated keyboard
-- (device 1) and mouse (device 2), each connecting through one physical device under its own
-- combined product id (vendor 0x4B56 shifted left 16 bits, or-ed with the product id).
-- Their factory settings are what a new configuration of theirs holds, and so what the connector
-- deploys when they connect: the keyboard at full brightness, 1000 reports per second, the
-- Windows key unlocked; the mouse at 800 DPI with a white logo.
-- Rows are added only when missing, so a database that has them keeps their connection and
-- firmware state.
-- Neither has global device settings (left empty).
INSERT OR IGNORE INTO devices (id, product_id, name, full_name, type, settings, undeployedsettings)
VALUES
  (1, 1263972353, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 0,
   '{"brightness":{"level":100},"game-mode":{"windows-key-locked":0},"polling-rate":{"rate":1000}}', '{}'),
  (2, 1263972354, 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1,
   '{"dpi":{"dpi":800},"logo-color":{"b":255,"g":255,"r":255}}', '{}');

INSERT OR IGNORE INTO physical_devices (product_id, name, full_name, priority) VALUES
  (1263972353, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 1),
  (1263972354, 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1);

INSERT OR IGNORE INTO devices_to_physical_devices (main_device_product_id, physical_device_product_id) VALUES
  (1263972353, 1263972353),
  (1263972354, 1263972354);
