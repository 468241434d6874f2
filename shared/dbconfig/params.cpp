/*
 * Moves values between C++ variants and SQLite statements. Bind writes an argument list into a
 * statement's parameters before it runs, and ScanRow copies the leading columns of the row it
 * stands on through typed pointers. Both choose the SQLiteCpp call at compile time from the type a
 * variant holds.
 */
#include "shared/dbconfig/params.h"

#include <SQLiteCpp/Column.h>

#include "lib/base/format.h"

namespace dbconfig {

void Bind(SQLite::Statement& stmt, const Args& args) {
  // SQLite counts parameters from 1, whereas the columns in ScanRow count from 0.
  int i = 1;
  for (const Value& v : args) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::nullptr_t>) {
            // Binding an index without a value sets SQL NULL.
            stmt.bind(i);
          } else if constexpr (std::is_same_v<X, std::vector<uint8_t>>) {
            stmt.bind(i, x.data(), static_cast<int>(x.size()));
          } else {
            stmt.bind(i, x);
          }
        },
        v);
    ++i;
  }
}

base::Status ScanRow(SQLite::Statement& row, const std::vector<Destination>& into) {
  // Checked before anything is written, so a refused call leaves the destinations untouched.
  // Surplus columns are ignored.
  if (static_cast<int>(into.size()) > row.getColumnCount()) {
    return base::Fail(base::Sprintf("sql: expected %d destination arguments in Scan, not %d", row.getColumnCount(), into.size()));
  }
  // SQLite's own conversions apply: a NULL column reads as 0, false or empty text.
  for (size_t i = 0; i < into.size(); ++i) {
    SQLite::Column col = row.getColumn(static_cast<int>(i));
    std::visit(
        [&](auto* d) {
          using D = std::remove_pointer_t<decltype(d)>;
          if constexpr (std::is_same_v<D, std::string>) {
            *d = col.getString();
          } else if constexpr (std::is_same_v<D, double>) {
            *d = col.getDouble();
          } else if constexpr (std::is_same_v<D, bool>) {
            *d = col.getInt64() != 0;
          } else {
            *d = static_cast<D>(col.getInt64());
          }
        },
        into[i]);
  }
  return {};
}

}  // namespace dbconfig
