// The key/value table statements.
#include "shared/dbconfig/table_interactors/key_value_table.h"

#include <algorithm>
#include <cctype>

#include "lib/base/format.h"

namespace dbconfig::table_interactors {

namespace {

// Accepts a letter or underscore followed by letters, digits or underscores: "app_settings"
// passes, "1a" fails on its first character and "x; drop table y" on the semicolon. The casts
// matter because the cctype functions are undefined for negative char values.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

base::Result<std::shared_ptr<KeyValueTableInteractor>> KeyValueTableInteractor::New(
    std::shared_ptr<DB> db, std::string_view table, std::initializer_list<std::string_view> allowedTables) {
  if (!db) return base::Fail("key/value table: no database");
  bool allowed = std::find(allowedTables.begin(), allowedTables.end(), table) != allowedTables.end();
  // SQL cannot bind a table name as a parameter, so the name must be both listed by the caller and
  // a plain identifier before it is joined into statements.
  if (!allowed || !IsIdentifier(table)) return base::Fail(base::Sprintf("key/value table: %q is not one of this program's tables", table));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<KeyValueTableInteractor>(new KeyValueTableInteractor(std::move(db), std::string(table)));
}

base::Result<bool> KeyValueTableInteractor::DoesKeyExist(std::string_view key) {
  return db_->Run([&](SQLite::Database& c) {
    // A count yields one row even when nothing matches, so the step's result needs no check.
    SQLite::Statement q(c, "select count(*) from " + table_ + " where key = ?");
    q.bind(1, std::string(key));
    q.executeStep();
    return q.getColumn(0).getInt64() > 0;
  });
}

base::Result<StringValue> KeyValueTableInteractor::GetStringValue(std::string_view key) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "select value from " + table_ + " where key = ?");
    q.bind(1, std::string(key));
    // found stays false here, which tells a missing row from one saved with empty text.
    if (!q.executeStep()) return StringValue{};
    return StringValue{q.getColumn(0).getString(), true};
  });
}

base::Status KeyValueTableInteractor::SetStringValue(std::string_view key, std::string_view value) {
  return db_->Run([&](SQLite::Database& c) {
    // The conflict clause needs a unique index on key; without one SQLite rejects the statement.
    SQLite::Statement s(c, "insert into " + table_ + "(key,value) values (?,?) on conflict(key) do update set value = excluded.value");
    s.bind(1, std::string(key));
    s.bind(2, std::string(value));
    s.exec();
  });
}

base::Result<std::map<std::string, std::string>> KeyValueTableInteractor::GetMultipleStringValues(
    std::span<const std::string> keys) {
  if (keys.empty()) return base::Fail(std::string(kZeroKeysError));
  return db_->Run([&](SQLite::Database& c) {
    std::string sql = "select key, value from " + table_ + " where key in (?";
    // The first mark is already in the text, so three keys give "(?, ?, ?)".
    for (size_t i = 1; i < keys.size(); ++i) sql += ", ?";
    sql += ")";
    SQLite::Statement q(c, sql);
    for (size_t i = 0; i < keys.size(); ++i) q.bind(static_cast<int>(i) + 1, keys[i]);
    std::map<std::string, std::string> out;
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
  });
}

}  // namespace dbconfig::table_interactors
