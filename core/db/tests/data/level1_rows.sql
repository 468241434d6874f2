-- User rows of a level-1 core database, as an earlier release left them.
INSERT INTO application_settings(key, value) VALUES ('locale', 'de_DE'), ('analyticsOptIn', 'false');
INSERT INTO application_metadata(key, value) VALUES ('UUID', '5f0c7a9e-2b1d-4f7e-9d7c-6f1e2a3b4c5d');
INSERT INTO configurations(id, device_id, name, user_id, active, settings, last_deployed)
  VALUES ('c1', 1, 'Default', 7, 1, '{"dpi":800}', 1), ('c2', 1, 'Racing', 7, 0, '{"dpi":1600}', 0);
INSERT INTO bindings(config_id, trigger_data, type, kve_command_id) VALUES ('c1', '{"hidCode":4}', 'kve_command', 'k1');
INSERT INTO macros(id, user_id, name, events) VALUES ('m1', 7, 'Burst', '[]');
INSERT INTO kve_commands(id, user_id, command_type, display_name) VALUES ('k1', 7, 'deploy_configs', 'Swap');
INSERT INTO universal_triggers(type, target_reference, tied_to, tie_reference) VALUES (0, 'k1', 1, 'c1');
INSERT INTO devices(id, product_id, name, full_name) VALUES (1, 4660, 'demo_kb', 'Demo Keyboard');
INSERT INTO users_devices(user_id, device_id, first_connection_time) VALUES (7, 1, '2023-04-05 06:07:08');
INSERT INTO layout_ids(device_id, layout_id) VALUES (1, 3);
INSERT INTO device_filters(id, type, data) VALUES ('a', 1, '"x"'), ('b', 2, '"y"');
INSERT INTO cloud_settings(user_id, key, value) VALUES (7, 'AUTO_SYNC', 'true');
INSERT INTO feature_splash_info(feature, shown) VALUES ('mixer', 1);
INSERT INTO central_auth_tokens(user_id, token) VALUES (7, 'opaque');
PRAGMA user_version = 1;
