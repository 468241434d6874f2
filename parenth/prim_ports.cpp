// Built-ins: ports and formatted output.
#include "parenth/builtins.h"

namespace parenth {

void RegisterPortBuiltins() {}

}  // namespace parenth
