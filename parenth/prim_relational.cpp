// Built-ins: relational and logical operations.
#include "parenth/builtins.h"

namespace parenth {

void RegisterRelationalBuiltins() {}

}  // namespace parenth
