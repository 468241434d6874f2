// The evaluator: evaluation, application, user functions and macros, and the interpreter's
// logging entry point.
//
// Errors are results: every evaluation gives a value or an error. Errors gain context on the
// way out: "\nEvaling <expr>. <inner>" per failed application (the inner error kept as the
// cause) and "In '<name>': <inner text>" per user function crossed.
//
// Nesting is bounded by the task's stack: an evaluation that would run the host stack low
// fails with "Evaluation nested too deeply" instead of crashing the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "parenth/callable.h"
#include "parenth/data.h"
#include "parenth/environment.h"

namespace parenth {

class SymbolTableFrame;
class FrameMap;

// Evaluates `expr` in `env`; `needFunction` is set only for an expression in head position.
// A failed evaluation gives its error and no value.
base::Result<DataPtr> evalHelper(Data* expr, SymbolTableFrame* env, bool needFunction);
inline base::Result<DataPtr> Eval(Data* expr, SymbolTableFrame* env) { return evalHelper(expr, env, false); }

// Applies a function, macro or built-in to unevaluated arguments.
base::Result<DataPtr> Apply(Data* function, Data* args, SymbolTableFrame* env);
// Applies to arguments that are already values (a macro still receives them as they are).
base::Result<DataPtr> ApplyWithoutEval(Data* function, Data* args, SymbolTableFrame* env);

// Method calls of a user function (`fn` of another kind: as `ApplyWithoutEval`), with values as
// arguments. `WithFrame`: the call runs with `frame` as its frame object and `self` bound to it.
// `NoFrame`: the call gets no frame object of its own (its defining environment's) and, as a
// function taken from a frame slot, carries over the caller's own binding of `self` (the
// inherited methods of send-super).
base::Result<DataPtr> ApplyWithoutEvalWithFrame(Data* fn, Data* args, SymbolTableFrame* env, FrameMap* frame);
base::Result<DataPtr> ApplyWithoutEvalNoFrame(Data* fn, Data* args, SymbolTableFrame* env);
// As `ApplyWithoutEval` with the argument list these values would make; a user function gets
// them without that list. The values are taken (moved from).
base::Result<DataPtr> ApplyWithoutEvalToValues(Data* fn, DataPtr* values, std::size_t n, SymbolTableFrame* env);

// Called by the forms that make a local environment (calls, let, do, ...) when they leave it,
// on every way out; `LocalEnvironmentScope` does it on destruction.
void FinishLocalEnvironment(Ref<SymbolTableFrame>& env);
class LocalEnvironmentScope {
 public:
  explicit LocalEnvironmentScope(Ref<SymbolTableFrame>& env) : env_(env) {}
  ~LocalEnvironmentScope() {
    if (env_) FinishLocalEnvironment(env_);
  }
  LocalEnvironmentScope(const LocalEnvironmentScope&) = delete;
  LocalEnvironmentScope& operator=(const LocalEnvironmentScope&) = delete;

 private:
  Ref<SymbolTableFrame>& env_;
};

// New records; `params` is a list of symbols, optionally dotted with a rest symbol, or a symbol.
Ref<Function> MakeFunction(std::string name, DataPtr params, DataPtr body, Ref<SymbolTableFrame> env);
Ref<Macro> MakeMacro(std::string name, DataPtr params, DataPtr body, Ref<SymbolTableFrame> env);
// (count of parameters before the rest symbol, has a rest symbol).
std::pair<std::int64_t, bool> computeRequiredArgumentCount(const Data* params);
// Why `params` cannot be a parameter list (an element or a dotted rest that is not a symbol,
// a circular list), or nothing for a list of symbols, optionally dotted with a rest symbol.
// The forms that make functions and macros check it first: binding takes every element for
// a symbol.
std::optional<std::string> ParameterListError(const Data* params);

// Rewrites a shortcut head ("<-ch", "ch<-", "name:", "name:!", "name:?", "name:>", "name:^");
// any other list comes back as it is.
DataPtr postProcessShortcuts(Data* expr);

// Logging: writes the formatted text to standard output, then hands it to every sink.
using LogSink = std::function<void(const std::string& text)>;
void AddLog(LogSink sink);
void LogText(const std::string& text);
template <class... A>
void LogPrintf(std::string_view format, const A&... args) {
  LogText(base::Sprintf(format, args...));
}

// True when the task's stack is too low to nest another evaluation; recursive walks over code
// (templates, expansions) check it too.
bool EvalStackLow();
// The same for printing, which may use half of the reserve left when evaluation stops, so the
// error texts of a too-deep evaluation still show their expressions.
bool PrintStackLow();

// The error an evaluation gives when the task's stack runs low.
inline constexpr std::string_view kTooDeepText = "Evaluation nested too deeply";

// Bounds the work of the evaluations this task runs from now on: once `steps` expressions have
// been evaluated, every further evaluation fails with `kOutOfStepsText`. A call run from its
// function's analysed body spends a step for each expression of the body at once (such a body
// holds no loop: whatever repeats in it, repeats through calls). A negative value removes the
// bound. For hosts that run code they
// cannot trust to end (the fuzz targets); while any task has a budget, the expressions that
// the tree walk evaluates in every task take the evaluator's slower path.
void SetEvaluationStepBudget(std::int64_t steps);
inline constexpr std::string_view kOutOfStepsText = "Evaluation step budget exhausted";
// Spends `steps` of this task's budget (nothing without one); false, and the budget spent, when
// fewer are left.
bool SpendEvaluationSteps(std::int64_t steps);

}  // namespace parenth
