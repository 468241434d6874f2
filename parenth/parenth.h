// Parenth, the embedded Lisp of the core service: the one header hosts include.
//
// Values are `Data` cells held by `DataPtr` (owning, reference-counted) or borrowed as
// `Data*` (see data.h for the ownership rules). Environments are `SymbolTableFrame`s held by
// `Ref<SymbolTableFrame>`; frame objects are `FrameMap`s. `InitLisp()` runs once before
// anything else. Every fallible operation returns `base::Result<...>`; nothing here throws
// for bad input.
//
//   parenth::InitLisp();
//   auto env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "handlers");
//   auto v = parenth::Parse("(a . b)");          // base::Result<DataPtr>
//   std::string text = parenth::String(*v);      // "(a . b)"
//
// The headers under parenth/internal/ are the interpreter's own; hosts never include them.
#pragma once

#include "parenth/callable.h"
#include "parenth/data.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/frame.h"
#include "parenth/port.h"
#include "parenth/primitives.h"
#include "parenth/reader.h"
#include "parenth/set.h"
