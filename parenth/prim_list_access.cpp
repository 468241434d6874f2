// Built-ins: list access.
#include "parenth/builtins.h"

namespace parenth {

void RegisterListAccessBuiltins() {}

}  // namespace parenth
