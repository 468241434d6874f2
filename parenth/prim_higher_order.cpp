// Built-ins: higher-order list functions.
#include "parenth/builtins.h"

namespace parenth {

void RegisterHigherOrderBuiltins() {}

}  // namespace parenth
