// Built-ins: type predicates.
#include "parenth/builtins.h"

namespace parenth {

void RegisterTypePredicateBuiltins() {}

}  // namespace parenth
