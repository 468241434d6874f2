// Built-ins: environments.
#include "parenth/builtins.h"

namespace parenth {

void RegisterEnvironmentBuiltins() {}

}  // namespace parenth
