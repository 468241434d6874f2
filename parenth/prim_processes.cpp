// Built-ins: processes and atomics.
#include "parenth/builtins.h"

namespace parenth {

void RegisterProcessBuiltins() {}

}  // namespace parenth
