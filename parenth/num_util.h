// Numeric helpers shared by the built-in families: reading number cells, ordering them, and
// the process-wide pseudo-random generator.
#pragma once

#include <compare>
#include <cstdint>

#include "parenth/data.h"

namespace parenth {

// True for Integer and Float cells; no other kind counts as a number.
inline bool NumberP(const Data* d) noexcept {
  return d != nullptr && (d->Type == IntegerType || d->Type == FloatType);
}

// Wrapping integer arithmetic, as `+`, `-` and `*` compute.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapMul(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
// Truncating division, as `quotient` computes; b is not 0. INT64_MIN / -1 wraps to INT64_MIN.
inline std::int64_t WrapDiv(std::int64_t a, std::int64_t b) noexcept {
  if (b == -1) return WrapSub(0, a);
  return a / b;
}

// Orders two number cells. Two Integers are compared exactly as 64-bit integers: going through
// 32-bit floats would make 16777216 and 16777217 equal. Any other pair is read with
// `FloatValue` and compared as 32-bit floats, so a NaN is unordered with everything and every
// order test on it is false. Callers check the kinds first; a non-number reads as 0.
inline std::partial_ordering CompareNumbers(const Data* a, const Data* b) noexcept {
  if (a != nullptr && b != nullptr && a->Type == IntegerType && b->Type == IntegerType) {
    return IntegerValue(a) <=> IntegerValue(b);
  }
  return FloatValue(a) <=> FloatValue(b);
}

// The process-wide pseudo-random generator, seeded unpredictably on first use. Safe from any
// number of tasks at once.
std::uint64_t RandomUint64();
// A pseudo-random integer in [0, n); 0 when n <= 0.
std::int64_t RandomIntn(std::int64_t n);

}  // namespace parenth
