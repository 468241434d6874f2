// Built-ins: list sets.
#include "parenth/builtins.h"

namespace parenth {

void RegisterListSetBuiltins() {}

}  // namespace parenth
