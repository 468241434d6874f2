-- The supported locales; `language` is the key of the language's name in the locale files.
CREATE TABLE IF NOT EXISTS locales (
  iso TEXT NOT NULL UNIQUE,
  language TEXT NOT NULL
);
INSERT OR IGNORE INTO locales (iso, language) VALUES
  ('en_US', 'main.language.en_US'),
  ('de', 'main.language.de'),
  ('es', 'main.language.es'),
  ('fr', 'main.language.fr'),
  ('it', 'main.language.it'),
  ('ja', 'main.language.ja'),
  ('ko', 'main.language.ko'),
  ('pt', 'main.language.pt'),
  ('pt_br', 'main.language.pt_br'),
  ('ru_RU', 'main.language.ru_RU'),
  ('zh_hans', 'main.language.zh_hans'),
  ('zh_hant', 'main.language.zh_hant'),
  ('zh_HK', 'main.language.zh_HK');
