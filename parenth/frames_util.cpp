// Error reporting shared by the frame, association-list, string and byte-array built-ins.
#include "parenth/frames_util.h"

#include "parenth/debug_hooks.h"

namespace parenth {

base::Result<DataPtr> PrimError(std::string message, SymbolTableFrame* env, DataPtr fallback) {
  auto reported = ProcessError(std::move(message), env);
  if (reported && fallback != nullptr) return fallback;  // the debugger took the error
  return reported;
}

}  // namespace parenth
