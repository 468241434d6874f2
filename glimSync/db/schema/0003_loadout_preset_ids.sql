-- The shipped loadout presets take UUID ids: the hub asks for a configuration from a preset
-- through the core, which forwards only UUID preset ids.
UPDATE loadout_presets SET id = 'e403fd12-8195-4064-b5f7-86a528617e50' WHERE id = 'glim-loadout-calm';
UPDATE loadout_presets_games SET preset_id = 'e403fd12-8195-4064-b5f7-86a528617e50' WHERE preset_id = 'glim-loadout-calm';
UPDATE loadout_presets SET id = 'ef006a4a-d229-4ec5-b8ae-c434ba2c4289' WHERE id = 'glim-loadout-action';
UPDATE loadout_presets_games SET preset_id = 'ef006a4a-d229-4ec5-b8ae-c434ba2c4289' WHERE preset_id = 'glim-loadout-action';
