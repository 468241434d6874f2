// Built-ins: frames.
#include "parenth/builtins.h"

namespace parenth {

void RegisterFrameBuiltins() {}

}  // namespace parenth
