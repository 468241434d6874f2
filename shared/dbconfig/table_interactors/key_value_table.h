// IKeyValueTableInteractor over one key/value table of a program's database (columns `key` and
// `value`, both text, `key` unique). The table's name is joined into the statements, so only
// names the program itself lists are accepted.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "shared/dbconfig/db.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"

namespace dbconfig::table_interactors {

class KeyValueTableInteractor final : public IKeyValueTableInteractor {
 public:
  // Fails unless `table` is one of `allowedTables` (the program's fixed table names).
  static base::Result<std::shared_ptr<KeyValueTableInteractor>> New(std::shared_ptr<DB> db, std::string_view table,
                                                                    std::initializer_list<std::string_view> allowedTables);

  base::Result<bool> DoesKeyExist(std::string_view key) override;
  base::Result<StringValue> GetStringValue(std::string_view key) override;
  // One upsert on `key`, so two tasks adding the same new key leave one row.
  base::Status SetStringValue(std::string_view key, std::string_view value) override;
  base::Result<std::map<std::string, std::string>> GetMultipleStringValues(std::span<const std::string> keys) override;

  const std::string& Table() const { return table_; }

 private:
  KeyValueTableInteractor(std::shared_ptr<DB> db, std::string table) : db_(std::move(db)), table_(std::move(table)) {}
  std::shared_ptr<DB> db_;
  std::string table_;
};

}  // namespace dbconfig::table_interactors
