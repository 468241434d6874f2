-- Local ids are never handed out twice: devices hold command bindings by local id and the
-- command cache keeps its entries for good, so a reused number would fire another command.
-- AUTOINCREMENT keeps the highest id ever given; every stored command keeps its ids.
CREATE TABLE kve_commands_new (
  local_id INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL DEFAULT 0,
  command_type TEXT NOT NULL DEFAULT '',
  display_name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  params TEXT NOT NULL DEFAULT '',
  linked_application_id INTEGER NOT NULL DEFAULT 0
);
INSERT INTO kve_commands_new (local_id, id, user_id, command_type, display_name, path, params, linked_application_id)
  SELECT local_id, id, user_id, command_type, display_name, path, params, linked_application_id FROM kve_commands;
DROP TABLE kve_commands;
ALTER TABLE kve_commands_new RENAME TO kve_commands;
CREATE INDEX kve_commands_user ON kve_commands(user_id);
CREATE INDEX bindings_kve_command ON bindings(kve_command_id);
CREATE INDEX universal_triggers_tie ON universal_triggers(tied_to, tie_reference);
