// Built-ins: strings.
#include "parenth/builtins.h"

namespace parenth {

void RegisterStringBuiltins() {}

}  // namespace parenth
