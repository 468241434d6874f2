// Registration of the interpreter's built-in families, in their fixed order. Each family adds
// its registration call here as it joins the interpreter.
#include "parenth/environment.h"

namespace parenth {

void InitBuiltins() {}

}  // namespace parenth
