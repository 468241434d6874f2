-- The demo's lighting store, on top of the lighting service's shipped tables and rows: both
-- demo devices already onboarded (enabled, their first connection behind them), and the demo
-- configuration, current from the first start: a rainbow wave that keeps moving across the
-- keys (every 2 s a full cycle) and through the mouse's logo. Device ids are the core's device
-- records: 1 the keyboard, 2 the mouse. Zones are written by the service when a device connects.
INSERT INTO device_cache (device_id, name, full_name, enabled, first_connection) VALUES
  (1, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 1, 0),
  (2, 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1, 0);

UPDATE configs SET is_current = 0, is_last_manually_deployed = 0;
INSERT INTO configs (id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, is_per_device, name, schema, config_json)
VALUES ('d3e8a1b4-6c2f-4a97-b0e5-91c7f4a2d836', 1, 0, 0, 1, 0, 'Demo Wave', 4, json('{
  "base": {
    "globalConfig": {
      "graphics": [{
        "type": 0, "zIndex": 100, "uniqueId": "5e2b7c90-1d4a-4f3e-8b6c-a7d9e0f12345",
        "hasForeground": true,
        "foreground": {
          "duration": 2000, "spatialWavelength": 32, "repetitions": 0, "origin": {"x": 0, "y": 0},
          "isOriginFixed": false, "phaseMatrixShape": 1,
          "gradient": {"colors": [
            {"color": {"red": 255, "green": 0, "blue": 0}, "position": 0},
            {"color": {"red": 0, "green": 255, "blue": 0}, "position": 85},
            {"color": {"red": 0, "green": 0, "blue": 255}, "position": 170},
            {"color": {"red": 255, "green": 0, "blue": 0}, "position": 255}]}
        },
        "hasBackground": false,
        "background": {"duration": 0, "spatialWavelength": 0, "repetitions": 0, "origin": {"x": 0, "y": 0},
                       "isOriginFixed": false, "gradient": {"colors": null}, "phaseMatrixShape": 0},
        "hasAperture": false,
        "aperture": {"duration": 0, "spatialWavelength": 0, "repetitions": 0, "origin": {"x": 0, "y": 0},
                     "isOriginFixed": false, "gradient": {"initialMask": {"opacity": 255, "brightness": 255}, "sections": null},
                     "phaseMatrixShape": 0}
      }],
      "defaultColor": {"red": 0, "green": 0, "blue": 0},
      "foundation": {"origin": {"x": 0, "y": 0}, "graphicId": "5e2b7c90-1d4a-4f3e-8b6c-a7d9e0f12345", "opacity": 255},
      "metadata": {}, "uniqueEffectType": 0, "uniqueEffectData": {}, "dimFactorOnMonitorSleep": 128
    },
    "deviceTypeConfigs": [], "perKeyConfigs": [], "deviceConfigs": []
  },
  "idle": {
    "globalConfig": {"graphics": [], "defaultColor": {"red": 0, "green": 0, "blue": 0},
                     "foundation": {"origin": {"x": 0, "y": 0}, "graphicId": "", "opacity": 255},
                     "metadata": {}, "uniqueEffectType": 0, "uniqueEffectData": {}, "dimFactorOnMonitorSleep": 128},
    "deviceTypeConfigs": [], "perKeyConfigs": [], "deviceConfigs": []
  },
  "idleTimeMs": 0,
  "reactive": {
    "globalConfig": {"graphics": [], "defaultColor": {"red": 0, "green": 0, "blue": 0},
                     "foundation": {"origin": {"x": 0, "y": 0}, "graphicId": "", "opacity": 255},
                     "metadata": {}, "uniqueEffectType": 0, "uniqueEffectData": {}, "dimFactorOnMonitorSleep": 128},
    "deviceTypeConfigs": [], "perKeyConfigs": [], "deviceConfigs": []
  }
}'));
