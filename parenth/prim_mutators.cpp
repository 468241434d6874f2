// Built-ins: mutators.
#include "parenth/builtins.h"

namespace parenth {

void RegisterMutatorBuiltins() {}

}  // namespace parenth
