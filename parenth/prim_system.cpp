// Built-ins: system.
#include "parenth/builtins.h"

namespace parenth {

void RegisterSystemBuiltins() {}

}  // namespace parenth
