// Built-ins: special forms.
#include "parenth/builtins.h"

namespace parenth {

void RegisterSpecialFormBuiltins() {}

}  // namespace parenth
