// Built-ins: numbers and the numeric constants.
//
// Integers are 64-bit and every integer operation wraps modulo 2^64 (done on unsigned values,
// so nothing here overflows a signed type). Floats are 32-bit and every float sum, difference,
// product and quotient is rounded to 32 bits at each step; the build keeps the compiler from
// fusing or widening those steps. The unary functions and `pow` are computed in double
// precision from the widened argument and rounded once to 32 bits at the end.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <math.h>  // j0, j1, y0, y1

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/internal/num_support.h"
#include "parenth/num_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace internal {

base::Result<DataPtr> NumRefuse(std::string message, SymbolTableFrame* env) {
  return ProcessError(std::move(message), env);
}

}  // namespace internal

namespace {

using base::Result;
using internal::ArgWalk;
using internal::NumRefuse;

bool IntegerP(const Data* d) { return d != nullptr && d->Type == IntegerType; }
bool FloatP(const Data* d) { return d != nullptr && d->Type == FloatType; }


// The promotion walk over a list of values: the first Float makes the answer float and ends the
// walk; a non-number before any Float is refused.
struct Promotion {
  bool isFloat = false;
  const Data* bad = nullptr;  // the refused element, when not null
};

Promotion AnyFloats(const Data* list) {
  for (ArgWalk w(list); !w.Done();) {
    const Data* d = w.Next();
    if (FloatP(d)) return {true, nullptr};
    if (!IntegerP(d)) return {false, d};
  }
  return {};
}

Promotion AnyFloats(PrimitiveArgs values) {
  for (const Data* d : values) {
    if (FloatP(d)) return {true, nullptr};
    if (!IntegerP(d)) return {false, d};
  }
  return {};
}

Result<DataPtr> NotANumber(const Data* d, SymbolTableFrame* env) {
  return NumRefuse(base::Sprintf("Number expected, received %s", String(d)), env);
}

Result<DataPtr> AddImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  const Promotion p = AnyFloats(args);
  if (p.bad) return NotANumber(p.bad, env);
  if (p.isFloat) {
    float acc = 0;
    for (const Data* d : args) acc += FloatValue(d);
    return FloatWithValue(acc);
  }
  std::int64_t acc = 0;
  for (const Data* d : args) acc = WrapAdd(acc, IntegerValue(d));
  return IntegerWithValue(acc);
}

Result<DataPtr> MultiplyImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  const Promotion p = AnyFloats(args);
  if (p.bad) return NotANumber(p.bad, env);
  if (p.isFloat) {
    float acc = 1;
    for (const Data* d : args) acc *= FloatValue(d);
    return FloatWithValue(acc);
  }
  std::int64_t acc = 1;
  for (const Data* d : args) acc = WrapMul(acc, IntegerValue(d));
  return IntegerWithValue(acc);
}

// One argument gives its own value: (- 5) is 5, not -5.
Result<DataPtr> SubtractImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  const Promotion p = AnyFloats(args);
  if (p.bad) return NotANumber(p.bad, env);
  if (args.size() == 0) return IntegerWithValue(0);
  if (p.isFloat) {
    float acc = FloatValue(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) acc -= FloatValue(args[i]);
    return FloatWithValue(acc);
  }
  std::int64_t acc = IntegerValue(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) acc = WrapSub(acc, IntegerValue(args[i]));
  return IntegerWithValue(acc);
}

// A zero divisor is always an error, in the float form too: division never yields an infinity.
Result<DataPtr> QuotientImpl(Data* args, SymbolTableFrame* env) {
  const Promotion p = AnyFloats(args);
  if (p.bad) return NotANumber(p.bad, env);
  ArgWalk w(args);
  if (w.Done()) return IntegerWithValue(0);
  auto divideByZero = [&] {
    return NumRefuse(base::Sprintf("Quotent: %s -> Divide by zero.", String(args)), env);
  };
  if (p.isFloat) {
    float acc = FloatValue(w.Next());
    while (!w.Done()) {
      const float divisor = FloatValue(w.Next());
      if (divisor == 0) return divideByZero();
      acc /= divisor;
    }
    return FloatWithValue(acc);
  }
  std::int64_t acc = IntegerValue(w.Next());
  while (!w.Done()) {
    const std::int64_t divisor = IntegerValue(w.Next());
    if (divisor == 0) return divideByZero();
    acc = WrapDiv(acc, divisor);
  }
  return IntegerWithValue(acc);
}

Result<DataPtr> IncrementImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  const Data* a = args[0];
  if (!IntegerP(a)) return NumRefuse("1+ requires an integer argument", env);
  return IntegerWithValue(WrapAdd(IntegerValue(a), 1));
}

Result<DataPtr> DecrementImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  const Data* a = args[0];
  if (!IntegerP(a)) return NumRefuse("1- requires an integer argument", env);
  return IntegerWithValue(WrapSub(IntegerValue(a), 1));
}

// The remainder of truncated division, with the sign of the dividend.
Result<DataPtr> RemainderImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  const Data* b = Cadr(args);
  if (!IntegerP(a)) return NumRefuse(base::Sprintf("%%/modulo expected an integer first arg, received %s", String(a)), env);
  if (!IntegerP(b)) return NumRefuse(base::Sprintf("%%/modulo expected an integer second arg, received %s", String(b)), env);
  const std::int64_t divisor = IntegerValue(b);
  if (divisor == 0) return NumRefuse(base::Sprintf("Modulo: %s -> Divide by zero.", String(args)), env);
  // INT64_MIN % -1 is 0 but traps on the hardware divide.
  if (divisor == -1) return IntegerWithValue(0);
  return IntegerWithValue(IntegerValue(a) % divisor);
}

Result<DataPtr> RandomByteImpl(Data*, SymbolTableFrame*) {
  // The low 8 bits of a non-negative 63-bit draw.
  return IntegerWithValue(static_cast<std::int64_t>((RandomUint64() >> 1) & 0xff));
}

Result<DataPtr> IntervalImpl(Data* args, SymbolTableFrame* env) {
  ArgWalk w(args);
  const std::int64_t a = IntegerValue(w.Next());
  std::int64_t start = 1, end = a, step = 1;
  if (!w.Done()) {
    start = a;
    end = IntegerValue(w.Next());
    const std::int64_t direction = end < start ? -1 : 1;
    step = direction;
    if (!w.Done()) {
      const Data* s = w.Next();
      if (!IntegerP(s)) return NumRefuse(base::Sprintf("interval step must be an integer, received %s", String(s)), env);
      step = IntegerValue(s);
      const std::int64_t sign = (step > 0) - (step < 0);
      if (sign != direction) return NumRefuse("The sign of step has to match the direction of the interval", env);
    }
  }
  std::vector<DataPtr> items;
  // Stop before a step that would pass the 64-bit limit: wrapping around would restart the
  // walk at the other end and never finish.
  for (std::int64_t v = start; step > 0 ? v <= end : v >= end;) {
    items.push_back(IntegerWithValue(v));
    if (__builtin_add_overflow(v, step, &v)) break;
  }
  return ArrayToList(items);
}

Result<DataPtr> ToIntImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  if (!NumberP(a)) return NumRefuse(base::Sprintf("integer expected an number, received %s", String(a)), env);
  // Truncation toward zero; NaN gives 0 and values beyond the 64-bit range the nearest limit.
  return IntegerWithValue(IntegerValue(a));
}

Result<DataPtr> ToFloatImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  if (!NumberP(a)) return NumRefuse(base::Sprintf("float expected a number, received %s", String(a)), env);
  return FloatWithValue(FloatValue(a));
}

bool SupportedBase(std::int64_t base) { return base == 2 || base == 8 || base == 10 || base == 16; }

// An optional second argument's `IntegerValue`, else 10.
std::int64_t BaseArgument(const Data* args) {
  const Data* rest = Cdr(args);
  return IsConsKind(rest) && NotNilP(rest) ? IntegerValue(Car(rest)) : 10;
}

Result<DataPtr> NumberToStringImpl(Data* args, SymbolTableFrame*) {
  const std::int64_t n = IntegerValue(Car(args));
  const std::int64_t base = BaseArgument(args);
  if (!SupportedBase(base)) return StringWithValue(base::Sprintf("Unsupported base: %d", base));
  // Digits of the magnitude, taken unsigned so that INT64_MIN has one.
  std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const auto radix = static_cast<std::uint64_t>(base);
  char buf[66];
  char* p = buf + sizeof buf;
  do {
    *--p = "0123456789abcdef"[m % radix];
    m /= radix;
  } while (m != 0);
  if (n < 0) *--p = '-';
  return StringWithValue(std::string(p, buf + sizeof buf));
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Scans a signed integer at the start of `text`: blanks, an optional sign, then the longest
// run of digits of `base`; whatever follows the run is ignored.
Result<std::int64_t> ScanInteger(std::string_view text, int base) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return base::Fail("unexpected newline");
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') break;
  }
  if (i == text.size()) return base::Fail("unexpected EOF");
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const std::size_t digitsStart = i;
  // The magnitude, kept unsigned; the limit admits the one extra negative value.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t m = 0;
  bool overflow = false;
  for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
    const auto d = static_cast<std::uint64_t>(DigitValue(text[i]));
    if (m > (limit - d) / static_cast<std::uint64_t>(base)) overflow = true;
    if (!overflow) m = m * static_cast<std::uint64_t>(base) + d;
  }
  if (i == digitsStart) return base::Fail("expected integer");
  if (overflow) {
    return base::Fail(base::Sprintf("parsing %q: value out of range", text.substr(digitsStart - (negative ? 1 : 0),
                                                                            i - digitsStart + (negative ? 1 : 0))));
  }
  return negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
}

// Scanner failures are returned as they are, not through the debugger's error path.
Result<DataPtr> StringToNumberImpl(Data* args, SymbolTableFrame*) {
  const std::int64_t base = BaseArgument(args);
  if (!SupportedBase(base)) return IntegerWithValue(0);
  auto n = ScanInteger(StringValue(Car(args)), static_cast<int>(base));
  if (!n) return base::Fail(n.error());
  return IntegerWithValue(*n);
}

// `min` and `max`: an all-Integer list answers its extreme element exactly; once a Float is
// present the answer is a Float and the walk compares 32-bit float values, keeping the running
// value on a tie or a NaN.
Result<DataPtr> Extreme(Data* args, SymbolTableFrame* env, bool wantMax) {
  const char* name = wantMax ? "max" : "min";
  const Data* list = Car(args);
  if (!(NilP(list) || list->Type == ConsCellType || list->Type == AlistType)) {
    return NumRefuse(base::Sprintf("%s requires a list of numbers, received %s", name, String(list)), env);
  }
  ArgWalk w(list);
  if (w.Done()) return IntegerWithValue(0);
  const Promotion p = AnyFloats(list);
  if (p.bad) return NotANumber(p.bad, env);
  if (!p.isFloat) {
    std::int64_t best = IntegerValue(w.Next());
    while (!w.Done()) {
      const std::int64_t v = IntegerValue(w.Next());
      if (wantMax ? v > best : v < best) best = v;
    }
    return IntegerWithValue(best);
  }
  float best = FloatValue(w.Next());
  while (!w.Done()) {
    const Data* d = w.Next();
    if (!NumberP(d)) return NumRefuse(base::Sprintf("%s requires numbers, received %s", name, String(d)), env);
    const float v = FloatValue(d);
    if (wantMax ? best < v : best > v) best = v;
  }
  return FloatWithValue(best);
}

Result<DataPtr> MinImpl(Data* args, SymbolTableFrame* env) { return Extreme(args, env, false); }
Result<DataPtr> MaxImpl(Data* args, SymbolTableFrame* env) { return Extreme(args, env, true); }

// A body that checks for one number argument with `message` (one %s for the printed argument)
// and then applies `fn` to it.
template <class Fn>
PrimitiveBody OnNumber(const char* message, Fn fn) {
  return [message, fn](Data* args, SymbolTableFrame* env) -> Result<DataPtr> {
    const Data* a = Car(args);
    if (!NumberP(a)) return NumRefuse(base::Sprintf(message, String(a)), env);
    return fn(a);
  };
}

template <class Fn>
PrimitiveBody OnInteger(const char* message, Fn fn) {
  return [message, fn](Data* args, SymbolTableFrame* env) -> Result<DataPtr> {
    const Data* a = Car(args);
    if (!IntegerP(a)) return NumRefuse(base::Sprintf(message, String(a)), env);
    return fn(IntegerValue(a));
  };
}

DataPtr Truth(bool b) { return BooleanWithValue(b); }

// The sign of a number as -1, 0 or 1; 0 for -0.0 and NaN.
int SignOf(const Data* a) {
  if (IntegerP(a)) {
    const std::int64_t v = IntegerValue(a);
    return (v > 0) - (v < 0);
  }
  const float f = FloatValue(a);
  return (f > 0) - (f < 0);
}

DataPtr FloorOf(const Data* a) { return FloatWithValue(static_cast<float>(std::floor(static_cast<double>(FloatValue(a))))); }
DataPtr CeilingOf(const Data* a) { return FloatWithValue(static_cast<float>(std::ceil(static_cast<double>(FloatValue(a))))); }

// The magnitude of an Integer is taken exactly (INT64_MIN wraps to itself): going through a
// 32-bit float would turn (abs -16777217) into 16777216.
DataPtr AbsOf(const Data* a) {
  if (IntegerP(a)) {
    const std::int64_t v = IntegerValue(a);
    return IntegerWithValue(v < 0 ? WrapSub(0, v) : v);
  }
  return FloatWithValue(std::fabs(FloatValue(a)));
}

Result<DataPtr> PowImpl(Data* args, SymbolTableFrame* env) {
  const Promotion p = AnyFloats(args);
  if (p.bad) return NotANumber(p.bad, env);
  const Data* b = Car(args);
  const Data* e = Cadr(args);
  if (p.isFloat) {
    return FloatWithValue(static_cast<float>(std::pow(static_cast<double>(FloatValue(b)), static_cast<double>(FloatValue(e)))));
  }
  // Square and multiply; a negative or zero exponent gives 1.
  std::int64_t base = IntegerValue(b);
  std::int64_t exponent = IntegerValue(e);
  std::int64_t result = 1;
  while (exponent > 0) {
    if (exponent & 1) result = WrapMul(result, base);
    base = WrapMul(base, base);
    exponent >>= 1;
  }
  return IntegerWithValue(result);
}

Result<DataPtr> FloatToBitsImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  if (!FloatP(a)) return NumRefuse(base::Sprintf("float->bits expected a float, received %s", String(a)), env);
  return IntegerWithValue(static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(FloatValue(a))));
}

Result<DataPtr> BitsToFloatImpl(Data* args, SymbolTableFrame* env) {
  const Data* a = Car(args);
  if (!IntegerP(a)) return NumRefuse(base::Sprintf("bits->float expected an integer, received %s", String(a)), env);
  return FloatWithValue(std::bit_cast<float>(static_cast<std::uint32_t>(IntegerValue(a))));
}

// A unary float function: the argument's 32-bit value widened to double, the double-precision
// function, one rounding back to 32 bits. Domain errors give NaN or an infinity, not an error.
void makeUnaryFloatFunction(std::string_view name, double (*fn)(double)) {
  std::string owned(name);
  MakePrimitiveFunction(name, "1", [owned, fn](Data* args, SymbolTableFrame* env) -> Result<DataPtr> {
    const Data* a = Car(args);
    if (!NumberP(a)) return NumRefuse(base::Sprintf("%s expects a number as a parameter, got %s", owned, String(a)), env);
    return FloatWithValue(static_cast<float>(fn(static_cast<double>(FloatValue(a)))));
  });
}

// Pointers to the double overloads of <cmath>.
template <double (*F)(double)>
double Call(double x) {
  return F(x);
}

std::mutex randomMu;

}  // namespace

std::uint64_t RandomUint64() {
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::lock_guard g(randomMu);
  return generator();
}

std::int64_t RandomIntn(std::int64_t n) {
  if (n <= 0) return 0;
  // Rejection keeps the draw uniform.
  const auto range = static_cast<std::uint64_t>(n);
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
  std::uint64_t v;
  do {
    v = RandomUint64();
  } while (v >= limit);
  return static_cast<std::int64_t>(v % range);
}

void RegisterNumericBuiltins() {
  MakeArrayPrimitiveFunction("+", "*", AddImpl);
  MakeArrayPrimitiveFunction("-", "*", SubtractImpl);
  MakeArrayPrimitiveFunction("*", "*", MultiplyImpl);
  MakePrimitiveFunction("/", "*", QuotientImpl);
  MakeArrayPrimitiveFunction("succ", "1", IncrementImpl);
  MakeArrayPrimitiveFunction("pred", "1", DecrementImpl);
  MakePrimitiveFunction("quotient", "*", QuotientImpl);
  MakePrimitiveFunction("%", "2", RemainderImpl);
  MakePrimitiveFunction("modulo", "2", RemainderImpl);
  MakePrimitiveFunction("random-byte", "0", RandomByteImpl);
  MakePrimitiveFunction("interval", "1|2|3", IntervalImpl);
  MakePrimitiveFunction("integer", "1", ToIntImpl);
  MakePrimitiveFunction("float", "1", ToFloatImpl);
  MakePrimitiveFunction("number->string", "1|2", NumberToStringImpl);
  MakePrimitiveFunction("string->number", "1|2", StringToNumberImpl);
  MakePrimitiveFunction("min", "1", MinImpl);
  MakePrimitiveFunction("max", "1", MaxImpl);
  MakePrimitiveFunction("floor", "1", OnNumber("floor expected an number, received %s", FloorOf));
  MakePrimitiveFunction("ceiling", "1", OnNumber("ceiling expected a number, received %s", CeilingOf));
  MakePrimitiveFunction("abs", "1", OnNumber("abs expected a number, received %s", AbsOf));
  MakePrimitiveFunction("zero?", "1", OnNumber("zero? expected a number, received %s",
                                               [](const Data* a) { return Truth(SignOf(a) == 0 && !std::isnan(FloatValue(a))); }));
  MakePrimitiveFunction("positive?", "1", OnNumber("positive? expected a number, received %s",
                                                   [](const Data* a) { return Truth(SignOf(a) > 0); }));
  MakePrimitiveFunction("negative?", "1", OnNumber("negative expected a number, received %s",
                                                   [](const Data* a) { return Truth(SignOf(a) < 0); }));
  MakePrimitiveFunction("even?", "1", OnInteger("even? expected an integer, received %s",
                                                [](std::int64_t v) { return Truth((v & 1) == 0); }));
  MakePrimitiveFunction("odd?", "1", OnInteger("odd? expected an integer, received %s",
                                               [](std::int64_t v) { return Truth((v & 1) == 1); }));
  MakePrimitiveFunction("sign", "1", OnNumber("sign expected a nunber, received %s",
                                              [](const Data* a) { return IntegerWithValue(SignOf(a)); }));
  MakePrimitiveFunction("pow", "2", PowImpl);
  MakePrimitiveFunction("inf?", "1", OnNumber("inf? expected a nunber, received %s",
                                              [](const Data* a) { return Truth(FloatP(a) && std::isinf(FloatValue(a))); }));
  MakePrimitiveFunction("nan?", "1", OnNumber("nan? expected a nunber, received %s",
                                              [](const Data* a) { return Truth(FloatP(a) && std::isnan(FloatValue(a))); }));
  MakePrimitiveFunction("float->bits", "1", FloatToBitsImpl);
  MakePrimitiveFunction("bits->float", "1", BitsToFloatImpl);

  makeUnaryFloatFunction("acos", Call<std::acos>);
  makeUnaryFloatFunction("acosh", Call<std::acosh>);
  makeUnaryFloatFunction("asin", Call<std::asin>);
  makeUnaryFloatFunction("asinh", Call<std::asinh>);
  makeUnaryFloatFunction("atan", Call<std::atan>);
  makeUnaryFloatFunction("atanh", Call<std::atanh>);
  makeUnaryFloatFunction("cbrt", Call<std::cbrt>);
  makeUnaryFloatFunction("cos", Call<std::cos>);
  makeUnaryFloatFunction("cosh", Call<std::cosh>);
  makeUnaryFloatFunction("erf", Call<std::erf>);
  makeUnaryFloatFunction("erfc", Call<std::erfc>);
  makeUnaryFloatFunction("exp", Call<std::exp>);
  makeUnaryFloatFunction("exp2", Call<std::exp2>);
  makeUnaryFloatFunction("expm1", Call<std::expm1>);
  makeUnaryFloatFunction("gamma", Call<std::tgamma>);  // the gamma function, not its logarithm
  makeUnaryFloatFunction("j0", ::j0);
  makeUnaryFloatFunction("j1", ::j1);
  makeUnaryFloatFunction("log", Call<std::log>);
  makeUnaryFloatFunction("log10", Call<std::log10>);
  makeUnaryFloatFunction("log1p", Call<std::log1p>);
  makeUnaryFloatFunction("log2", Call<std::log2>);
  makeUnaryFloatFunction("logb", Call<std::logb>);
  makeUnaryFloatFunction("sin", Call<std::sin>);
  makeUnaryFloatFunction("sinh", Call<std::sinh>);
  makeUnaryFloatFunction("sqrt", Call<std::sqrt>);
  makeUnaryFloatFunction("tan", Call<std::tan>);
  makeUnaryFloatFunction("tanh", Call<std::tanh>);
  makeUnaryFloatFunction("y0", ::y0);
  makeUnaryFloatFunction("y1", ::y1);

  // Each constant is the 32-bit float nearest to it, given by its bits.
  struct Constant {
    const char* name;
    std::uint32_t bits;
  };
  static constexpr Constant kConstants[] = {
      {"pi", 0x40490FDB},      {"e", 0x402DF854},     {"phi", 0x3FCF1BBD},   {"sqrt2", 0x3FB504F3},
      {"sqrte", 0x3FD3094C},   {"sqrtpi", 0x3FE2DFC5}, {"sqrtphi", 0x3FA2D18A}, {"ln2", 0x3F317218},
      {"log2e", 0x3FB8AA3B},   {"ln10", 0x40135D8E},  {"log10e", 0x3EDE5BD9}, {"nan", 0x7FC00000},
      {"+inf", 0x7F800000},    {"-inf", 0xFF800000},
  };
  for (const Constant& c : kConstants) {
    GlobalEnvironment()->BindToProtected(Intern(c.name), MakeImmortal(FloatWithValue(std::bit_cast<float>(c.bits))));
  }
}

}  // namespace parenth
