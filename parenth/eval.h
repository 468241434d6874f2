// Evaluation entry points used by the reader's evaluating entry points and by hosts.
#pragma once

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {

class SymbolTableFrame;

// Evaluates `expr` in `env`; `needFunction` is set only for an expression in head position.
// A failed evaluation gives its error and no value.
base::Result<DataPtr> evalHelper(Data* expr, SymbolTableFrame* env, bool needFunction);
inline base::Result<DataPtr> Eval(Data* expr, SymbolTableFrame* env) { return evalHelper(expr, env, false); }

}  // namespace parenth
