// One row per key, read whole and replaced whole: the store shape of the lighting service's
// coordinate tables. `keyedRows` is the storage a table's service is built on (tests may fake
// it); `dbKeyedRows` runs a table's two statements, each prepared once, on the store's
// connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "glimSync/db/database.h"

namespace glimSync::db {

template <class Key, class Row>
class keyedRows {
 public:
  virtual ~keyedRows() = default;
  // nullopt without a row.
  virtual base::Result<std::optional<Row>> get(Key key) = 0;
  virtual base::Status set(Key key, const Row& row) = 0;
};

// A table's statements and its row's columns.
template <class Row>
struct keyedTable {
  std::string select;   // the row of the key bound as parameter 1
  std::string replace;  // INSERT OR REPLACE: the key as parameter 1, the row's columns after it
  Row (*read)(SQLite::Statement& q);                     // the selected row
  void (*bind)(SQLite::Statement& q, const Row& row);    // parameters 2 and on
};

template <class Key, class Row>
class dbKeyedRows final : public keyedRows<Key, Row> {
 public:
  dbKeyedRows(std::shared_ptr<Database> db, keyedTable<Row> table) : db_(std::move(db)), table_(std::move(table)) {}

  base::Result<std::optional<Row>> get(Key key) override {
    return db_->Run([&](SQLite::Database& c) -> std::optional<Row> {
      Database::Stmt q(*db_, c, table_.select);
      q->bind(1, key);
      if (!q->executeStep()) return std::nullopt;
      return table_.read(*q);
    });
  }
  base::Status set(Key key, const Row& row) override {
    return db_->Run([&](SQLite::Database& c) {
      Database::Stmt q(*db_, c, table_.replace);
      q->bind(1, key);
      table_.bind(*q, row);
      q->exec();
    });
  }

 private:
  std::shared_ptr<Database> db_;
  keyedTable<Row> table_;
};

}  // namespace glimSync::db
