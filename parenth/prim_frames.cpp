// Built-ins: frame objects (make-frame, slot access, messages to methods, clone, keys and
// values) and the two JSON conversions of Lisp code.
//
// Methods run through the evaluator's application of user functions with a frame object, so
// `self`, slot variables and `set!` of slots behave exactly as in any other method call. No
// frame lock is held while a method runs.
#include <optional>
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/callable.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/frame.h"
#include "parenth/frames_util.h"
#include "parenth/json.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

bool IsFrame(const Data* d) { return d != nullptr && d->Type == FrameType; }
bool IsList(const Data* d) { return NilP(d) || d->Type == ConsCellType || d->Type == AlistType; }
DataPtr FrameValueOrEmpty(DataPtr d) { return d != nullptr ? std::move(d) : EmptyCons(); }
// The kind named in the function-slot messages: "Nil" for an absent value.
std::string_view KindOf(const Data* d) { return d == nullptr ? std::string_view("Nil") : TypeName(d); }

base::Result<DataPtr> Refuse(std::string_view format, const Data* d, SymbolTableFrame* env) {
  return PrimError(base::Sprintf(format, String(d)), env);
}

// A frame object to work on; a Frame cell without one reads as a fresh empty frame.
Ref<FrameMap> FrameOf(const Data* d) {
  FrameMap* f = FrameValue(d);
  return f != nullptr ? Ref<FrameMap>(f) : MakeRef<FrameMap>();
}

// Runs `fn` as a method of `frame` with the values `args`, called from `caller`.
base::Result<DataPtr> CallMethod(Data* fn, Data* args, SymbolTableFrame* caller, FrameMap* frame) {
  return FunctionValue(fn)->ApplyWithoutEvalWithFrame(args, caller, frame);
}

// Runs the inherited function `fn` for send-super and apply-slot-super: the caller is a fresh
// environment below the current one, named "<name>'", holding `self`.
base::Result<DataPtr> CallSuper(Data* fn, Data* args, SymbolTableFrame* env) {
  Ref<SymbolTableFrame> superEnv = NewSymbolTableFrameBelowWithFrame(env, env->Frame, env->Name + "'");
  superEnv->Previous = Ref<SymbolTableFrame>(env);
  if (auto bound = superEnv->BindLocallyTo(Intern("self"), FrameWithValue(env->Frame)); !bound) {
    return std::unexpected(bound.error());
  }
  // No frame object of its own: the call sees its defining environment's, and `self` comes
  // from superEnv when the function is a slot function.
  return FunctionValue(fn)->ApplyWithoutEval(args, superEnv.get());
}

base::Result<DataPtr> MakeFrameImpl(Data* args, SymbolTableFrame* env) {
  if (Length(args) % 2 != 0) return PrimError("Frames must be initialized with an even number of arguments.", env);
  FrameMapData slots;
  for (const Data* c = args; IsConsKind(c) && NotNilP(c); c = Cddr(c)) {
    Data* name = Car(c);
    if (!NakedP(name)) return Refuse("Frame keys must be naked symbols, but was given %s.", name, env);
    slots.insert_or_assign(SymbolName(name), DataPtr(Cadr(c)));
  }
  return FrameWithValue(MakeRef<FrameMap>(std::move(slots)));
}

// A failed check's result, or nothing when the checks passed.
using Failure = std::optional<base::Result<DataPtr>>;

// The checks every slot built-in starts with; `name` is the built-in's name.
Failure CheckFrameAndName(std::string_view name, Data* frame, Data* slot, SymbolTableFrame* env) {
  if (!IsFrame(frame)) {
    return PrimError(base::Sprintf("%s requires a frame as it's first argument, but was given %s.", name, String(frame)), env);
  }
  if (!NakedP(slot)) {
    return PrimError(base::Sprintf("%s requires a naked symbol as it's second argument, but was given %s.", name, String(slot)),
                     env);
  }
  return std::nullopt;
}

base::Result<DataPtr> HasSlotImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* n = Cadr(args);
  if (auto bad = CheckFrameAndName("has-slot?", f, n, env)) return *bad;
  return DataPtr(BooleanWithValue(FrameOf(f)->HasSlot(SymbolName(n))));
}

base::Result<DataPtr> GetSlotImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* n = Cadr(args);
  if (!IsFrame(f)) return Refuse("get-slot requires a frame as it's first argument, but was given %s.", f, env);
  if (FrameValue(f) == nullptr) return PrimError("get-slot received a nil frame.", env);
  if (!NakedP(n)) return Refuse("get-slot requires a naked symbol as it's second argument, but was given %s.", n, env);
  auto [found, value] = FrameValue(f)->Lookup(SymbolName(n));
  if (!found) return Refuse("get-slot requires an existing slot, but was given %s.", n, env);
  return FrameValueOrEmpty(std::move(value));
}

base::Result<DataPtr> GetSlotOrNilImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  Data* f = args[0];
  Data* n = args[1];
  if (auto bad = CheckFrameAndName("get-slot-or-nil", f, n, env)) return *bad;
  return FrameValueOrEmpty(FrameOf(f)->Get(SymbolName(n)));
}

base::Result<DataPtr> RemoveSlotImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* n = Cadr(args);
  if (NilP(f)) return DataPtr(LispFalse());
  if (auto bad = CheckFrameAndName("remove-slot!", f, n, env)) return *bad;
  return DataPtr(BooleanWithValue(FrameOf(f)->Remove(SymbolName(n))));
}

base::Result<DataPtr> SetSlotImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  Data* f = args[0];
  Data* n = args[1];
  if (auto bad = CheckFrameAndName("set-slot!", f, n, env)) return *bad;
  FrameMap* frame = FrameValue(f);
  DataPtr value = args[2];
  if (frame == nullptr) return FrameValueOrEmpty(std::move(value));  // nowhere to store it
  return FrameValueOrEmpty(frame->Set(SymbolName(n), std::move(value)));
}

// The method a frame's slot holds, for send and apply-slot; `name` is the built-in's name.
Failure MethodOf(std::string_view name, Data* f, Data* n, SymbolTableFrame* env, DataPtr& method) {
  if (auto bad = CheckFrameAndName(name, f, n, env)) return bad;
  auto [found, value] = FrameOf(f)->Lookup(SymbolName(n));
  if (!found) return PrimError(base::Sprintf("%s requires an existing slot, but was given %s.", name, String(n)), env);
  if (FunctionValue(value) == nullptr) {
    return PrimError(base::Sprintf("%s requires a function slot, but was given a slot containing a %s.", name, KindOf(value)),
                     env);
  }
  method = std::move(value);
  return std::nullopt;
}

base::Result<DataPtr> SendImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  DataPtr method;
  if (auto bad = MethodOf("send", f, Cadr(args), env, method)) return *bad;
  Ref<FrameMap> frame = FrameOf(f);
  return CallMethod(method, Cddr(args), env, frame.get());
}

// The inherited function for send-super and apply-slot-super.
Failure SuperMethod(std::string_view name, Data* n, SymbolTableFrame* env, DataPtr& method) {
  if (env == nullptr || env->Frame == nullptr) {
    return PrimError(base::Sprintf("%s can only be used within the context of a frame.", name), env);
  }
  if (!NakedP(n)) return PrimError(base::Sprintf("Selector must be a naked symbol but was %s.", KindOf(n)), env);
  DataPtr fn = getSuperFunction(SymbolName(n), env);
  if (FunctionValue(fn) == nullptr) {
    return PrimError(base::Sprintf("Message sent must select a function slot but was %s.", KindOf(fn)), env);
  }
  method = std::move(fn);
  return std::nullopt;
}

base::Result<DataPtr> SendSuperImpl(Data* args, SymbolTableFrame* env) {
  DataPtr fn;
  if (auto bad = SuperMethod("send-super", Car(args), env, fn)) return *bad;
  return CallSuper(fn, Cdr(args), env);
}

// Evaluates the argument expressions of the apply forms and spreads the last value, which
// must be a list, after the others, into `spread`.
Failure SpreadArguments(Data* exprs, SymbolTableFrame* env, DataPtr& spread) {
  std::vector<DataPtr> values;
  for (const Data* c = exprs; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    auto v = Eval(Car(c), env);
    if (!v) return v;
    values.push_back(std::move(*v));
  }
  DataPtr last = values.empty() ? DataPtr() : values.back();
  if (!IsList(last)) return PrimError("The last argument to apply must be a list", env);
  if (values.size() <= 1) {
    spread = std::move(last);
  } else {
    values.pop_back();
    spread = ArrayToListWithTail(values, NilP(last) ? DataPtr() : last);
  }
  return std::nullopt;
}

base::Result<DataPtr> ApplySlotImpl(Data* args, SymbolTableFrame* env) {
  auto f = Eval(Car(args), env);
  if (!f) return f;
  if (!IsFrame(*f)) return Refuse("apply-slot requires a frame as it's first argument, but was given %s.", *f, env);
  auto n = Eval(Cadr(args), env);
  if (!n) return n;
  DataPtr method;
  if (auto bad = MethodOf("apply-slot", *f, *n, env, method)) return *bad;
  DataPtr spread;
  if (auto bad = SpreadArguments(Cddr(args), env, spread)) return *bad;
  Ref<FrameMap> frame = FrameOf(*f);
  return CallMethod(method, spread, env, frame.get());
}

base::Result<DataPtr> ApplySlotSuperImpl(Data* args, SymbolTableFrame* env) {
  if (env == nullptr || env->Frame == nullptr) {
    return PrimError("apply-slot-super can only be used within the context of a frame.", env);
  }
  auto n = Eval(Car(args), env);
  if (!n) return n;
  DataPtr fn;
  if (auto bad = SuperMethod("apply-slot-super", *n, env, fn)) return *bad;
  DataPtr spread;
  if (auto bad = SpreadArguments(Cdr(args), env, spread)) return *bad;
  return CallSuper(fn, spread, env);
}

base::Result<DataPtr> CloneImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  if (!IsFrame(f)) return Refuse("clone requires a frame as it's argument, but was given %s.", f, env);
  return FrameWithValue(FrameOf(f)->Clone());
}

base::Result<DataPtr> JsonToLispImpl(Data* args, SymbolTableFrame* env) {
  Data* text = Car(args);
  if (text == nullptr || text->Type != StringType) {
    return Refuse("json->lisp requires a string as it's argument, but was given %s.", text, env);
  }
  // Malformed text is an error here, not an empty frame that looks like a parsed "{}".
  auto value = JsonStringToLispWithFrames(StringValue(text));
  if (!value) return PrimError(value.error().Text(), env);
  return FrameValueOrEmpty(std::move(*value));
}

base::Result<DataPtr> LispToJsonImpl(Data* args, SymbolTableFrame*) {
  return StringWithValue(LispWithFramesToJsonString(Car(args)));
}

base::Result<DataPtr> FrameKeysImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  if (!IsFrame(f)) return Refuse("frame-keys requires a frame as it's argument, but was given %s.", f, env);
  return ArrayToList(FrameOf(f)->Keys());
}

base::Result<DataPtr> FrameValuesImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  if (!IsFrame(f)) return Refuse("frame-values requires a frame as it's argument, but was given %s.", f, env);
  return ArrayToList(FrameOf(f)->Values());
}

}  // namespace

void RegisterFrameBuiltins() {
  MakePrimitiveFunction("make-frame", "*", MakeFrameImpl);
  MakePrimitiveFunction("has-slot?", "2", HasSlotImpl);
  MakePrimitiveFunction("get-slot", "2", GetSlotImpl);
  MakeArrayPrimitiveFunction("get-slot-or-nil", "2", GetSlotOrNilImpl);
  MakePrimitiveFunction("remove-slot!", "2", RemoveSlotImpl);
  MakeArrayPrimitiveFunction("set-slot!", "3", SetSlotImpl);
  MakePrimitiveFunction("send", ">=2", SendImpl);
  MakePrimitiveFunction("send-super", ">=1", SendSuperImpl);
  MakeSpecialForm("apply-slot", ">=3", ApplySlotImpl);
  MakeSpecialForm("apply-slot-super", ">=2", ApplySlotSuperImpl);
  MakePrimitiveFunction("clone", "1", CloneImpl);
  MakePrimitiveFunction("json->lisp", "1", JsonToLispImpl);
  MakePrimitiveFunction("lisp->json", "1", LispToJsonImpl);
  MakePrimitiveFunction("frame-keys", "1", FrameKeysImpl);
  MakePrimitiveFunction("frame-values", "1", FrameValuesImpl);
}

}  // namespace parenth
