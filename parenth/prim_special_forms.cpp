// Built-ins: special forms (conditionals, definitions, local bindings and loops, sequencing,
// apply and the two pipeline forms).
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using base::Result;

// Implements the forms that control evaluation: conditionals, definitions, local bindings, loops,
// apply and pipelines. The special form handlers take their argument list unevaluated and call
// Eval on just the parts they need, in the order they need them, while evaluateBody runs the
// expression sequences they share. Binding forms create a local environment, fill it through
// bindLetLocals or BindLocallyTo, and run their body in it. A failed result is returned at once,
// so later expressions are not evaluated.
bool IsListKind(const Data* d) { return d != nullptr && (d->Type == ConsCellType || d->Type == AlistType); }
// The list kind or nil (no cell at all).
bool ListOrNil(const Data* d) { return d == nullptr || IsListKind(d); }
bool IsSymbol(const Data* d) { return d != nullptr && d->Type == SymbolType; }

// Walks a list up to its first empty pair.
template <class F>
void ForEach(Data* list, F&& fn) {
  for (Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) fn(Car(c));
}

// Gives the value of the last expression, or nil when there are none. The signature matches a
// special form handler, which lets `begin` register this function directly.
Result<DataPtr> evaluateBody(Data* body, SymbolTableFrame* env) {
  DataPtr value;
  for (Data* c = body; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    auto v = Eval(Car(c), env);
    if (!v) return v;
    value = std::move(*v);
  }
  return value;
}

Result<DataPtr> Fail(std::string text, SymbolTableFrame* env) { return ProcessError(std::move(text), env); }

// A fresh environment for a local-binding or loop form: below `env`, entered from it.
Ref<SymbolTableFrame> LocalEnvironment(SymbolTableFrame* env, std::string name) {
  Ref<SymbolTableFrame> local = NewSymbolTableFrameBelow(env, std::move(name));
  local->Previous = Ref<SymbolTableFrame>(env);
  return local;
}

Result<DataPtr> Cond(Data* args, SymbolTableFrame* env) {
  // Interned once and kept for later calls, so the lookup by name is not repeated on each
  // evaluation.
  static Data* const elseSym = Intern("else");
  for (Data* c = args; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* clause = Car(c);
    if (!ListOrNil(clause)) return Fail("Cond expect a sequence of clauses that are lists", env);
    // An else clause ends the search wherever it stands, so clauses after it are not reached.
    if (IsEqual(Car(clause), elseSym)) return evaluateBody(Cdr(clause), env);
    auto test = Eval(Car(clause), env);
    if (!test) return test;
    // A true test with no expressions after it gives nil, not the value of the test.
    if (BooleanValue(*test)) return evaluateBody(Cdr(clause), env);
  }
  return DataPtr();
}

// The key is evaluated once, while the data in the clauses are compared as written, without
// evaluation. In `(case 2 ((1 2) x) (else y))` the key 2 equals the second datum of the first
// clause, so x is evaluated and y is not.
Result<DataPtr> Case(Data* args, SymbolTableFrame* env) {
  static Data* const elseSym = Intern("else");
  auto key = Eval(Car(args), env);
  if (!key) return key;
  for (Data* c = Cdr(args); IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* clause = Car(c);
    if (!ListOrNil(clause)) return Fail("Case expectes a sequence of clauses that are lists", env);
    Data* data = Car(clause);
    // Has to come before the list check below, which would reject the bare symbol else as a
    // malformed clause.
    if (data == elseSym) return evaluateBody(Cdr(clause), env);
    if (!ListOrNil(data)) return Fail("Case the condition part of clauses to be lists of 'else", env);
    for (Data* d = data; IsConsKind(d) && NotNilP(d); d = Cdr(d)) {
      if (IsEqual(Car(d), *key)) return evaluateBody(Cdr(clause), env);
    }
  }
  return DataPtr();
}

Result<DataPtr> If(Data* args, SymbolTableFrame* env) {
  auto test = Eval(Car(args), env);
  if (!test) return test;
  if (BooleanValue(*test)) return Eval(Cadr(args), env);
  return Eval(Car(Cddr(args)), env);  // the count was checked: nil without an else branch
}

// Serves both `when` and `unless`: the body runs if the truth of the test equals `expected`, and
// otherwise the result is nil.
Result<DataPtr> When(Data* args, SymbolTableFrame* env, bool expected) {
  auto test = Eval(Car(args), env);
  if (!test) return test;
  if (BooleanValue(*test) == expected) return evaluateBody(Cdr(args), env);
  return DataPtr();
}

Result<DataPtr> Lambda(Data* args, SymbolTableFrame* env) {
  Data* params = Car(args);
  if (!ListOrNil(params)) return Fail("A lambda requires a parameter list", env);
  if (auto bad = ParameterListError(params)) return Fail(std::move(*bad), env);
  // The function keeps a reference to the defining environment, which is how its body can still
  // reach the surrounding variables when called later. DefinitionOf tests for the name "unnamed"
  // to recognise functions made here, so the two strings must stay the same.
  return FunctionWithValue(MakeFunction("unnamed", params, Cdr(args), Ref<SymbolTableFrame>(env)));
}

Result<DataPtr> NamedLambda(Data* args, SymbolTableFrame* env) {
  Data* spec = Car(args);
  // Unlike Lambda, nil is refused here because the list must at least hold the name. For `(add a
  // b)` the name is add and the rest, `(a b)`, is the parameter list.
  if (!IsListKind(spec)) return Fail("A lambda requires a name/parameter list", env);
  Data* name = Car(spec);
  if (!IsSymbol(name)) return Fail("A named lambda requires a name that is a symbol", env);
  if (auto bad = ParameterListError(Cdr(spec))) return Fail(std::move(*bad), env);
  return FunctionWithValue(MakeFunction(SymbolName(name), Cdr(spec), Cdr(args), Ref<SymbolTableFrame>(env)));
}

// Handles two shapes. `(define x 3)` evaluates the second argument and binds the result, whereas
// `(define (sq n) (* n n))` evaluates nothing and binds a function named sq with parameters `(n)`
// and body `((* n n))`.
Result<DataPtr> Define(Data* args, SymbolTableFrame* env) {
  Data* target = Car(args);
  if (IsSymbol(target)) {
    auto value = Eval(Cadr(args), env);
    if (!value) return value;
    return env->BindLocallyTo(target, *value);
  }
  if (target == nullptr || IsListKind(target)) {
    Data* name = Car(target);
    if (!IsSymbol(name)) return Fail("Function name has to be a symbol", env);
    // Looked up before the function is built, so a refused definition leaves the environment as it
    // was.
    DataPtr existing = env->ValueOfWithFunctionSlotCheck(name, true);
    if (existing != nullptr && existing->Type == PrimitiveType) {
      return Fail(base::Sprintf("Primitive function %s can not be redefined.", SymbolName(name)), env);
    }
    if (auto bad = ParameterListError(Cdr(target))) return Fail(std::move(*bad), env);
    DataPtr fn = FunctionWithValue(MakeFunction(SymbolName(name), Cdr(target), Cdr(args), Ref<SymbolTableFrame>(env)));
    return env->BindLocallyTo(name, fn);
  }
  return Fail("Invalid definition", env);
}

Result<DataPtr> Defmacro(Data* args, SymbolTableFrame* env) {
  Data* spec = Car(args);
  if (!ListOrNil(spec)) return Fail("Invalid macro definition", env);
  Data* name = Car(spec);
  if (!IsSymbol(name)) return Fail("Macro name has to be a symbol", env);
  if (auto bad = ParameterListError(Cdr(spec))) return Fail(std::move(*bad), env);
  // A macro takes the single expression after its name and parameter list, where Define passes on
  // the whole remaining body.
  DataPtr macro = MacroWithValue(MakeMacro(SymbolName(name), Cdr(spec), Cadr(args), Ref<SymbolTableFrame>(env)));
  return env->BindLocallyTo(name, macro);
}

// Validation pass over a binding list; for letrec the names are bound to nil as they pass.
Result<DataPtr> ValidateBindings(Data* bindings, SymbolTableFrame* local, bool recursive, SymbolTableFrame* env) {
  for (Data* c = bindings; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* b = Car(c);
    if (!ListOrNil(b)) return Fail("Let requires a list of bindings (with are pairs) as it's first argument", env);
    if (!IsSymbol(Car(b))) return Fail("First part of a let binding pair must be a symbol", env);
    if (recursive) {
      // Binding each name before any value is computed lets a letrec initialiser refer to a later
      // name and find the local variable instead of one outside.
      if (auto r = local->BindLocallyTo(Car(b), nullptr); !r) return r;
    }
  }
  return DataPtr();
}

// Initialisers are evaluated in `evalEnv` and their values bound in `local`; `env` is used just
// for reporting malformed bindings.
Result<DataPtr> bindLetLocals(Data* bindings, SymbolTableFrame* local, SymbolTableFrame* evalEnv, bool recursive,
                              SymbolTableFrame* env) {
  // The whole list is checked first, so a malformed binding at the end is reported before any
  // initialiser has run and had side effects.
  if (auto v = ValidateBindings(bindings, local, recursive, env); !v) return v;
  for (Data* c = bindings; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* b = Car(c);
    auto value = Eval(Cadr(b), evalEnv);
    if (!value) return value;
    // Bound straight after its evaluation, so that when `evalEnv` is `local` the next initialiser
    // already sees this value.
    if (auto r = local->BindLocallyTo(Car(b), *value); !r) return r;
  }
  return DataPtr();
}

Result<DataPtr> LetCommon(Data* args, SymbolTableFrame* env, bool sequential, bool recursive) {
  Data* bindings = Car(args);
  if (!ListOrNil(bindings)) return Fail("Let requires a list of bindings as it's first argument", env);
  Ref<SymbolTableFrame> local = LocalEnvironment(env, "let");
  // Declared after `local`, so the scope ends while the reference to the environment is still
  // held.
  LocalEnvironmentScope scope(local);
  // This choice separates let from let* and letrec. With an outer x of 1, `(let ((x 2) (y x)) y)`
  // reads x from `env` and gives 1, while let* reads it from `local` and gives 2.
  SymbolTableFrame* evalEnv = (sequential || recursive) ? local.get() : env;
  if (auto r = bindLetLocals(bindings, local.get(), evalEnv, recursive, env); !r) return r;
  return evaluateBody(Cdr(args), local.get());
}

// Turns the loop into a function and calls it once. `(let loop ((i 0) (s 5)) ...)` yields the
// parameters `(i s)`, the initial expressions `(0 5)` and a body made of everything after the
// bindings. The name is bound in `local`, which is also the function's environment, so the body
// can call itself by that name.
Result<DataPtr> namedLetImpl(Data* args, SymbolTableFrame* env) {
  Data* name = Car(args);
  Data* bindings = Cadr(args);
  if (!ListOrNil(bindings)) return Fail("A named let requires a list of bindings as it's second argument", env);
  std::vector<DataPtr> params, inits;
  for (Data* c = bindings; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* b = Car(c);
    if (!IsSymbol(Car(b))) return Fail("The first element of a binding must be a symbol", env);
    params.emplace_back(Car(b));
    // Stored as expressions, not values; they are handed to Apply with the caller's `env`, outside
    // the environment that holds the loop name.
    inits.emplace_back(Cadr(b));
  }
  Ref<SymbolTableFrame> local = LocalEnvironment(env, SymbolName(name));
  LocalEnvironmentScope scope(local);
  if (auto r = local->BindLocallyTo(name, nullptr); !r) return r;
  DataPtr paramList = params.empty() ? DataPtr() : ArrayToList(params);
  DataPtr fn = FunctionWithValue(MakeFunction(SymbolName(name), paramList, Cddr(args), local));
  if (auto r = local->BindLocallyTo(name, fn); !r) return r;
  DataPtr initList = inits.empty() ? DataPtr() : ArrayToList(inits);
  // `fn` is declared after `scope`, so it is dropped first and the loop function is then held
  // by its binding alone when leaving `local` frees the pair.
  return FunctionValue(fn)->Apply(initList, env);
}

Result<DataPtr> Let(Data* args, SymbolTableFrame* env) {
  // A symbol in first place selects the named loop form, since an ordinary let has its binding
  // list there.
  if (IsSymbol(Car(args))) return namedLetImpl(args, env);
  return LetCommon(args, env, false, false);
}

// Works in two passes so that each step sees the values of the finished round. With i at 1 and s
// at 0, the steps `(+ i 1)` and `(+ s i)` give 2 and 1; binding i at once would make s 2. A
// failing step also leaves every variable as it was.
Result<DataPtr> rebindDoLocals(Data* bindings, SymbolTableFrame* local) {
  std::vector<std::pair<Data*, DataPtr>> values;
  for (Data* c = bindings; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* b = Car(c);
    Data* step = Caddr(b);
    if (NilP(step)) {
      // A variable without a step keeps its value, which is read back and bound again with the
      // others.
      values.emplace_back(Car(b), local->ValueOfWithFunctionSlotCheck(Car(b), false));
    } else {
      auto v = Eval(step, local);
      if (!v) return v;
      values.emplace_back(Car(b), std::move(*v));
    }
  }
  for (auto& [sym, value] : values) {
    if (auto r = local->BindLocallyTo(sym, std::move(value)); !r) return r;
  }
  return DataPtr();
}

// Each round runs the test, then the body, then the steps. In `(do ((i 0 (+ i 1))) ((== i 3) i))`
// the test sees 0, 1, 2 and 3, and the form returns 3.
Result<DataPtr> Do(Data* args, SymbolTableFrame* env) {
  Data* bindings = Car(args);
  if (!ListOrNil(bindings)) return Fail("Do requires a list of bindings as it's first argument", env);
  Data* testClause = Cadr(args);
  if (!ListOrNil(testClause)) return Fail("Do requires a list as it's second argument", env);
  Data* body = Cddr(args);
  Ref<SymbolTableFrame> local = LocalEnvironment(env, "do");
  LocalEnvironmentScope scope(local);
  // The initialisers run in `env`, as in a plain let, so they can't see each other's variables.
  if (auto r = bindLetLocals(bindings, local.get(), env, false, env); !r) return r;
  DataPtr last;
  for (;;) {
    auto test = Eval(Car(testClause), local.get());
    if (!test) return test;
    if (BooleanValue(*test)) {
      // With no result expressions the value of the last body run is returned, or nil if the test
      // held on the first round.
      if (NilP(Cdr(testClause))) return last;
      return evaluateBody(Cdr(testClause), local.get());
    }
    auto v = evaluateBody(body, local.get());
    if (!v) return v;
    last = std::move(*v);
    if (auto r = rebindDoLocals(bindings, local.get()); !r) return r;
  }
}

Result<DataPtr> ApplyForm(Data* args, SymbolTableFrame* env) {
  Data* fn = Car(args);
  if (fn == nullptr || (fn->Type != FunctionType && fn->Type != PrimitiveType)) {
    return Fail(base::Sprintf("apply requires a function as it's first argument, but got %s.", String(fn)), env);
  }
  std::vector<DataPtr> rest;
  ForEach(Cdr(args), [&](Data* a) { rest.emplace_back(a); });
  if (rest.empty()) return Fail("The last argument to apply must be a list", env);
  DataPtr last = rest.back();
  if (!NilP(last) && !IsListKind(last)) return Fail("The last argument to apply must be a list", env);
  rest.pop_back();
  // Leading values are put in front of the final list: `(apply + 1 2 '(3 4))` has 1 and 2 in
  // `rest` and `(3 4)` in `last`, which gives the arguments `(1 2 3 4)`.
  DataPtr list = rest.empty() ? last : ArrayToListWithTail(rest, last);
  // No values at all: the function gets no arguments ((apply + '()) is 0), not the single
  // empty list that applying to an empty list of values would hand a built-in.
  if (NilP(list) && fn->Type == PrimitiveType) return PrimitiveValue(fn)->Apply(EmptyCons(), env);
  return ApplyWithoutEval(fn, list, env);
}

// The form of one pipeline step with `value` inserted as its first argument.
DataPtr PipelineForm(Data* step, Data* value) {
  // With the value 5, the step `(- 2)` becomes `(- 5 2)` and a bare symbol f becomes `(f 5)`.
  if (step == nullptr || IsListKind(step)) return Cons(Car(step), Cons(value, Cdr(step)));
  return InternalMakeList(step, value);
}

// Feeds each result into the next step. `(-> 5 (- 2) (* 3))` evaluates `(- 5 2)` to 3, then `(* 3
// 3)`, and returns 9.
Result<DataPtr> Chain(Data* args, SymbolTableFrame* env) {
  auto value = Eval(Car(args), env);
  if (!value) return value;
  DataPtr current = std::move(*value);
  for (Data* c = Cdr(args); IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    DataPtr form = PipelineForm(Car(c), current != nullptr ? current.get() : nullptr);
    auto next = Eval(form, env);
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

// Every step receives the original value and its own result is dropped, though an error still
// stops the form. `(=> 5 (- 2) (* 3))` evaluates `(- 5 2)` and `(* 5 3)`, then returns 5.
Result<DataPtr> Tap(Data* args, SymbolTableFrame* env) {
  auto value = Eval(Car(args), env);
  if (!value) return value;
  for (Data* c = Cdr(args); IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    DataPtr form = PipelineForm(Car(c), *value);
    auto step = Eval(form, env);
    if (!step) return step;
  }
  return value;
}

Result<DataPtr> DefinitionOf(Data* args, SymbolTableFrame* env) {
  Data* expr = Car(args);
  // Used when the function has no name of its own; an expression that is not a symbol offers none,
  // hence the fixed one.
  Data* name = IsSymbol(expr) ? expr : Intern("anonymous");
  auto value = Eval(expr, env);
  if (!value) return value;
  Function* f = FunctionValue(*value);
  if (f == nullptr) {
    return Fail(base::Sprintf("code requires a function argument, but received a %s.", TypeName(*value)), env);
  }
  if (f->Name == "unnamed") {
    return InternalMakeList(Intern("define"), name, Cons(Intern("lambda"), Cons(f->Params, f->Body)));
  }
  // The name comes from the function, not from the symbol asked about, so an alias of sq is still
  // shown as `(define (sq n) ...)`.
  return Cons(Intern("define"), Cons(Cons(Intern(f->Name), f->Params), f->Body));
}

}  // namespace

// The count given with each name is what lets the handlers read their first arguments without
// checking that they are there.
void RegisterSpecialFormBuiltins() {
  MakeSpecialForm("cond", "*", Cond);
  MakeSpecialForm("case", ">=1", Case);
  MakeSpecialForm("if", "2|3", If);
  MakeSpecialForm("when", ">=2", [](Data* a, SymbolTableFrame* e) { return When(a, e, true); });
  MakeSpecialForm("unless", ">=2", [](Data* a, SymbolTableFrame* e) { return When(a, e, false); });
  MakeSpecialForm("lambda", ">=1", Lambda);
  MakeSpecialForm("named-lambda", ">=1", NamedLambda);
  MakeSpecialForm("define", ">=1", Define);
  MakeSpecialForm("defmacro", ">=1", Defmacro);
  MakeSpecialForm("let", ">=1", Let);
  MakeSpecialForm("let*", ">=1", [](Data* a, SymbolTableFrame* e) { return LetCommon(a, e, true, false); });
  MakeSpecialForm("letrec", ">=1", [](Data* a, SymbolTableFrame* e) { return LetCommon(a, e, false, true); });
  MakeSpecialForm("begin", "*", evaluateBody);
  MakeSpecialForm("do", ">=2", Do);
  // Registered as an ordinary primitive and not as a special form, because ApplyForm works on the
  // function and list values themselves.
  MakePrimitiveFunction("apply", ">=1", ApplyForm);
  MakeSpecialForm("->", ">=1", Chain);
  MakeSpecialForm("=>", ">=1", Tap);
  MakeSpecialForm("definition-of", "1", DefinitionOf);
}

}  // namespace parenth
