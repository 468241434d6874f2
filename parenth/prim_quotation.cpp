// Built-ins: quotation and macro expansion.
#include "parenth/builtins.h"

namespace parenth {

void RegisterQuotationBuiltins() {}

}  // namespace parenth
