// Built-ins: byte arrays.
#include "parenth/builtins.h"

namespace parenth {

void RegisterByteArrayBuiltins() {}

}  // namespace parenth
