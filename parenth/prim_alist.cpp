// Built-ins: association lists.
#include "parenth/builtins.h"

namespace parenth {

void RegisterAssociationListBuiltins() {}

}  // namespace parenth
