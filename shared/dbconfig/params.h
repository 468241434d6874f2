// Statement parameters: the values bound to a statement's "?" marks, in order, so that a
// statement and its values are written as one call instead of one bind a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lib/base/error.h"

namespace dbconfig {

// One statement argument, bound to the next "?".
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;
using Args = std::vector<Value>;

// Conversions used by Params: Booleans are stored as 1 and 0, every integer as a 64-bit one.
inline Value ToValue(std::nullptr_t) { return nullptr; }
inline Value ToValue(bool b) { return int64_t{b ? 1 : 0}; }
template <class I>
  requires std::is_integral_v<std::remove_cvref_t<I>>
Value ToValue(I i) { return static_cast<int64_t>(i); }
inline Value ToValue(double d) { return d; }
inline Value ToValue(float f) { return static_cast<double>(f); }
inline Value ToValue(std::string s) { return Value(std::move(s)); }
inline Value ToValue(std::string_view s) { return std::string(s); }
inline Value ToValue(const char* s) { return std::string(s); }
inline Value ToValue(std::vector<uint8_t> b) { return Value(std::move(b)); }

template <class... T>
Args Params(T&&... values) {
  Args args;
  args.reserve(sizeof...(T));
  (args.push_back(ToValue(std::forward<T>(values))), ...);
  return args;
}

// Binds `args` to the statement's parameters 1, 2, ... (null as SQL NULL, bytes as a blob).
void Bind(SQLite::Statement& stmt, const Args& args);

// Where a row's columns are read to, in order (a flag reads any non-zero integer as true).
using Destination = std::variant<int64_t*, int*, bool*, double*, std::string*>;
// Fills `into` from the current row's first columns; more destinations than columns is the
// error "sql: expected N destination arguments in Scan, not M".
base::Status ScanRow(SQLite::Statement& row, const std::vector<Destination>& into);

}  // namespace dbconfig
