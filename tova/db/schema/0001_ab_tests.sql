-- The installation's A/B test assignments: one choice per test, made once.
CREATE TABLE ab_tests (
  test TEXT NOT NULL PRIMARY KEY,
  choice TEXT NOT NULL DEFAULT ''
);
