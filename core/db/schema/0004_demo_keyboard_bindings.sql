-- Installation content: the shipped commands and bindings of the demo keyboard (device 1).
-- Its default configuration and every new one get F1, which deploys the default configuration
-- together with the one made from initial configuration 1, and F2, which starts or stops a
-- macro recording; the initial configuration "Game Mode" gets F1 as well. The placeholders
-- stand for configurations that do not exist yet; the configuration model has them replaced
-- by the new configurations' ids once it has made them.
INSERT OR IGNORE INTO initial_configurations (id, device_id, name, settings, undeployedSettings, added_later_and_unprocessed)
  VALUES (1, 1, 'Game Mode', '{}', '{}', 0);

INSERT OR IGNORE INTO initial_kve_commands (id, command_type, display_name, path, params) VALUES
  (1, 'deploy_configs', 'Default and Game Mode', '',
   '{"configIds":["#DEFAULTCONFIG_DEVICE_1","#INITIALCONFIG_1"],"glimConfigId":""}'),
  (2, 'toggle_recording', 'Record a macro', '', '{}');

INSERT OR IGNORE INTO initial_bindings
  (id, trigger_data, type, transparent_macro_data, playback_options_data, initial_kve_command_id, is_passthrough,
   default_config_device_id, add_to_new_configs, immutable_config_id, initial_config_id) VALUES
  (1, '{"hidCode":58,"page":7,"type":2,"direction":1}', 'kve_command', '', '', 1, 0, 1, 1, 0, 0),
  (2, '{"hidCode":59,"page":7,"type":2,"direction":1}', 'kve_command', '', '', 2, 0, 1, 1, 0, 0),
  (3, '{"hidCode":58,"page":7,"type":2,"direction":1}', 'kve_command', '', '', 1, 0, 0, 0, 0, 1);
