-- The demo installation's companion application: the script drevonApps/demo-companion of the
-- data folder, marked launched, so the core starts it (with its start-up argument) at every
-- start. No game names it. Added only when missing, so its launched flag stays as a run left it.
INSERT OR IGNORE INTO launchable_drevon_apps (id, has_launchable_ui, ui_params, startup_params, mac_supported,
  mac_path, launched)
VALUES ('demoCompanion', 0, '', '--startup', 1, 'demo-companion', 1);
