// Built-ins: relational and logical operations.
//
// Order comparisons between two integers are exact; any pair with a float compares as 32-bit
// floats (CompareNumbers).
#include <compare>
#include <string>
#include <string_view>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/eval.h"
#include "parenth/internal/cycle.h"
#include "parenth/num_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

enum class Order { kLess, kGreater, kLessEqual, kGreaterEqual };

bool Holds(std::partial_ordering ord, Order op) {
  switch (op) {
    case Order::kLess:
      return ord < 0;
    case Order::kGreater:
      return ord > 0;
    case Order::kLessEqual:
      return ord <= 0;
    case Order::kGreaterEqual:
      return ord >= 0;
  }
  return false;
}

void RegisterOrder(std::string_view name, Order op) {
  MakeArrayPrimitiveFunction(name, "2", [op](PrimitiveArgs args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* a = args[0];
    Data* b = args[1];
    for (Data* d : {a, b}) {
      if (!NumberP(d)) return ProcessError(base::Sprintf("Number expected, received %s", String(d)), env);
    }
    // Unordered (a NaN) answers false to every test.
    return DataPtr(BooleanWithValue(Holds(CompareNumbers(a, b), op)));
  });
}

// `and` and `or`: evaluate the expressions in order and stop at the first error or at the first
// value whose truth is `stopOn`; otherwise the last value. No expressions give the empty list.
void RegisterConnective(std::string_view name, bool stopOn) {
  MakeSpecialForm(name, "*", [stopOn](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    DataPtr value = EmptyCons();
    for (Data* c = args; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      auto r = evalHelper(Car(c), env, false);
      if (!r) return r;
      value = std::move(*r);
      if (BooleanValue(value) == stopOn) return value;
    }
    return value;
  });
}

}  // namespace

void RegisterRelationalBuiltins() {
  RegisterOrder("<", Order::kLess);
  RegisterOrder(">", Order::kGreater);
  // Circular lists and data nested too deeply to compare are errors here, not a quiet false.
  auto equality = [](std::string_view name, bool negate) {
    return [name, negate](PrimitiveArgs args, SymbolTableFrame* env) -> base::Result<DataPtr> {
      auto equal = internal::EqualChecked(args[0], args[1], name);
      if (!equal) return ProcessError(equal.error().Text(), env);
      return DataPtr(BooleanWithValue(*equal != negate));
    };
  };
  for (std::string_view name : {"==", "eqv?", "eq?", "equal?"}) MakeArrayPrimitiveFunction(name, "2", equality(name, false));
  for (std::string_view name : {"!=", "neq?"}) MakeArrayPrimitiveFunction(name, "2", equality(name, true));
  RegisterOrder("<=", Order::kLessEqual);
  RegisterOrder(">=", Order::kGreaterEqual);
  auto negate = [](PrimitiveArgs args, SymbolTableFrame*) -> base::Result<DataPtr> {
    return DataPtr(BooleanWithValue(!BooleanValue(args[0])));
  };
  for (std::string_view name : {"!", "not"}) MakeArrayPrimitiveFunction(name, "1", negate);
  RegisterConnective("and", false);
  RegisterConnective("or", true);
}

}  // namespace parenth
