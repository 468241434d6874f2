// Built-ins: numbers and the numeric constants.
#include "parenth/builtins.h"

namespace parenth {

void RegisterNumericBuiltins() {}

}  // namespace parenth
