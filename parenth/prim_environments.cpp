// Built-ins: environments as values (inspecting, looking up and binding in a chosen environment,
// named top-level environments, restricting an environment).
//
// Sandboxes. A restricted environment is the sandbox of handler code, and such code must never
// get hold of an unrestricted environment or change bindings outside its sandbox. So, called
// from a restricted environment, `procedure-environment` refuses to hand out an unrestricted
// defining environment, and `environment-define` and `environment-assign!` refuse to change a
// binding that lives in an unrestricted environment (the restriction error of the registry).
#include <string>
#include <vector>

#include "parenth/builtins.h"
#include "parenth/callable.h"
#include "parenth/environment.h"
#include "parenth/primitives.h"
#include "parenth/systems_util.h"

namespace parenth {

namespace {

// Gives Lisp code built-ins that inspect, search and change environments passed as values. The
// wrappers OneEnv and EnvSym check the arguments and hand each body two environments: `target`,
// the one passed in, and `env`, the caller's, which serves error reports and the sandbox checks.
// Name lookups climb from the target through its parents to the nearest binding, then read the
// value: null means unassigned, and a macro is treated apart from ordinary values. Built-ins that
// change a binding or hand out a function's environment first compare the restriction of the
// caller with that of the environment concerned.
SymbolTableFrame* EnvArg(const Data* d) { return EnvironmentValue(d); }
bool SymbolArg(const Data* d) { return d != nullptr && d->Type == SymbolType; }
// The empty list passes too, so make-top-level-environment can be called with no names at all.
bool ListArg(const Data* d) { return NilP(d) || d->Type == ConsCellType || d->Type == AlistType; }

// The binding of `sym` in `env` or its nearest ancestor, and the environment that holds it.
std::pair<Ref<Binding>, SymbolTableFrame*> FindWithHolder(SymbolTableFrame* env, const Data* sym) {
  // The walk goes from the inside out, so an inner binding hides an outer one of the same symbol.
  // The holder comes back as a plain pointer and stays valid only while the chain starting at
  // `env` is alive.
  for (SymbolTableFrame* e = env; e != nullptr; e = e->Parent.get()) {
    if (Ref<Binding> b = e->BindingFor(sym)) return {b, e};
  }
  // Callers detect an unbound name by the null binding; the holder must not be used in that case.
  return {nullptr, nullptr};
}

using OneEnvBody = base::Result<DataPtr> (*)(SymbolTableFrame* target, SymbolTableFrame* env);

// Built-ins of one environment argument.
PrimitiveBody OneEnv(std::string name, OneEnvBody body) {
  // `name` and `body` are captured by value because the returned closure outlives this call and
  // runs whenever Lisp code invokes the built-in.
  return [name, body](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    SymbolTableFrame* target = EnvArg(Car(args));
    if (target == nullptr) return BuiltinFail(name + " requires an environment as it's argument", env);
    return body(target, env);
  };
}

using EnvSymBody = base::Result<DataPtr> (*)(SymbolTableFrame* target, Data* sym, Data* args, SymbolTableFrame* env);

// Built-ins of an environment and a symbol; `envName` is the name the first message uses.
PrimitiveBody EnvSym(std::string envName, std::string symName, EnvSymBody body) {
  // The body also receives the whole argument list, since Assign and Define fetch their third
  // argument from it; the checks here cover just the first two.
  return [envName, symName, body](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    SymbolTableFrame* target = EnvArg(Car(args));
    if (target == nullptr) return BuiltinFail(envName + " requires an environment as it's first argument", env);
    Data* sym = Cadr(args);
    if (!SymbolArg(sym)) return BuiltinFail(symName + " requires a symbol as it's second argument", env);
    return body(target, sym, args, env);
  };
}

// Shorthand for the usual case in which both messages use one name; environment-assigned? is the
// registration that passes two.
PrimitiveBody EnvSym(std::string name, EnvSymBody body) { return EnvSym(name, name, body); }

DataPtr Bool(bool b) { return DataPtr(BooleanWithValue(b)); }

// Collects counted references first, so callers read values and build lists after the walk over
// the environment has ended, with each binding still alive. The cast is needed because the walk
// yields const references while Ref<Binding> wants a mutable pointer.
std::vector<Ref<Binding>> OwnBindings(SymbolTableFrame* e) {
  std::vector<Ref<Binding>> out;
  e->ForEachBinding([&](const Binding& b) { out.emplace_back(const_cast<Binding*>(&b)); });
  return out;
}

// Returns the symbols bound in `target` as a list; with `macrosOnly`, just those whose current
// value is a macro.
base::Result<DataPtr> BoundNames(SymbolTableFrame* target, bool macrosOnly) {
  std::vector<DataPtr> names;
  for (const auto& b : OwnBindings(target)) {
    if (macrosOnly) {
      DataPtr v = b->Val();
      // An unassigned binding has a null value and so cannot be a macro; the null test must come
      // before the type is read.
      if (v == nullptr || v->Type != MacroType) continue;
    }
    names.emplace_back(b->Sym);
  }
  return ArrayToList(names);
}

// Sorts a name into one of four symbols. The order of the tests matters: the binding must exist
// before its value is read, and the value must be non-null before its type is. A binding whose
// value is null gives "unassigned", one holding 5 gives "normal".
base::Result<DataPtr> ReferenceType(SymbolTableFrame* target, Data* sym, Data*, SymbolTableFrame*) {
  auto [b, holder] = FindWithHolder(target, sym);
  if (!b) return DataPtr(Intern("unbound"));
  DataPtr v = b->Val();
  if (v == nullptr) return DataPtr(Intern("unassigned"));
  if (v->Type == MacroType) return DataPtr(Intern("macro"));
  return DataPtr(Intern("normal"));
}

// Tests just that a binding exists in the target or an ancestor, so an unassigned name counts as
// bound.
base::Result<DataPtr> Bound(SymbolTableFrame* target, Data* sym, Data*, SymbolTableFrame*) {
  return Bool(FindWithHolder(target, sym).first != nullptr);
}

// Answers false only for a name that is bound but has no value. Unbound names and macros are
// errors, so a caller cannot mistake them for an unassigned variable.
base::Result<DataPtr> Assigned(SymbolTableFrame* target, Data* sym, Data*, SymbolTableFrame* env) {
  auto [b, holder] = FindWithHolder(target, sym);
  if (!b) return BuiltinFail("environment-assigned?: name is unbound", env);
  DataPtr v = b->Val();
  if (v == nullptr) return Bool(false);
  if (v->Type == MacroType) return BuiltinFail("environment-assigned?: name is bound to a macro", env);
  return Bool(true);
}

// Returns the value of an ordinary binding. The three failures mirror the other answers of
// ReferenceType, and a macro has to be fetched with environment-lookup-macro instead.
base::Result<DataPtr> Lookup(SymbolTableFrame* target, Data* sym, Data*, SymbolTableFrame* env) {
  auto [b, holder] = FindWithHolder(target, sym);
  if (!b) return BuiltinFail("environment-lookup: name is unbound", env);
  DataPtr v = b->Val();
  if (v == nullptr) return BuiltinFail("environment-lookup: name is unassigned", env);
  if (v->Type == MacroType) return BuiltinFail("environment-lookup: name is bound to a macro", env);
  return v;
}

// Unlike Lookup, this does not fail over the name: unbound, unassigned and ordinary names all
// answer false, and only a macro is returned as itself.
base::Result<DataPtr> LookupMacro(SymbolTableFrame* target, Data* sym, Data*, SymbolTableFrame*) {
  auto [b, holder] = FindWithHolder(target, sym);
  DataPtr v = b ? b->Val() : nullptr;
  if (v != nullptr && v->Type == MacroType) return v;
  return Bool(false);
}

// Replaces the value of an existing binding, wherever in the chain it lives, and returns the new
// value.
base::Result<DataPtr> Assign(SymbolTableFrame* target, Data* sym, Data* args, SymbolTableFrame* env) {
  auto [b, holder] = FindWithHolder(target, sym);
  // An unbound name yields the empty list, and no binding is created; creating one is the job of
  // Define.
  if (!b) return EmptyCons();
  // The holder is tested, not the target, because a restricted target can inherit from an
  // unrestricted parent. If sandbox code assigns a name found only in the global environment, the
  // target is the sandbox but the holder is global, so the call is refused.
  if (RestrictedEnv(env) && !RestrictedEnv(holder)) return RestrictedFail("environment-assign!");
  // This must precede the exchange, so that a protected binding keeps its value when the call
  // fails.
  if (b->Protected()) return base::Fail(SymbolName(sym) + " is a protected binding");
  DataPtr value = Caddr(args);
  DataPtr old = b->ExchangeVal(value);
  return value;
}

// EnvSym still checks the arguments, so a wrong environment or symbol fails before this answer is
// given.
base::Result<DataPtr> Definable(SymbolTableFrame*, Data*, Data*, SymbolTableFrame*) { return Bool(true); }

// Binds in `target` itself and never in an ancestor, which is why the restriction test looks at
// the target, while Assign looks at the holder.
base::Result<DataPtr> Define(SymbolTableFrame* target, Data* sym, Data* args, SymbolTableFrame* env) {
  if (RestrictedEnv(env) && !RestrictedEnv(target)) return RestrictedFail("environment-define");
  // Binding can fail, and that error is passed on unchanged; the value is returned only after
  // success.
  auto r = target->BindLocallyTo(sym, Caddr(args));
  if (!r) return r;
  return DataPtr(Caddr(args));
}

// Accepts the global environment or a direct child of it. A call from deeper down, such as a
// function's local frame whose parent is not global, is an error.
base::Result<DataPtr> TheEnvironment(Data*, SymbolTableFrame* env) {
  SymbolTableFrame* global = GlobalEnvironment();
  if (env != nullptr && (env == global || env->Parent.get() == global)) return EnvironmentWithValue(Ref<SymbolTableFrame>(env));
  return BuiltinFail("the-environment can only be called from a top-level environment", env);
}

// Returns the environment a user function was defined in. Values without a Function object are
// rejected before `f` is used.
base::Result<DataPtr> ProcedureEnvironment(Data* args, SymbolTableFrame* env) {
  Function* f = FunctionValue(Car(args));
  if (f == nullptr) return BuiltinFail("procedure-environment requires a user written function as it's argument", env);
  // A library function's environment is outside the sandbox: handing it over would let the
  // sandbox evaluate there.
  if (RestrictedEnv(env) && !RestrictedEnv(f->Env.get())) return RestrictedFail("procedure-environment");
  if (!f->Env) return EmptyCons();
  return EnvironmentWithValue(f->Env);
}

// Marks the calling environment itself, and nothing in these built-ins clears the flag again. The
// release store makes earlier writes visible to a thread that sees the flag through an acquire
// load.
base::Result<DataPtr> RestrictEnvironment(Data*, SymbolTableFrame* env) {
  if (env != nullptr) env->IsRestricted.store(true, std::memory_order_release);
  return StringWithValue("OK");
}

// Takes an optional name string, then optional lists of symbols and values. For ("tools" (a b) (1
// 2)) the name is "tools", `rest` holds the two lists, `n` is 2, and a is bound to 1 and b to 2.
base::Result<DataPtr> MakeTopLevelEnvironment(Data* args, SymbolTableFrame* env) {
  std::string name = "anonymous top level";
  Data* rest = args;
  if (Car(args) != nullptr && Car(args)->Type == StringType) {
    name = StringValue(Car(args));
    rest = Cdr(args);
  }
  // Counted after the name has been taken off, so the branches below depend only on how many lists
  // follow.
  const std::int64_t n = Length(rest);
  Ref<SymbolTableFrame> made = NewSymbolTableFrameBelow(GlobalEnvironment(), name);
  DataPtr result = EnvironmentWithValue(made);
  if (n == 1) {
    Data* names = Car(rest);
    if (!ListArg(names)) return BuiltinFail("make-top-level-environment expects binding names to be a list", env);
    for (Data* c = names; NotNilP(c); c = Cdr(c)) {
      if (!SymbolArg(Car(c))) return BuiltinFail("make-top-level-environment expects binding names to be symbols", env);
      // With names alone, each symbol is bound to null, which the lookups above report as
      // unassigned.
      if (auto r = made->BindLocallyTo(Car(c), nullptr); !r) return r;
    }
  } else if (n == 2) {
    Data* names = Car(rest);
    Data* values = Cadr(rest);
    if (!ListArg(names)) return BuiltinFail("make-top-level-environment expects binding names to be a list", env);
    if (!ListArg(values)) return BuiltinFail("make-top-level-environment expects binding values to be a list", env);
    // Equal lengths are required up front because the loop below tests only `c` for its end and
    // steps `v` along with it.
    if (Length(names) != Length(values)) {
      return BuiltinFail("make-top-level-environment expects binding names and values lists to be the same length", env);
    }
    Data* v = values;
    for (Data* c = names; NotNilP(c); c = Cdr(c), v = Cdr(v)) {
      if (!SymbolArg(Car(c))) return BuiltinFail("make-top-level-environment expects binding names to be symbols", env);
      if (auto r = made->BindLocallyTo(Car(c), Car(v)); !r) return r;
    }
  }
  return result;
}

base::Result<DataPtr> FindTopLevel(Data* args, SymbolTableFrame* env) {
  Data* n = Car(args);
  if (n == nullptr || (n->Type != StringType && n->Type != SymbolType)) {
    return BuiltinFail("find-top-level-environment expects a symbol or string environment name", env);
  }
  Ref<SymbolTableFrame> found = FindTopLevelEnvironment(StringValue(n));
  // An unknown name is not an error: the caller gets the empty list and can test for it.
  if (!found) return EmptyCons();
  return EnvironmentWithValue(found);
}

}  // namespace

// Ties each body to its Lisp name and argument count; the built-ins are unavailable to Lisp code
// until this has run.
void RegisterEnvironmentBuiltins() {
  MakePrimitiveFunction("environment?", "1", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    return Bool(Car(args) != nullptr && Car(args)->Type == EnvironmentType);
  });
  MakePrimitiveFunction("environment-has-parent?", "1",
                        OneEnv("environment-has-parent?", [](SymbolTableFrame* t, SymbolTableFrame*) -> base::Result<DataPtr> {
                          return Bool(t->Parent != nullptr);
                        }));
  MakePrimitiveFunction("environment-bound-names", "1",
                        OneEnv("environment-bound-names", [](SymbolTableFrame* t, SymbolTableFrame*) { return BoundNames(t, false); }));
  MakePrimitiveFunction("environment-macro-names", "1",
                        OneEnv("environment-macro-names", [](SymbolTableFrame* t, SymbolTableFrame*) { return BoundNames(t, true); }));
  MakePrimitiveFunction("environment-bindings", "1",
                        OneEnv("environment-bindings", [](SymbolTableFrame* t, SymbolTableFrame*) -> base::Result<DataPtr> {
                          std::vector<DataPtr> out;
                          for (const auto& b : OwnBindings(t)) {
                            DataPtr v = b->Val();
                            // An entry is (name value), or just (name) when the value is null or
                            // the empty list. With x bound to 3 and y unassigned, the result holds
                            // (x 3) and (y).
                            out.push_back(NotNilP(v) ? InternalMakeList(b->Sym, v) : InternalMakeList(b->Sym));
                          }
                          return ArrayToList(out);
                        }));
  MakePrimitiveFunction("environment-reference-type", "2", EnvSym("environment-reference-type?", ReferenceType));
  MakePrimitiveFunction("environment-bound?", "2", EnvSym("environment-bound?", Bound));
  MakePrimitiveFunction("environment-assigned?", "2", EnvSym("environment-asigned?", "environment-assigned?", Assigned));
  MakePrimitiveFunction("environment-lookup", "2", EnvSym("environment-lookup", Lookup));
  MakePrimitiveFunction("environment-lookup-macro", "2", EnvSym("environment-lookup-macro", LookupMacro));
  MakePrimitiveFunction("environment-assignable?", "2", EnvSym("environment-assignable?", Bound));
  MakePrimitiveFunction("environment-assign!", "3", EnvSym("environment-assign!", Assign));
  MakePrimitiveFunction("environment-definable?", "2", EnvSym("environment-definable?", Definable));
  MakePrimitiveFunction("environment-define", "3", EnvSym("environment-define", Define));
  MakePrimitiveFunction("the-environment", "0", TheEnvironment);
  MakePrimitiveFunction("procedure-environment", "1", ProcedureEnvironment);
  MakePrimitiveFunction("restrict-environment", "0", RestrictEnvironment);
  // This and the next three go through the restricted registration, because each can hand out an
  // environment other than the caller's own: a parent, the global one, a new one below global, or
  // one found by name.
  MakeRestrictedPrimitiveFunction("environment-parent", "1",
                                  OneEnv("environment-parent", [](SymbolTableFrame* t, SymbolTableFrame*) -> base::Result<DataPtr> {
                                    // The top of the chain has no parent and yields the empty
                                    // list.
                                    if (!t->Parent) return EmptyCons();
                                    return EnvironmentWithValue(t->Parent);
                                  }));
  MakeRestrictedPrimitiveFunction("system-global-environment", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    return EnvironmentWithValue(Ref<SymbolTableFrame>(GlobalEnvironment()));
  });
  MakeRestrictedPrimitiveFunction("make-top-level-environment", "1|2|3", MakeTopLevelEnvironment);
  MakeRestrictedPrimitiveFunction("find-top-level-environment", "1", FindTopLevel);
}

}  // namespace parenth
