-- The lighting service, the one sub-application the core hosts: enabled, started with the core,
-- and supported on this platform. Added only when no row of that name exists yet.
INSERT OR IGNORE INTO sub_apps
  (id, name, is_enabled, is_mac_supported, is_windows_supported, auto_start, executable_name, created_at, updated_at)
SELECT '3f6c1e2a-7b4d-4c9e-9a51-2d8e0b7f6a13', 'glimSyncV2', 1, 1, 0, 1, 'glimSync',
  strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'), strftime('%Y-%m-%d %H:%M:%S+00:00', 'now')
WHERE NOT EXISTS (SELECT 1 FROM sub_apps WHERE name = 'glimSyncV2');
