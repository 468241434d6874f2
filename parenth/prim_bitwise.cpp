// Built-ins: bitwise operations on 64-bit integers.
//
// Shifts work on the unsigned 64-bit pattern: a count of 64 or more, or a negative count (read
// as a huge unsigned one), gives 0 instead of the undefined behaviour of a C++ shift.
#include <cstdint>
#include <string_view>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/internal/num_support.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using base::Result;
using internal::NumRefuse;

// A body for an operation on two Integers, the first argument checked first.
template <class Op>
PrimitiveBody OnTwoIntegers(Op op) {
  return [op](Data* args, SymbolTableFrame* env) -> Result<DataPtr> {
    const Data* a = Car(args);
    const Data* b = Cadr(args);
    for (const Data* d : {a, b}) {
      if (d == nullptr || d->Type != IntegerType) {
        return NumRefuse(base::Sprintf("Integer expected, received %s %s", TypeName(d), String(d)), env);
      }
    }
    return IntegerWithValue(static_cast<std::int64_t>(
        op(static_cast<std::uint64_t>(IntegerValue(a)), static_cast<std::uint64_t>(IntegerValue(b)))));
  };
}

Result<DataPtr> BinaryNotImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  if (a == nullptr || a->Type != IntegerType) {
    return NumRefuse(base::Sprintf("Integer expected, received %s %s", TypeName(a), String(a)), env);
  }
  // Only the low 32 bits flip: (binary-not 0) is 4294967295, not -1.
  return IntegerWithValue(IntegerValue(a) ^ std::int64_t{0xFFFFFFFF});
}

}  // namespace

void RegisterBitwiseBuiltins() {
  MakePrimitiveFunction("binary-and", "2", OnTwoIntegers([](std::uint64_t a, std::uint64_t b) { return a & b; }));
  MakePrimitiveFunction("binary-or", "2", OnTwoIntegers([](std::uint64_t a, std::uint64_t b) { return a | b; }));
  MakePrimitiveFunction("binary-not", "1", BinaryNotImpl);
  MakePrimitiveFunction("left-shift", "2", OnTwoIntegers([](std::uint64_t a, std::uint64_t n) {
                          return n < 64 ? a << n : std::uint64_t{0};
                        }));
  // Logical: zeros come in at the top, so the sign is not kept.
  MakePrimitiveFunction("right-shift", "2", OnTwoIntegers([](std::uint64_t a, std::uint64_t n) {
                          return n < 64 ? a >> n : std::uint64_t{0};
                        }));
}

}  // namespace parenth
