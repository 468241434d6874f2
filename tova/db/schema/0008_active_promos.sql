-- The last list of active promotions the web site gave, kept for when it cannot be reached.
-- Dates are RFC 3339 texts as the web site wrote them.
CREATE TABLE IF NOT EXISTS active_promos (
  id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  slug TEXT NOT NULL DEFAULT '',
  start_date TEXT NOT NULL DEFAULT '',
  end_date TEXT NOT NULL DEFAULT ''
);
