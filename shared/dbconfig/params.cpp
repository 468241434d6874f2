#include "shared/dbconfig/params.h"

namespace dbconfig {

void Bind(SQLite::Statement& stmt, const Args& args) {
  int i = 1;
  for (const Value& v : args) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::nullptr_t>) {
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

}  // namespace dbconfig
