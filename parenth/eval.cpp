// Evaluator entry point. The evaluator proper is not part of the interpreter yet: until it is,
// every evaluation reports that it is unavailable.
#include "parenth/eval.h"

namespace parenth {

base::Result<DataPtr> evalHelper(Data*, SymbolTableFrame*, bool) {
  return base::Fail("evaluator not available");
}

}  // namespace parenth
