// Built-ins: channels.
#include "parenth/builtins.h"

namespace parenth {

void RegisterChannelBuiltins() {}

}  // namespace parenth
