// Built-ins: mutators of bindings and list cells.
#include <string>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using base::Result;

// Where `SetTo` from `env` would store `sym`: true when that place lies outside the restricted
// part of the environment chain (a binding in an environment that is not restricted). Frame
// slots of the environment's own frame object count as inside.
bool StoresOutsideSandbox(SymbolTableFrame* env, Data* sym) {
  if (env->BindingFor(sym)) return false;
  if (env->Frame && env->Frame->HasSlot(SymbolName(NakedSymbolFrom(sym)))) return false;
  for (SymbolTableFrame* e = env->Parent.get(); e != nullptr; e = e->Parent.get()) {
    if (e->BindingFor(sym)) return !e->IsRestricted.load(std::memory_order_acquire);
  }
  return false;
}

Result<DataPtr> SetBang(Data* args, SymbolTableFrame* env) {
  Data* sym = Car(args);
  if (sym == nullptr || sym->Type != SymbolType) {
    return ProcessError("set! requires a raw (unevaluated) symbol as it's first argument.", env);
  }
  auto value = Eval(Cadr(args), env);
  if (!value) return value;
  // Sandboxed code may change its own bindings, never those of the environments around it.
  if (env->IsRestricted.load(std::memory_order_acquire) && StoresOutsideSandbox(env, sym)) {
    return base::Fail(SymbolName(sym) + " is a protected binding");
  }
  return env->SetTo(sym, *value);
}

Result<DataPtr> SetHalf(Data* args, SymbolTableFrame* env, bool car) {
  auto cell = Eval(Car(args), env);
  if (!cell) return cell;
  if (!IsConsKind(*cell)) {
    return ProcessError(car ? "set-car! requires a pair as it's first argument."
                            : "set-cdr! requires a pair as it's first argument.",
                        env);
  }
  auto value = Eval(Cadr(args), env);
  if (!value) return value;
  if (car) {
    SetCar(*cell, *value);
  } else {
    SetCdr(*cell, *value);
  }
  return value;
}

Result<DataPtr> SetNthBang(Data* args, SymbolTableFrame* env) {
  auto list = Eval(Car(args), env);
  if (!list) return list;
  if (!NilP(*list) && (*list)->Type != ConsCellType && (*list)->Type != AlistType) {
    return ProcessError("set-nth! requires a list as it's first argument.", env);
  }
  auto index = Eval(Cadr(args), env);
  if (!index) return index;
  auto value = Eval(Caddr(args), env);
  if (!value) return value;
  if (NilP(*list)) return value;
  return SetNth(*list, IntegerValue(*index), *value);
}

}  // namespace

void RegisterMutatorBuiltins() {
  MakeSpecialForm("set!", "2", SetBang);
  MakeSpecialForm("set-car!", "2", [](Data* a, SymbolTableFrame* e) { return SetHalf(a, e, true); });
  MakeSpecialForm("set-cdr!", "2", [](Data* a, SymbolTableFrame* e) { return SetHalf(a, e, false); });
  MakeSpecialForm("set-nth!", "3", SetNthBang);
}

}  // namespace parenth
