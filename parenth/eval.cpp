// The evaluator: expressions, applications, user functions, macros, the debugger's hooks, the
// evaluation trace and logging.
#include "parenth/eval.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/internal/analysed.h"
#include "parenth/internal/cells.h"
#include "parenth/primitives.h"
#include "parenth/task_bounds.h"

namespace parenth {

namespace {

// ---------------------------------------------------------------------------------------------
// Stack guard. Every application recurses on the host stack, so deeply recursive Lisp code
// would overflow it; instead an evaluation fails once less than a reserve is left. The limits
// of each task's stack are read once per task.

using internal::stackLimit;

// This task's evaluation step budget; negative when it has none.
thread_local std::int64_t stepBudget = -1;

}  // namespace

namespace internal {

constinit thread_local StackLimit stackLimit;

void ComputeStackLimit() {
  stackLimit.known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    std::size_t reserve = size / 4;
    if (reserve > 256 * 1024) reserve = 256 * 1024;
    stackLimit.floor = reinterpret_cast<std::uintptr_t>(addr) + reserve;
    stackLimit.printFloor = reinterpret_cast<std::uintptr_t>(addr) + reserve / 2;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace internal

using internal::ComputeStackLimit;

void SetEvaluationStepBudget(std::int64_t steps) {
  const bool had = stepBudget >= 0;
  stepBudget = steps < 0 ? -1 : steps;
  const bool has = stepBudget >= 0;
  if (had != has) Debugger().AddBudgetedTask(has ? 1 : -1);
}

bool SpendEvaluationSteps(std::int64_t steps) {
  if (stepBudget < 0) return true;
  if (stepBudget < steps) {
    stepBudget = 0;
    return false;
  }
  stepBudget -= steps;
  return true;
}

bool EvalStackLow() {
  if (!stackLimit.known) [[unlikely]] ComputeStackLimit();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stackLimit.floor;
}

bool PrintStackLow() {
  if (!stackLimit.known) [[unlikely]] ComputeStackLimit();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stackLimit.printFloor;
}

namespace {

inline bool StackLow() { return internal::StackLowHere(); }

// Facts about the name of a cell known to be a Symbol.
inline bool NakedSymbol(const Data* sym) {
  return (internal::RefCountedAccess::SymbolBits(sym) & internal::kSymbolNaked) != 0;
}
inline bool ShortcutHead(const Data* sym) {
  return (internal::RefCountedAccess::SymbolBits(sym) & internal::kSymbolShortcutHead) != 0;
}

Data* Sym(std::string_view name) { return Intern(name); }

// Error texts gain context at every level they cross, so an error from deep recursion would
// grow with the square of its depth (every level copying all the levels below it). Past this
// size a text is passed on as it is: the innermost context, where the error happened, is kept.
constexpr std::size_t kMaxErrorContext = 64 * 1024;

inline bool ContextFull(const base::Error& e) { return e.Text().size() >= kMaxErrorContext; }

base::Error InFunction(const std::string& name, const base::Error& inner) {
  if (ContextFull(inner)) [[unlikely]] return inner;
  return base::Error(base::Sprintf("In '%s': %s", name, inner.Text()));
}

base::Error WrapEvaling(Data* form, const base::Error& inner) {
  if (ContextFull(inner)) [[unlikely]] return inner;
  std::string text = "\nEvaling ";
  text += String(form);
  text += ". ";
  text += inner.Text();
  return base::Error::WithCause(std::move(text), inner);
}

// ---------------------------------------------------------------------------------------------
// Debugger and trace.

void WriteStdout(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string TracePrefix(std::int64_t depth, bool entry) {
  std::string line = base::Sprintf("%3d: ", depth);
  if (!entry) line += '<';
  line.append(static_cast<std::size_t>(depth), '-');
  line += entry ? "> " : " ";
  return line;
}

void RunDebugger(SymbolTableFrame* env) {
  if (DebugReplFn repl = Debugger().DebugReplHook.load(std::memory_order_acquire)) repl(env);
}

base::Result<DataPtr> EvalCore(Data* expr, SymbolTableFrame* env, bool needFunction);

// The evaluation with the console's, the trace's and the step budget's work around it.
base::Result<DataPtr> EvalWithDebugger(Data* expr, SymbolTableFrame* env, bool needFunction) {
  DebuggerState& dbg = Debugger();
  if (!SpendEvaluationSteps(1)) return base::Fail(std::string(kOutOfStepsText));
  const bool listed = dbg.ConsoleActive() && !dbg.InDebuggerEval();
  const bool traced = dbg.EvalTrace() && !dbg.InDebuggerEval();
  // The entry borrows `expr`; unless it is popped after a successful evaluation, it stays for
  // the dumps and must hold the cell from then on (a failed evaluation, a panic passing).
  struct Listing {
    SymbolTableFrame* env = nullptr;
    Data* expr = nullptr;
    std::size_t place = SIZE_MAX;
    ~Listing() {
      if (env != nullptr) env->KeepCurrentExpression(place, expr);
    }
  } listing;
  if (listed) {
    // What analysed code around this evaluation noted goes on the stacks below this entry.
    internal::FlushConsoleListing();
    listing.place = env->PushCurrentExpression(expr);
    listing.expr = expr;
    listing.env = env;
  }
  if (traced) WriteStdout(TracePrefix(env->Depth(), true) + String(expr) + "\n");
  if (dbg.StepPending()) {
    dbg.SetStepPending(false);
    RunDebugger(env);
  }
  if (Ref<SymbolTableFrame> watch = dbg.HasWatchEnvironment() ? dbg.WatchEnvironment() : nullptr) {
    if (watch->Previous.get() == env) {
      dbg.SetWatchEnvironment(nullptr);
      RunDebugger(env);
    }
  }
  auto result = EvalCore(expr, env, needFunction);
  if (!result) return result;
  if (traced) WriteStdout(TracePrefix(env->Depth(), false) + String(*result) + "\n");
  if (listed) {
    listing.env = nullptr;
    env->PopCurrentCode(listing.place, expr);
  }
  return result;
}

DataPtr OrEmpty(Data* d) { return d != nullptr ? DataPtr(d) : EmptyCons(); }

// ---------------------------------------------------------------------------------------------
// Parameters.

struct ArgCount {
  std::int64_t required;
  bool varArgs;
};

// Binds `params` to the arguments in the fresh `callEnv`. The environment is not yet visible
// to any other task, so bindings are made without its lock.
base::Status BindParameters(const std::string& name, Data* params, ArgCount count, Data* args,
                            SymbolTableFrame* callerEnv, SymbolTableFrame* callEnv, bool evalArgs) {
  const std::int64_t n = Length(args);
  if (count.varArgs) {
    if (n < count.required) {
      return base::Fail(base::Sprintf("%s expected at least %d parameters, received %d.", name, count.required, n));
    }
  } else if (n != count.required) {
    return base::Fail(base::Sprintf("%s expected %d parameters, received %d.", name, count.required, n));
  }
  Data* p = params;
  internal::ListBuilder rest;
  for (Data* c = args; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    DataPtr value;
    if (evalArgs) {
      auto v = evalHelper(Car(c), callerEnv, false);
      if (!v) return base::Fail(v.error());
      value = std::move(*v);
    } else {
      value = Car(c);
    }
    if (IsConsKind(p) && NotNilP(p)) {
      // The forms that make functions refuse other parameter lists; a binding keyed by
      // anything but a symbol would corrupt the environment.
      Data* sym = Car(p);
      if (sym == nullptr || sym->Type != SymbolType) [[unlikely]] {
        return base::Fail(base::Sprintf("%s: parameter %s is not a symbol", name, String(sym)));
      }
      callEnv->BindUnshared(sym, std::move(value));
      p = Cdr(p);
    } else if (p != nullptr && p->Type == SymbolType) {
      rest.Add(std::move(value));
    }
  }
  if (p != nullptr && p->Type == SymbolType) callEnv->BindUnshared(p, rest.Take());
  return {};
}

base::Result<DataPtr> EvalBody(Data* body, SymbolTableFrame* env) {
  DataPtr value;
  for (Data* c = body; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    auto v = evalHelper(Car(c), env, false);
    if (!v) return v;
    value = std::move(*v);
  }
  return value;
}

// A call environment below the function's own environment, with the frame object of a method
// call. Call environments of functions defined at top level enter the registry once their
// parameters are bound (see `FinishCallEnvironment`).
Ref<SymbolTableFrame> NewCallEnvironment(const std::string& name, SymbolTableFrame* parent, FrameMap* frame) {
  Ref<FrameMap> f = frame != nullptr ? Ref<FrameMap>(frame) : (parent != nullptr ? parent->Frame : nullptr);
  const bool restricted = parent != nullptr && parent->IsRestricted.load(std::memory_order_acquire);
  return MakeRef<SymbolTableFrame>(name, parent, SymbolTableFrame::ParentLink::Borrow{}, std::move(f), restricted,
                                   std::size_t{4});
}

}  // namespace

// After a call or a local form: an environment that outlives it (a closure, the registry) no
// longer needs the link to its caller, which would otherwise keep the caller's environment and
// everything in it alive (a closure stored by the caller makes a cycle through that link).
// While the debugger is engaged the link stays, since `:u` waits on it. Then the cycles of
// closures bound in the environment itself are freed when nothing else holds them.
void FinishLocalEnvironment(Ref<SymbolTableFrame>& env) {
  if (env->RefCount() <= 1) return;
  // It outlives the call: from now on it holds its parent itself.
  env->Parent.Own();
  if (!Debugger().Engaged()) env->Previous = nullptr;
  env->BreakClosureCycles();
}

namespace {

void PublishEnvironment(const Ref<SymbolTableFrame>& env) {
  SymbolTableFrame* parent = env->Parent.get();
  if (parent == nullptr || parent == GlobalEnvironment()) RegisterTopLevelEnvironment(env);
}

// A call environment of `f`: the registry entry of its name is kept with the function.
void PublishCallEnvironment(const Ref<SymbolTableFrame>& env, Function* f) {
  SymbolTableFrame* parent = env->Parent.get();
  if (parent == nullptr || parent == GlobalEnvironment()) RegisterTopLevelEnvironment(env, f->RegistryEntry);
}

// Whether a call of `f` that did not come with a lookup of its own is a method call: how this
// task last found it, or, for a function this task has not looked up lately, the record's mark.
std::int32_t TaskSlotMark(const Function* f) {
  const std::int32_t mark = SlotMarkForThisTask(f);
  return mark >= 0 ? mark : f->SlotFunction.load(std::memory_order_relaxed);
}

// The body of a call, in its call environment: from the body's analysis when there is one and
// nothing asks for the tree walk (the debugger, the trace, the profiler; method calls always
// take the tree walk). Restricted environments run analysed bodies too: the nodes refuse the
// same built-ins and spend the same bound, expression by expression.
base::Result<DataPtr> RunBody(Function* f, SymbolTableFrame* env) {
  if (env->Frame == nullptr) {
    if (auto analysed = internal::RunAnalysedBody(f, env)) return std::move(*analysed);
  }
  return EvalBody(f->Body, env);
}

// One call of `f`: `bind(env)` binds the parameters in the fresh call environment.
template <class Bind>
base::Result<DataPtr> CallFunctionWith(Function* f, SymbolTableFrame* callerEnv, FrameMap* frame, std::int32_t slot,
                                       Bind&& bind) {
  // Analysed bodies call their callees here without passing through evalHelper: a bounded
  // task's recursion is counted at every call.
  if (auto within = internal::CheckBound(); !within) [[unlikely]] return std::unexpected(within.error());
  Ref<SymbolTableFrame> env = NewCallEnvironment(f->Name, f->Env.get(), frame);
  env->Previous = Ref<SymbolTableFrame>(callerEnv);
  LocalEnvironmentScope scope(env);
  static Data* const selfSym = Intern("self");
  static Data* const parentProcessSym = Intern("parentProcess");
  if (frame != nullptr) {
    env->BindUnshared(selfSym, FrameWithValue(Ref<FrameMap>(frame)));
  } else if (slot == 1 && callerEnv != nullptr) {
    if (Ref<Binding> self = callerEnv->BindingFor(selfSym)) env->BindUnshared(selfSym, self->Val());
  }
  if (std::shared_ptr<void> process = f->ParentProcess.load(std::memory_order_acquire)) {
    env->BindUnshared(parentProcessSym, ObjectWithTypeAndValue("Process", std::move(process)));
  }
  if (auto bound = bind(env.get()); !bound) return base::Fail(bound.error());
  PublishCallEnvironment(env, f);
  const bool profiled = ProfilingOn();
  std::int64_t number = 0;
  if (profiled) {
    number = NextCallNumber();
    ProfileEnter("func", f->Name, number);
  }
  auto value = RunBody(f, env.get());
  if (!value) value = base::Fail(InFunction(f->Name, value.error()));
  if (profiled) ProfileExit("func", f->Name, number);
  return value;
}

base::Result<DataPtr> CallFunction(Function* f, Data* args, SymbolTableFrame* callerEnv, FrameMap* frame,
                                   bool evalArgs, std::int32_t slot) {
  return CallFunctionWith(f, callerEnv, frame, slot, [&](SymbolTableFrame* env) {
    return BindParameters(f->Name, f->Params, {f->RequiredArgCount, f->VarArgs}, args, callerEnv, env, evalArgs);
  });
}

// Applies with the slot mark known from the lookup that found the function (-1: not known,
// ask this task's record of its recent lookups).
base::Result<DataPtr> ApplyValue(Data* fn, Data* args, SymbolTableFrame* env, std::int32_t slot) {
  if (fn == nullptr) return base::Fail("Nil when function expected.");
  switch (fn->Type) {
    case FunctionType: {
      Function* f = FunctionValue(fn);
      if (slot < 0) slot = TaskSlotMark(f);
      FrameMap* frame = (slot == 1 && env != nullptr) ? env->Frame.get() : nullptr;
      return CallFunction(f, args, env, frame, true, slot);
    }
    case MacroType:
      return MacroValue(fn)->internalApply(args, env);
    case PrimitiveType:
      return PrimitiveValue(fn)->Apply(args, env);
    default:
      if (NilP(fn)) return base::Fail("Nil when function expected.");
      return base::Fail(base::Sprintf("%s when function or macro expected for %s.", TypeName(fn), String(fn)));
  }
}

base::Result<DataPtr> EvalList(Data* expr, SymbolTableFrame* env) {
  if (StackLow()) [[unlikely]] {
    return base::Fail(std::string(kTooDeepText));
  }
  Data* form = expr;
  DataPtr rewritten;
  Data* head = Car(expr);
  if (head != nullptr && head->Type == SymbolType && ShortcutHead(head)) {
    rewritten = postProcessShortcuts(expr);
    form = rewritten.get();
    head = Car(form);
  }
  if (NilP(form)) return EmptyCons();

  Data* fn;
  std::optional<HeadValue> looked;
  DataPtr evaluated;
  std::int32_t slot = -1;
  const bool engaged = Debugger().Engaged();
  // The head symbol is looked up here directly, keeping how it was found; with the debugger or
  // the trace engaged it goes through the full evaluation so that they see it. (The console's
  // list alone need not: a head symbol's entry would be popped at once, unseen.)
  if ((!engaged || !Debugger().Detailed()) && head != nullptr && head->Type == SymbolType && !NakedSymbol(head)) {
    looked.emplace(env, head);
    fn = looked->get();
    slot = looked->Slot();
  } else {
    auto v = evalHelper(head, env, true);
    if (!v) return v;
    evaluated = std::move(*v);
    fn = evaluated.get();
  }
  if (NilP(fn)) return base::Fail("Nil when function or macro expected for " + String(head) + ".");

  if (engaged && !Debugger().StepPending() && fn->Type == FunctionType &&
      Debugger().HasEntryBreak(FunctionValue(fn)->Name)) {
    RunDebugger(env);
  }
  auto result = ApplyValue(fn, Cdr(form), env, slot);
  if (!result) return base::Fail(WrapEvaling(form, result.error()));
  if (engaged && Debugger().HasForcedReturnValue()) return Debugger().TakeForcedReturnValue();
  return result;
}

inline base::Result<DataPtr> EvalCore(Data* expr, SymbolTableFrame* env, bool needFunction) {
  if (expr == nullptr) return DataPtr();
  switch (expr->Type) {
    case ConsCellType:
      return EvalList(expr, env);
    case SymbolType: {
      if (NakedSymbol(expr)) return DataPtr(expr);
      std::int32_t slot = 0;
      return env->LookupSymbol(expr, needFunction, &slot, true);
    }
    default:
      return DataPtr(expr);
  }
}

// ---------------------------------------------------------------------------------------------
// Logging.

std::mutex logMu;
std::shared_ptr<const std::vector<LogSink>> logSinks = std::make_shared<std::vector<LogSink>>();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry points.

base::Result<DataPtr> evalHelper(Data* expr, SymbolTableFrame* env, bool needFunction) {
  if (auto within = internal::CheckBound(); !within) [[unlikely]] return std::unexpected(within.error());
  if (Debugger().Engaged()) [[unlikely]] {
    return EvalWithDebugger(expr, env, needFunction);
  }
  return EvalCore(expr, env, needFunction);
}

base::Result<DataPtr> Apply(Data* function, Data* args, SymbolTableFrame* env) {
  return ApplyValue(function, args, env, -1);
}

base::Result<DataPtr> ApplyWithoutEval(Data* function, Data* args, SymbolTableFrame* env) {
  if (function == nullptr) return base::Fail("Nil when function or macro expected.");
  switch (function->Type) {
    case FunctionType: {
      Function* f = FunctionValue(function);
      std::int32_t slot = TaskSlotMark(f);
      FrameMap* frame = (slot == 1 && env != nullptr) ? env->Frame.get() : nullptr;
      return CallFunction(f, args, env, frame, false, slot);
    }
    case MacroType:
      return MacroValue(function)->internalApply(args, env);
    case PrimitiveType:
      return PrimitiveValue(function)->ApplyWithoutEval(args, env);
    default:
      return base::Fail(
          base::Sprintf("%s when function or macro expected for %s.", TypeName(function), String(function)));
  }
}

base::Result<DataPtr> ApplyWithoutEvalWithFrame(Data* fn, Data* args, SymbolTableFrame* env, FrameMap* frame) {
  Function* f = FunctionValue(fn);
  if (f == nullptr) return ApplyWithoutEval(fn, args, env);
  return CallFunction(f, args, env, frame, false, 1);
}

base::Result<DataPtr> ApplyWithoutEvalNoFrame(Data* fn, Data* args, SymbolTableFrame* env) {
  Function* f = FunctionValue(fn);
  if (f == nullptr) return ApplyWithoutEval(fn, args, env);
  return CallFunction(f, args, env, nullptr, false, 1);
}

base::Result<DataPtr> Function::internalApply(Data* args, SymbolTableFrame* env, FrameMap* frame, bool evalArgs) {
  return CallFunction(this, args, env, frame, evalArgs, TaskSlotMark(this));
}

base::Result<DataPtr> Function::ApplyOveriddingEnvironment(Data* args, SymbolTableFrame* env) {
  Ref<SymbolTableFrame> callEnv = NewCallEnvironment(Name, env, nullptr);
  LocalEnvironmentScope scope(callEnv);
  if (auto bound = BindParameters(Name, Params, {RequiredArgCount, VarArgs}, args, env, callEnv.get(), true); !bound) {
    return base::Fail(bound.error());
  }
  PublishEnvironment(callEnv);
  const bool profiled = ProfilingOn();
  std::int64_t number = 0;
  if (profiled) {
    number = NextCallNumber();
    ProfileEnter("func", Name, number);
  }
  auto value = RunBody(this, callEnv.get());
  if (!value) value = base::Fail(InFunction(Name, value.error()));
  if (profiled) ProfileExit("func", Name, number);
  return value;
}

Function::~Function() { internal::FreeAnalysedBodies(this); }

namespace internal {

base::Error WrapEvalingError(Data* form, const base::Error& inner) { return WrapEvaling(form, inner); }

Ref<SymbolTableFrame> MakeCallEnvironment(Function* f, SymbolTableFrame* callerEnv) {
  Ref<SymbolTableFrame> env = NewCallEnvironment(f->Name, f->Env.get(), nullptr);
  env->Previous = Ref<SymbolTableFrame>(callerEnv);
  return env;
}

base::Error InFunctionError(const std::string& name, const base::Error& inner) { return InFunction(name, inner); }

bool CallBindsMore(Function* f, SymbolTableFrame* callerEnv, std::int32_t slot) {
  static Data* const selfSym = Intern("self");
  if (slot == 1 && callerEnv != nullptr && (callerEnv->Frame != nullptr || callerEnv->BindingFor(selfSym))) return true;
  return f->ParentProcess.load(std::memory_order_acquire) != nullptr;
}

base::Result<DataPtr> ApplyFound(Data* fn, Data* args, SymbolTableFrame* env, std::int32_t slot) {
  return ApplyValue(fn, args, env, slot);
}

base::Status CheckCallCount(const Function* f, std::int64_t n) {
  if (f->VarArgs) {
    if (n < f->RequiredArgCount) {
      return base::Fail(
          base::Sprintf("%s expected at least %d parameters, received %d.", f->Name, f->RequiredArgCount, n));
    }
  } else if (n != f->RequiredArgCount) {
    return base::Fail(base::Sprintf("%s expected %d parameters, received %d.", f->Name, f->RequiredArgCount, n));
  }
  return {};
}

namespace {

// As `BindParameters` binds evaluated arguments, taking them from `values`.
void BindValues(Function* f, DataPtr* values, std::size_t n, SymbolTableFrame* env) {
  Data* p = f->Params;
  ListBuilder rest;
  for (std::size_t i = 0; i < n; ++i) {
    if (IsConsKind(p) && NotNilP(p)) {
      env->BindUnshared(Car(p), std::move(values[i]));
      p = Cdr(p);
    } else if (p != nullptr && p->Type == SymbolType) {
      rest.Add(std::move(values[i]));
    }
  }
  if (p != nullptr && p->Type == SymbolType) env->BindUnshared(p, rest.Take());
}

}  // namespace

base::Result<DataPtr> CallWithValues(Function* f, DataPtr* values, std::size_t n, SymbolTableFrame* callerEnv,
                                     std::int32_t slot) {
  if (slot < 0) slot = TaskSlotMark(f);
  if (auto direct = CallWithoutEnvironment(f, values, n, callerEnv, slot, false)) return std::move(*direct);
  FrameMap* frame = (slot == 1 && callerEnv != nullptr) ? callerEnv->Frame.get() : nullptr;
  return CallFunctionWith(f, callerEnv, frame, slot, [&](SymbolTableFrame* env) -> base::Status {
    BindValues(f, values, n, env);
    return {};
  });
}

}  // namespace internal

base::Result<DataPtr> ApplyWithoutEvalToValues(Data* fn, DataPtr* values, std::size_t n, SymbolTableFrame* env) {
  // What the argument list would hold: a null value is a fresh empty list there.
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] == nullptr) values[i] = EmptyCons();
  }
  Function* f = fn != nullptr && fn->Type == FunctionType ? FunctionValue(fn) : nullptr;
  if (f == nullptr) return ApplyWithoutEval(fn, ArrayToList(std::span<const DataPtr>(values, n)), env);
  const std::int32_t slot = TaskSlotMark(f);
  if (auto direct = internal::CallWithoutEnvironment(f, values, n, env, slot, true)) return std::move(*direct);
  FrameMap* frame = (slot == 1 && env != nullptr) ? env->Frame.get() : nullptr;
  return CallFunctionWith(f, env, frame, slot, [&](SymbolTableFrame* callEnv) -> base::Status {
    // The count is checked where `BindParameters` checks it: after the call's bound check.
    if (auto counted = internal::CheckCallCount(f, static_cast<std::int64_t>(n)); !counted) return counted;
    internal::BindValues(f, values, n, callEnv);
    return {};
  });
}

base::Result<DataPtr> Macro::Expand(Data* args, SymbolTableFrame* env) {
  (void)env;
  Ref<SymbolTableFrame> expEnv = NewCallEnvironment(Name, Env.get(), nullptr);
  LocalEnvironmentScope scope(expEnv);
  if (auto bound = BindParameters(Name, Params, {RequiredArgCount, VarArgs}, args, nullptr, expEnv.get(), false);
      !bound) {
    return base::Fail(bound.error());
  }
  PublishEnvironment(expEnv);
  return evalHelper(Body, expEnv.get(), false);
}

base::Result<DataPtr> Macro::internalApply(Data* args, SymbolTableFrame* env) {
  auto expansion = Expand(args, env);
  if (!expansion) return expansion;
  return evalHelper(*expansion, env, false);
}

std::pair<std::int64_t, bool> computeRequiredArgumentCount(const Data* params) {
  std::int64_t count = 0;
  const Data* p = params;
  while (p != nullptr && !NilP(p)) {
    if (p->Type == SymbolType) return {count, true};
    if (!IsConsKind(p)) break;
    ++count;
    p = Cdr(p);
  }
  return {count, false};
}

std::optional<std::string> ParameterListError(const Data* params) {
  const Data* slow = params;
  bool step = false;
  for (const Data* p = params; p != nullptr && !NilP(p);) {
    if (p->Type == SymbolType) return std::nullopt;  // the rest parameter
    if (!IsConsKind(p)) return base::Sprintf("A parameter list ends in %s, which is not a symbol", String(p));
    const Data* name = Car(p);
    if (name == nullptr || name->Type != SymbolType) {
      return base::Sprintf("Parameter %s is not a symbol", String(name));
    }
    p = Cdr(p);
    // The slow walker takes one step for every two of `p`: they meet only on a cycle.
    if (p == slow) return std::string("A parameter list must not be circular");
    step = !step;
    if (!step) slow = Cdr(slow);
  }
  return std::nullopt;
}

namespace {
template <class R>
Ref<R> MakeLambdaRecord(std::string name, DataPtr params, DataPtr body, Ref<SymbolTableFrame> env) {
  auto r = MakeRef<R>();
  auto [count, varArgs] = computeRequiredArgumentCount(params);
  r->Name = std::move(name);
  r->Params = std::move(params);
  r->Body = std::move(body);
  r->Env = std::move(env);
  r->RequiredArgCount = count;
  r->VarArgs = varArgs;
  return r;
}
}  // namespace

Ref<Function> MakeFunction(std::string name, DataPtr params, DataPtr body, Ref<SymbolTableFrame> env) {
  return MakeLambdaRecord<Function>(std::move(name), std::move(params), std::move(body), std::move(env));
}

Ref<Macro> MakeMacro(std::string name, DataPtr params, DataPtr body, Ref<SymbolTableFrame> env) {
  return MakeLambdaRecord<Macro>(std::move(name), std::move(params), std::move(body), std::move(env));
}

DataPtr postProcessShortcuts(Data* expr) {
  Data* head = Car(expr);
  if (head == nullptr || head->Type != SymbolType) return expr;
  const std::string& n = SymbolName(head);
  Data* args = Cdr(expr);
  Data* o = Car(args);
  if (n.size() >= 2 && n.starts_with("<-")) {
    return Cons(Sym("channel-read"), Cons(Sym(std::string_view(n).substr(2)), args));
  }
  if (n.size() >= 2 && n.ends_with("<-")) {
    return Cons(Sym("channel-write"), Cons(Sym(std::string_view(n).substr(0, n.size() - 2)), args));
  }
  if (n.ends_with(":")) {
    return Cons(Sym("get-slot"), Cons(OrEmpty(o), Cons(head, Cdr(args))));
  }
  if (n.ends_with(":!")) {
    Data* m = Sym(std::string_view(n).substr(0, n.size() - 1));
    return Cons(Sym("set-slot!"), Cons(OrEmpty(o), Cons(m, Cons(OrEmpty(Cadr(args)), Cddr(args)))));
  }
  if (n.ends_with(":?")) {
    Data* m = Sym(std::string_view(n).substr(0, n.size() - 1));
    return Cons(Sym("has-slot?"), Cons(OrEmpty(o), Cons(m, Cdr(args))));
  }
  if (n.ends_with(":>")) {
    Data* m = Sym(std::string_view(n).substr(0, n.size() - 1));
    return Cons(Sym("send"), Cons(OrEmpty(o), Cons(m, Cdr(args))));
  }
  if (n.ends_with(":^")) {
    Data* m = Sym(std::string_view(n).substr(0, n.size() - 1));
    return Cons(Sym("send-super"), Cons(m, args));
  }
  return expr;
}

// ---------------------------------------------------------------------------------------------
// Debugger state and error reporting.

base::Result<DataPtr> ProcessError(std::string message, SymbolTableFrame* env) {
  DebuggerState& dbg = Debugger();
  if (dbg.BreakOnError() && dbg.ConsoleActive() && dbg.DebugReplHook.load(std::memory_order_acquire) != nullptr) {
    WriteStdout("ERROR!  " + message + "\n");
    RunDebugger(env);
    return EmptyCons();
  }
  return base::Fail(std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Logging.

void AddLog(LogSink sink) {
  std::lock_guard g(logMu);
  auto next = std::make_shared<std::vector<LogSink>>(*std::atomic_load(&logSinks));
  next->push_back(std::move(sink));
  std::atomic_store(&logSinks, std::shared_ptr<const std::vector<LogSink>>(std::move(next)));
}

void LogText(const std::string& text) {
  WriteStdout(text);
  std::fflush(stdout);
  auto sinks = std::atomic_load(&logSinks);
  for (const LogSink& sink : *sinks) sink(text);
}

}  // namespace parenth
