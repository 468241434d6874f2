// Access to one key/value table (columns `key` and `value`, both text) of a program's
// database, as typed settings read and write their saved rows. Each program's store provides
// the implementation bound to its table; FakeKeyValueTableInteractor (fake.h) serves tests.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace dbconfig::table_interactors {

struct StringValue {
  std::string value;
  bool found = false;
};

// Implementations are safe from any task: their statements are serialised on the program's
// database connection.
class IKeyValueTableInteractor {
 public:
  virtual ~IKeyValueTableInteractor() = default;
  // Whether the key has a row.
  virtual base::Result<bool> DoesKeyExist(std::string_view key) = 0;
  // The row's value with found true; without a row the empty text with found false.
  virtual base::Result<StringValue> GetStringValue(std::string_view key) = 0;
  // Updates the row, or inserts it when the key has none.
  virtual base::Status SetStringValue(std::string_view key, std::string_view value) = 0;
  // The values of those keys that have rows. No keys is the error
  // "GetMultipleStringValues cannot be called with zero keys specified".
  virtual base::Result<std::map<std::string, std::string>> GetMultipleStringValues(std::span<const std::string> keys) = 0;
};

// The error text for GetMultipleStringValues without keys, shared by every implementation.
inline constexpr std::string_view kZeroKeysError = "GetMultipleStringValues cannot be called with zero keys specified";

}  // namespace dbconfig::table_interactors
