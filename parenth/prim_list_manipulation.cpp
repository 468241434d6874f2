// Built-ins: list manipulation.
#include "parenth/builtins.h"

namespace parenth {

void RegisterListManipulationBuiltins() {}

}  // namespace parenth
