// Bodies of user functions analysed once into a tree of small nodes, which evaluate exactly as
// the tree walk of the same code would, with fewer layers: constants inline, parameters read
// from their binding in the call environment, the common special forms as nodes of their own,
// built-ins called with their values (on the host stack for array bodies; also the forms that
// evaluate all their arguments before anything else), calls of user
// functions entering the callee directly, local forms (let, let*, letrec) making their
// environment as the built-ins do, and lambdas whose bodies are analysed with the enclosing one:
// every closure a lambda node makes shares that analysis from its first call. Calls between
// analysed bodies make their call and local environments only once something needs them
// (see analysed.cpp).
//
// Every node checks, before it does anything, that nothing has engaged the debugger, the trace
// or the profiler and that no analysed code was changed in place; otherwise it hands its own
// expression to the tree walk. Forms whose head is resolved at run time check that the head is
// still the built-in they were analysed for. Anything the analysis does not know is evaluated by
// the tree walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {
class Function;
class SymbolTableFrame;
template <class T>
class Ref;
}  // namespace parenth

namespace parenth::internal {

// What every analysed node reads before it does anything: a count of the changes in place to
// analysed code (in steps of `kCodeChange`), bits that ask for the tree walk everywhere, and the
// bit that asks analysed code to note for the console what it is evaluating (`kListForConsole`:
// the console is active, no debugger evaluation is under way). The list bit is no part of an
// analysis's epoch: switching it changes how bodies run, not what their analysis is.
inline constexpr std::uint64_t kWalkForDebugger = 1;  // a break, a step, a trace or a watch is set
inline constexpr std::uint64_t kWalkForProfiler = 2;
inline constexpr std::uint64_t kWalkBits = 3;
inline constexpr std::uint64_t kListForConsole = 4;
inline constexpr std::uint64_t kCodeChange = 8;
extern std::atomic<std::uint64_t> analysisState;
void SetWalkBit(std::uint64_t bit, bool on) noexcept;

// The console's stack of what is evaluated in each environment (`PushCurrentExpression`) is
// what the tree walk keeps. Analysed code keeps a cheaper one while `kListForConsole` is set: the
// nodes in progress on this task, not yet written to their environments' stacks. Whatever reads
// or writes those stacks on this task (the tree walk, a dump, the debugger, a failure) first
// writes the pending nodes there, outermost first, making their environments where a call runs
// without them: the stacks then hold exactly what the tree walk would have put there.
void FlushConsoleListing();

// A list cell that analysed code was made from changed in place: every analysis made so far is
// stale from now on.
void CodeChanged() noexcept;

// Runs the body of `f` in its call environment `env` (parameters bound) from its analysis,
// analysing it first once the function has been called a few times. Nothing when the body is to be
// run by the tree walk instead (not analysed yet, not analysable, stale too often).
std::optional<base::Result<DataPtr>> RunAnalysedBody(Function* f, SymbolTableFrame* env);

// Notes the interpreter's own forms that analysed bodies evaluate themselves; once, right after
// the interpreter's built-ins are registered (a host that registers a form of the same name later
// replaces it, and bodies then leave that form to the tree walk).
void RecordStandardForms();

// Frees the analyses of a function record that is being destroyed.
void FreeAnalysedBodies(Function* f) noexcept;

// The evaluator's parts that analysed nodes call (eval.cpp).

// The limits of this task's stack (see `EvalStackLow`), read once per task.
struct StackLimit {
  bool known = false;
  std::uintptr_t floor = 0;       // evaluation fails below this address
  std::uintptr_t printFloor = 0;  // printing elides below this one, inside the reserve
};
extern constinit thread_local StackLimit stackLimit;
void ComputeStackLimit();
// `EvalStackLow`, inline.
inline bool StackLowHere() {
  if (!stackLimit.known) [[unlikely]] ComputeStackLimit();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stackLimit.floor;
}

base::Error WrapEvalingError(Data* form, const base::Error& inner);
// The application of a head value found by a lookup with this slot mark, as the tree walk does
// it once the head is known (arguments unevaluated).
base::Result<DataPtr> ApplyFound(Data* fn, Data* args, SymbolTableFrame* env, std::int32_t slot);
// The count check of a call of `f` with `n` arguments, made before any argument is evaluated.
base::Status CheckCallCount(const Function* f, std::int64_t n);
// A fresh call environment of `f` (no method call, nothing bound yet) entered from `callerEnv`,
// as a call makes it.
Ref<SymbolTableFrame> MakeCallEnvironment(Function* f, SymbolTableFrame* callerEnv);
// The context a failure gains when it leaves a call of the function named `name`.
base::Error InFunctionError(const std::string& name, const base::Error& inner);
// Whether a call of `f` from `callerEnv` found with this slot mark would run with a frame object
// or a `self` binding of its own, or bind `parentProcess` (what a call without a made
// environment cannot give).
bool CallBindsMore(Function* f, SymbolTableFrame* callerEnv, std::int32_t slot);
// A call of `f` with these argument values (taken) from a caller that has its environment, run
// from the analysis without making one when it can; nothing when the call is to be made as usual.
// `checkCount`: the count is checked here, after the call's bound check.
std::optional<base::Result<DataPtr>> CallWithoutEnvironment(Function* f, DataPtr* values, std::size_t n,
                                                            SymbolTableFrame* callerEnv, std::int32_t slot,
                                                            bool checkCount);
// A call of `f` with its arguments evaluated (count checked) in `callerEnv`.
base::Result<DataPtr> CallWithValues(Function* f, DataPtr* values, std::size_t n, SymbolTableFrame* callerEnv,
                                     std::int32_t slot);

}  // namespace parenth::internal
