// Helpers shared by the frame, association-list, string and byte-array built-in families.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {

class SymbolTableFrame;

// A built-in's failed check, reported the way every built-in reports its errors. When the
// console's debugger takes the error instead, the built-in yields `fallback` (a fresh empty
// list when none is given).
base::Result<DataPtr> PrimError(std::string message, SymbolTableFrame* env, DataPtr fallback = nullptr);

}  // namespace parenth
