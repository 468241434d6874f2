-- The connection filter inserts predicates without an id and takes the row id as theirs, so the
-- id becomes the integer row id. Stored predicates are kept, in their order, with new ids.
CREATE TABLE device_filters_new (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT ''
);
INSERT INTO device_filters_new (type, data) SELECT type, data FROM device_filters ORDER BY rowid;
DROP TABLE device_filters;
ALTER TABLE device_filters_new RENAME TO device_filters;
