// Built-ins: debugging (traces, breakpoints, dumps and the debugger itself).
#include <cstdio>
#include <string>

#include "parenth/builtins.h"
#include "parenth/callable.h"
#include "parenth/debugger.h"
#include "parenth/environment.h"
#include "parenth/primitives.h"

namespace parenth {
namespace {

// "0|1" switches: with an argument, set the flag to its truth; the result is the flag.
template <class Get, class Set>
PrimitiveBody FlagSwitch(Get get, Set set) {
  // The flag is read after it is set, so a call with an argument answers the new state. The test
  // is on the argument list, not on the argument: passing an empty list still counts as setting
  // the flag.
  return [get, set](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    if (NotNilP(args)) set(BooleanValue(Car(args)));
    return DataPtr(BooleanWithValue(get()));
  };
}

// The user function named by the single argument; breakpoints go by its name.
base::Result<std::string> UserFunctionName(Data* args) {
  // The argument is the function value itself, not a symbol or string. Since only its name is
  // kept, functions that share a name also share a breakpoint.
  Function* fn = FunctionValue(Car(args));
  if (fn == nullptr) return base::Fail("No such function");
  return fn->Name;
}

}  // namespace

void RegisterDebugBuiltins() {
  InstallDebugger();
  // The lambdas below capture this object by reference and run long after this function has
  // returned, so `Debugger()` has to return state that lives as long as the built-ins do.
  DebuggerState& state = Debugger();

  MakePrimitiveFunction(
      "debug-trace", "0|1",
      FlagSwitch([&state] { return state.DebugLogging(); }, [&state](bool v) { state.SetDebugLogging(v); }));
  MakePrimitiveFunction(
      "lisp-trace", "0|1",
      FlagSwitch([&state] { return state.EvalTrace(); }, [&state](bool v) { state.SetEvalTrace(v); }));
  MakePrimitiveFunction("debug-on-entry", "0",
                        [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> { return EntryBreakNameList(); });
  MakePrimitiveFunction("remove-debug-on-entry", "1", [&state](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    base::Result<std::string> name = UserFunctionName(args);
    if (!name) return std::unexpected(name.error());
    state.RemoveEntryBreak(*name);
    // Like `debug-on-entry`, this answers with the list of names, read after the removal.
    return EntryBreakNameList();
  });
  MakePrimitiveFunction("dump", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    // Pushes out text still buffered on stdout, so that earlier output appears ahead of the dump.
    std::fflush(stdout);
    env->Dump();
    return EmptyCons();
  });
  // The built-ins registered as restricted are the ones that start the debugger or arm a break.
  // Listing and removing entry breaks, the trace switches and `dump` are registered the ordinary
  // way.
  MakeRestrictedPrimitiveFunction("debug", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::fputs("Debugger\n", stdout);
    // The debugger works in the caller's environment, and the calling program goes on only when it
    // returns.
    DebugRepl(env);
    return EmptyCons();
  });
  MakeRestrictedPrimitiveFunction(
      "debug-on-error", "0|1",
      FlagSwitch([&state] { return state.BreakOnError(); }, [&state](bool v) { state.SetBreakOnError(v); }));
  MakeRestrictedPrimitiveFunction("add-debug-on-entry", "1",
                                  [&state](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
                                    base::Result<std::string> name = UserFunctionName(args);
                                    if (!name) return std::unexpected(name.error());
                                    state.AddEntryBreak(*name);
                                    return EntryBreakNameList();
                                  });
}

}  // namespace parenth
