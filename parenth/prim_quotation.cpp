// Built-ins: quotation, quasiquotation and macro expansion.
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

// Expands quasiquote templates and supplies the handlers for plain quoting and for running a
// macro's expander directly. Quasiquote starts processQuasiquoted at level 1; that walks the
// template recursively, evaluates the unquoted parts belonging to that level and rebuilds the
// lists around them. Results travel back up as Processed values, so the list being built decides
// whether to append one item, join in several or add nothing. An error from Eval ends the
// expansion and is passed up.
bool IsListOrAlistKind(const Data* d) { return d != nullptr && (d->Type == ConsCellType || d->Type == AlistType); }

// What one template element gives: nothing (an empty splice), one value to keep whole, or a
// value whose elements are spliced into the enclosing list.
struct Processed {
  enum Kind { kNothing, kSingle, kSplice };
  Kind kind = kNothing;
  DataPtr value;
};

Processed Single(DataPtr v) { return {Processed::kSingle, std::move(v)}; }

// The value a processed element stands for where a single value is wanted.
DataPtr FirstOf(const Processed& p) {
  switch (p.kind) {
    case Processed::kSingle:
      return p.value;
    case Processed::kSplice:
      return Car(p.value);
    default:
      return nullptr;
  }
}

// For a head that is not a symbol the result refers to a static string, since a reference to a
// local would dangle after the return.
const std::string& HeadName(const Data* t) {
  static const std::string none;
  Data* head = Car(t);
  return head != nullptr && head->Type == SymbolType ? SymbolName(head) : none;
}

// `level` counts the quasiquotes open around `t`: a nested quasiquote adds one, an unquote takes
// one off, and evaluation happens when an unquote is met at 1. In `(a (quasiquote (b (unquote (c
// (unquote x))))))` started at 1, the inner template runs at 2, the outer unquote is rebuilt and
// its operand runs at 1, so x alone is evaluated.
Result<Processed> processQuasiquoted(Data* t, std::int64_t level, SymbolTableFrame* env) {
  if (EvalStackLow()) return base::Fail(std::string(kTooDeepText));
  if (t != nullptr && !IsListOrAlistKind(t)) return Single(t);
  if (t != nullptr && NotNilP(t)) {
    const std::string& head = HeadName(t);
    if (head == "quasiquote") {
      auto inner = processQuasiquoted(Cadr(t), level + 1, env);
      if (!inner) return inner;
      return Single(InternalMakeList(Intern("quasiquote"), FirstOf(*inner)));
    }
    if (head == "unquote" || head == "unquote-splicing") {
      const bool splicing = head == "unquote-splicing";
      if (level == 1) {
        // The operand is expanded before it is evaluated, so an unquote inside it runs first: with
        // x bound to 3, `(unquote (f (unquote x)))` evaluates `(f 3)`.
        auto operand = processQuasiquoted(Cadr(t), 1, env);
        if (!operand) return operand;
        DataPtr expr = FirstOf(*operand);
        auto value = Eval(expr, env);
        if (!value) return base::Fail(value.error());
        if (!splicing) return Single(std::move(*value));
        // An empty splice must leave no trace: `(a (unquote-splicing xs) b)` with empty xs becomes
        // `(a b)`, not a list with a nil in the middle.
        if (NilP(*value)) return Processed{};
        return Processed{Processed::kSplice, std::move(*value)};
      }
      auto inner = processQuasiquoted(Cadr(t), level - 1, env);
      if (!inner) return inner;
      return Single(InternalMakeList(Intern(head), FirstOf(*inner)));
    }
  }
  // A list: every element at this level, splices joined in.
  std::vector<DataPtr> items;
  Data* c = t;
  for (; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    auto p = processQuasiquoted(Car(c), level, env);
    if (!p) return p;
    switch (p->kind) {
      case Processed::kNothing:
        break;
      case Processed::kSingle:
        items.push_back(std::move(p->value));
        break;
      case Processed::kSplice:
        if (IsListOrAlistKind(p->value)) {
          for (Data* e = p->value; IsConsKind(e); e = Cdr(e)) items.emplace_back(Car(e));
        } else {
          // A spliced value that is not a list is added as one item, so splicing 5 after a gives
          // `(a 5)`.
          items.push_back(std::move(p->value));
        }
        break;
    }
  }
  // A dotted tail is kept as it stands.
  if (c != nullptr && !IsConsKind(c) && !items.empty()) return Single(ArrayToListWithTail(items, c));
  return Single(ArrayToList(items));
}

Result<DataPtr> Quote(Data* args, SymbolTableFrame*) {
  Data* x = Car(args);
  if (x == nullptr) return EmptyCons();
  return DataPtr(x);
}

Result<DataPtr> Quasiquote(Data* args, SymbolTableFrame* env) {
  auto p = processQuasiquoted(Car(args), 1, env);
  if (!p) return base::Fail(p.error());
  return FirstOf(*p);
}

Result<DataPtr> Expand(Data* args, SymbolTableFrame* env) {
  auto value = Eval(Car(args), env);
  if (!value) return value;
  Macro* m = MacroValue(*value);
  if (m == nullptr) return ProcessError(base::Sprintf("expand expected a macro, received %s", String(*value)), env);
  return m->Expand(Cdr(args), env);
}

}  // namespace

void RegisterQuotationBuiltins() {
  MakeSpecialForm("quote", "1", Quote);
  MakeSpecialForm("quasiquote", "1", Quasiquote);
  // Inside a template processQuasiquoted recognises this name itself, so the handler runs when
  // Eval meets the form directly.
  MakeSpecialForm("unquote", "1", [](Data*, SymbolTableFrame* env) {
    return ProcessError("unquote should not be used outside of a quasiquoted expression.", env);
  });
  MakeSpecialForm("unquote-splicing", "1", [](Data*, SymbolTableFrame* env) {
    return ProcessError("unquote-splicing should not be used outside of a quasiquoted expression.", env);
  });
  MakeSpecialForm("expand", ">=1", Expand);
}

}  // namespace parenth
