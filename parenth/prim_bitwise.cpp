// Built-ins: bitwise operations.
#include "parenth/builtins.h"

namespace parenth {

void RegisterBitwiseBuiltins() {}

}  // namespace parenth
