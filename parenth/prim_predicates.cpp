// Built-ins: type predicates. Each tests the kind of its one argument and answers #t or #f.
#include <string_view>

#include "parenth/builtins.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using Test = bool (*)(const Data*);

// The test is a plain function pointer copied into the closure, so lambdas passed as tests must
// capture nothing. A cell may be null, and each test has to cope with that itself.
void RegisterPredicate(std::string_view name, Test test) {
  MakeArrayPrimitiveFunction(name, "1", [test](PrimitiveArgs args, SymbolTableFrame*) -> base::Result<DataPtr> {
    return DataPtr(BooleanWithValue(test(args[0])));
  });
}

// Null is not an atom, and neither are functions, ports, lists or any other type outside the five
// cases.
bool AtomP(const Data* d) {
  if (d == nullptr) return false;
  switch (d->Type) {
    case IntegerType:
    case FloatType:
    case SymbolType:
    case StringType:
    case BooleanType:
      return true;
    default:
      return false;
  }
}

// The empty list, in whichever form, counts as a list but never as an association list.
bool ListP(const Data* d) { return NilP(d) || d->Type == ConsCellType; }
// The null check comes first because the type is read next; NotNilP then rules out an association
// list with no entries.
bool AlistP(const Data* d) { return d != nullptr && d->Type == AlistType && NotNilP(d); }
bool IsNil(const Data* d) { return NilP(d); }
bool IsNotNil(const Data* d) { return NotNilP(d); }
// The null check lets the lambdas below hand over their cell unchecked.
bool OfType(const Data* d, std::uint8_t type) { return d != nullptr && d->Type == type; }

}  // namespace

void RegisterTypePredicateBuiltins() {
  RegisterPredicate("atom?", AtomP);
  RegisterPredicate("list?", ListP);
  // Shares the test of list?, so the empty list answers #t here too.
  RegisterPredicate("pair?", ListP);
  RegisterPredicate("alist?", AlistP);
  RegisterPredicate("nil?", IsNil);
  RegisterPredicate("null?", IsNil);
  RegisterPredicate("notnil?", IsNotNil);
  RegisterPredicate("notnull?", IsNotNil);
  RegisterPredicate("symbol?", [](const Data* d) { return OfType(d, SymbolType); });
  RegisterPredicate("string?", [](const Data* d) { return OfType(d, StringType); });
  RegisterPredicate("integer?", [](const Data* d) { return OfType(d, IntegerType); });
  RegisterPredicate("number?", [](const Data* d) { return OfType(d, IntegerType) || OfType(d, FloatType); });
  RegisterPredicate("float?", [](const Data* d) { return OfType(d, FloatType); });
  // Covers functions written in the language as well as built-ins; macros have a type of their own
  // and answer #f.
  RegisterPredicate("function?", [](const Data* d) { return OfType(d, FunctionType) || OfType(d, PrimitiveType); });
  RegisterPredicate("macro?", [](const Data* d) { return OfType(d, MacroType); });
  RegisterPredicate("frame?", [](const Data* d) { return OfType(d, FrameType); });
  RegisterPredicate("bytearray?", [](const Data* d) { return ByteArrayP(d); });
  RegisterPredicate("port?", [](const Data* d) { return OfType(d, PortType); });
  RegisterPredicate("boolean?", [](const Data* d) { return OfType(d, BooleanType); });
}

}  // namespace parenth
