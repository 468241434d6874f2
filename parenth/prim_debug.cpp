// Built-ins: debugging.
#include "parenth/builtins.h"

namespace parenth {

void RegisterDebugBuiltins() {}

}  // namespace parenth
