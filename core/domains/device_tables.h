// Records of the core's small device tables: device filter predicates, feature splashes,
// featured games and wireless-audio boot pairs.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace core::domains {

// One stored predicate of the device connection filter (a row of device_filters).
struct FilterPredicate {
  std::string Id;    // the row id as the database gives it, in decimal
  int64_t Type = 0;  // the filter's predicate kind
  std::string Data;  // the predicate's operand, JSON text
  static base::JsonFields JsonDecl() {
    return {"FilterPredicate",
            {base::JsonField<&FilterPredicate::Id>("id"), base::JsonField<&FilterPredicate::Type>("type"),
             base::JsonField<&FilterPredicate::Data>("data")}};
  }
};

}  // namespace core::domains
