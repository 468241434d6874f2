// The numeric built-ins and constants, run as Lisp text through the evaluator.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/tests/num_test_support.h"

namespace parenth {
namespace numbers_test {

using numtest::Case;
using numtest::EvalText;
using numtest::Outcome;
using numtest::RunCases;

// The table pins how a fold over the arguments switches from 64-bit integers to 32-bit floats. A
// lone argument comes back as it is, so (- 5) is 5 and not -5. Once a Float has been met, a string
// reads as 0, which is why (/ 1.0 "a") ends as a division by zero while (+ 1 "a") is a type error.
// For the wrapping rows, 4611686018427387904 is 2^62, so times 4 gives 2^64, which is 0 in 64
// bits; 3037000500 squared is 9223372037000250000, and less 2^64 that is -9223372036709301616.
TEST(Numbers, Arithmetic) {
  RunCases({
      // No arguments and one argument.
      {"(+)", "0"},
      {"(*)", "1"},
      {"(-)", "0"},
      {"(/)", "0"},
      {"(- 5)", "5"},
      {"(/ 5)", "5"},
      {"(- 10 3 2)", "5"},
      {"(- 10 2.5)", "7.5"},
      {"(+ 1 2.5)", "3.5"},
      // Integer division truncates; a Float anywhere makes the float form.
      {"(/ 7 2)", "3"},
      {"(/ -7 2)", "-3"},
      {"(/ 7 2.0)", "3.5"},
      {"(quotient 7 2)", "3"},
      {"(/ 1.0 3)", "0.33333334"},
      // 64-bit wrapping, never an overflow error or a trap.
      {"(+ 9223372036854775807 1)", "-9223372036854775808"},
      {"(- -9223372036854775808 1)", "9223372036854775807"},
      {"(* 4611686018427387904 4)", "0"},
      {"(* 3037000500 3037000500)", "-9223372036709301616"},
      {"(/ -9223372036854775808 -1)", "-9223372036854775808"},
      // Each float step is rounded to 32 bits: in double the sum would be 16777218.
      {"(+ 16777216.0 1.0 1.0)", "1.6777216e+07"},
      {"(* 16777217 1.0)", "1.6777216e+07"},
      {"(- 0.1 0.1 0.1)", "-0.1"},
      // The walk stops at the first Float; later values count by their float reading.
      {"(+ 1.0 \"a\")", "1.0"},
      {"(+ 1 \"a\")", "", "Number expected, received \"a\""},
      {"(* 2 'x 1.0)", "", "Number expected, received x"},
      {"(- 1 '())", "", "Number expected, received ()"},
      // Calls with more than four arguments, and calls through apply, reach the same bodies.
      {"(+ 1 2 3 4 5)", "15"},
      {"(- 20 1 2 3 4 5)", "5"},
      {"(+ 1 2 3 4 5.5)", "15.5"},
      {"(* 1 2 3 4 'x)", "", "Number expected, received x"},
      {"(apply - '(10 1 2))", "7"},
      {"(apply < '(1 2))", "#t"},
      // Division by zero is an error in both forms, with the whole argument list.
      {"(/ 5 0)", "", "Quotent: (5 0) -> Divide by zero."},
      {"(/ 5.0 0.0)", "", "Quotent: (5.0 0.0) -> Divide by zero."},
      {"(/ 5.0 -0.0)", "", "Quotent: (5.0 -0.0) -> Divide by zero."},
      {"(quotient 8 2 0)", "", "Quotent: (8 2 0) -> Divide by zero."},
      {"(/ 1.0 \"a\")", "", "Quotent: (1.0 \"a\") -> Divide by zero."},
      {"(/ 1.0 nan)", "nan"},
  });
}

// The tables compare only the innermost cause, so the full text is pinned here: a leading newline,
// the "Evaling" context with the expression, then the built-in's own message.
TEST(Numbers, ApplicationErrorKeepsBuiltinTextAsCause) {
  auto r = EvalText("(/ 5 0)");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.fullError, "\nEvaling (/ 5 0). Quotent: (5 0) -> Divide by zero.");
}

// Counts the entries into the debugger; atomic, so that the hook may be called from any thread.
std::atomic<int> debuggerRuns{0};
// Takes the place of the interactive debugger: it returns at once, so evaluation goes on without
// waiting for console input.
void FakeDebugRepl(SymbolTableFrame*) { debuggerRuns.fetch_add(1); }

// With the console active and break-on-error set, a failing built-in enters the debugger and the
// expression then yields the empty list instead of an error. A string->number scan failure takes
// the ordinary error path under the same settings.
TEST(Numbers, DebugOnErrorAnswersEmptyListButScannerErrorsStayErrors) {
  InitLisp();  // start-up installs the console's debugger; ours must replace it afterwards
  // Bound by reference, so the settings below act on the shared debugger state that the evaluator
  // consults, not on a copy.
  DebuggerState& dbg = Debugger();
  dbg.SetConsoleActive(true);
  dbg.SetBreakOnError(true);
  // The exchange installs the fake and hands back the earlier hook in one step, so that it can be
  // put back below.
  auto* const consoleRepl = dbg.DebugReplHook.exchange(FakeDebugRepl);
  const Outcome quotient = EvalText("(/ 5 0)");
  const Outcome scan = EvalText("(string->number \"x\")");
  // Hook and flags are restored before the first check, so a failing expectation can't leave
  // break-on-error switched on for other tests.
  dbg.DebugReplHook.store(consoleRepl);  // later tests in this process meet the console's again
  dbg.SetBreakOnError(false);
  dbg.SetConsoleActive(false);
  EXPECT_TRUE(quotient.ok) << quotient.fullError;
  EXPECT_EQ(quotient.value, "()");
  // Two expressions failed but only one run is counted, which shows that the scanner error never
  // reached the debugger.
  EXPECT_EQ(debuggerRuns.load(), 1);
  EXPECT_FALSE(scan.ok);
  EXPECT_EQ(scan.error, "expected integer");
}

// The remainder takes the sign of the first operand, for modulo as well as %: -7 is -3 * 2 - 1, so
// the answer is -1, and 7 with -2 gives 1. The smallest integer with -1 needs care because the
// plain C++ operation overflows there; the expected answer is 0. Neither operand may be a Float,
// even a whole one such as 2.0, and succ and pred wrap at the ends of the range.
TEST(Numbers, RemainderAndSteps) {
  RunCases({
      {"(% -7 2)", "-1"},
      {"(modulo -7 2)", "-1"},
      {"(% 7 -2)", "1"},
      {"(% 7 -1)", "0"},
      {"(% -9223372036854775808 -1)", "0"},
      {"(% 7.0 2)", "", "%/modulo expected an integer first arg, received 7.0"},
      {"(modulo 7 2.0)", "", "%/modulo expected an integer second arg, received 2.0"},
      {"(% 7 0)", "", "Modulo: (7 0) -> Divide by zero."},
      {"(succ 41)", "42"},
      {"(succ 9223372036854775807)", "-9223372036854775808"},
      {"(pred -9223372036854775808)", "9223372036854775807"},
      {"(succ 1.0)", "", "1+ requires an integer argument"},
      {"(pred \"1\")", "", "1- requires an integer argument"},
  });
}

// Both ends are included, and with one argument the list runs from 1. Without a step the direction
// follows the ends, so 3 to 1 counts down. Float ends are truncated (2.9 acts as 2) and a string
// end reads as 0, but the step must be an integer. Equal ends count as ascending, hence the
// rejection of -1 for 3 to 3. In the last row the value after 2^62 would be 2^63, one past the
// largest integer, so the list stops at two elements.
TEST(Numbers, Interval) {
  RunCases({
      {"(interval 5)", "(1 2 3 4 5)"},
      {"(interval 0)", "()"},
      {"(interval -3)", "()"},
      {"(interval 2.9)", "(1 2)"},
      {"(interval 3 3)", "(3)"},
      {"(interval 3 1)", "(3 2 1)"},
      {"(interval \"x\" 2)", "(0 1 2)"},
      {"(interval 1 10 3)", "(1 4 7 10)"},
      {"(interval 1 9 3)", "(1 4 7)"},
      {"(interval 10 1 -4)", "(10 6 2)"},
      {"(interval 1 10 -1)", "", "The sign of step has to match the direction of the interval"},
      {"(interval 1 2 0)", "", "The sign of step has to match the direction of the interval"},
      {"(interval 3 3 -1)", "", "The sign of step has to match the direction of the interval"},
      {"(interval 1 5 2.0)", "", "interval step must be an integer, received 2.0"},
      // Ends at the 64-bit limits stop instead of wrapping around forever.
      {"(interval 9223372036854775806 9223372036854775807)", "(9223372036854775806 9223372036854775807)"},
      {"(interval -9223372036854775807 -9223372036854775808)", "(-9223372036854775807 -9223372036854775808)"},
      {"(interval 0 9223372036854775807 4611686018427387904)", "(0 4611686018427387904)"},
  });
}

// Conversion to integer truncates toward zero, clamps out-of-range floats to the nearest 64-bit
// limit and turns nan into 0. Scanning skips leading blanks, takes an optional sign and stops at
// the first character that isn't a digit of the base: "102" in base 2 reads "10" and gives 2, and
// "0x1f" in base 16 stops at the x and gives 0. An unsupported base isn't an error: number->string
// answers with a message as its value, string->number with 0.
TEST(Numbers, Conversions) {
  RunCases({
      {"(integer -2.9)", "-2"},
      {"(integer 5)", "5"},
      {"(integer nan)", "0"},
      {"(integer +inf)", "9223372036854775807"},
      {"(integer -inf)", "-9223372036854775808"},
      {"(integer (pow 10.0 30))", "9223372036854775807"},
      {"(integer \"3\")", "", "integer expected an number, received \"3\""},
      {"(float 3)", "3.0"},
      {"(float 16777217)", "1.6777216e+07"},
      {"(float 'a)", "", "float expected a number, received a"},
      {"(number->string 3.9)", "\"3\""},
      {"(number->string 255 16)", "\"ff\""},
      {"(number->string -5 2)", "\"-101\""},
      {"(number->string 8 8)", "\"10\""},
      {"(number->string -9223372036854775808 16)", "\"-8000000000000000\""},
      {"(number->string \"x\")", "\"0\""},
      {"(number->string 10 7)", "\"Unsupported base: 7\""},
      {"(string->number \"ff\" 16)", "255"},
      {"(string->number \"FF\" 16)", "255"},
      {"(string->number 'ff 16)", "255"},
      {"(string->number \"  -42abc\")", "-42"},
      {"(string->number \"+17\" 8)", "15"},
      {"(string->number \"0x1f\" 16)", "0"},
      {"(string->number \"102\" 2)", "2"},
      {"(string->number \"12\" 3)", "0"},
      {"(string->number \"-9223372036854775808\")", "-9223372036854775808"},
      {"(string->number \"abc\")", "", "expected integer"},
      {"(string->number \"-\")", "", "expected integer"},
      {"(string->number \"\")", "", "unexpected EOF"},
      {"(string->number \" \")", "", "unexpected EOF"},
      // A line break before the number fails; after it, the rest is ignored.
      {"(string->number \"\\n5\")", "", "unexpected newline"},
      {"(string->number \"5\\n\")", "5"},
      {"(string->number 12)", "", "unexpected EOF"},
      {"(string->number \"9223372036854775808\")", "", "parsing \"9223372036854775808\": value out of range"},
  });
}

// Integer lists are compared as integers, so 16777217 and 16777216 stay distinct although they are
// the same 32-bit float. One Float makes the result a Float, as in 1.0 for 1 and 2.0. A nan loses
// or wins by position: in first place it stays, because no comparison with it is true, while a
// later nan never replaces the best value so far. The message for a bad element also depends on
// whether a Float came before it.
TEST(Numbers, MinMax) {
  RunCases({
      {"(min (list 3 1 2))", "1"},
      {"(max (list 3 1 2))", "3"},
      {"(min (list))", "0"},
      {"(min '())", "0"},
      {"(max (list 9223372036854775806 9223372036854775807))", "9223372036854775807"},
      {"(min (list 16777217 16777216))", "16777216"},
      {"(max (list 1 2.5))", "2.5"},
      {"(min (list 1 2.0))", "1.0"},
      {"(max (list nan 1.0))", "nan"},
      {"(max (list 1.0 nan 2.0))", "2.0"},
      {"(min 3)", "", "min requires a list of numbers, received 3"},
      {"(max \"x\")", "", "max requires a list of numbers, received \"x\""},
      {"(min (list 1 \"a\"))", "", "Number expected, received \"a\""},
      {"(min (list 1.0 \"a\"))", "", "min requires numbers, received \"a\""},
      {"(max (list 1.0 'b))", "", "max requires numbers, received b"},
  });
}

// floor and ceiling answer with a Float even for an integer argument. Negative zero counts as
// zero: it is not negative and its sign is 0. The bit pattern 1 is the smallest positive float, so
// zero? must not treat tiny values as zero. The row for -3 matters because a truncating remainder
// gives -1 there, and a parity test that looked only for 1 would miss it. Error texts are compared
// letter for letter.
TEST(Numbers, RoundingSignAndTests) {
  RunCases({
      {"(floor 2)", "2.0"},
      {"(floor -1.5)", "-2.0"},
      {"(ceiling -1.5)", "-1.0"},
      {"(ceiling 1.25)", "2.0"},
      {"(floor \"x\")", "", "floor expected an number, received \"x\""},
      {"(ceiling \"x\")", "", "ceiling expected a number, received \"x\""},
      // Integer magnitudes are exact, beyond 2^24 too; INT64_MIN wraps to itself.
      {"(abs -16777217)", "16777217"},
      {"(abs -3)", "3"},
      {"(abs -2.5)", "2.5"},
      {"(abs -9223372036854775807)", "9223372036854775807"},
      {"(abs -9223372036854775808)", "-9223372036854775808"},
      {"(abs 'a)", "", "abs expected a number, received a"},
      {"(zero? -0.0)", "#t"},
      {"(zero? 0)", "#t"},
      {"(zero? nan)", "#f"},
      {"(zero? (bits->float 1))", "#f"},
      {"(zero? \"0\")", "", "zero? expected a number, received \"0\""},
      {"(positive? 5)", "#t"},
      {"(positive? 0.0)", "#f"},
      {"(positive? \"x\")", "", "positive? expected a number, received \"x\""},
      {"(negative? -0.0)", "#f"},
      {"(negative? -9223372036854775808)", "#t"},
      {"(negative? \"x\")", "", "negative expected a number, received \"x\""},
      {"(even? -4)", "#t"},
      {"(even? -3)", "#f"},
      {"(odd? -3)", "#t"},
      {"(even? 2.0)", "", "even? expected an integer, received 2.0"},
      {"(odd? 'x)", "", "odd? expected an integer, received x"},
      {"(sign nan)", "0"},
      {"(sign -0.0)", "0"},
      {"(sign -3.5)", "-1"},
      {"(sign 9223372036854775807)", "1"},
      {"(sign \"x\")", "", "sign expected a nunber, received \"x\""},
      {"(inf? +inf)", "#t"},
      {"(inf? -inf)", "#t"},
      {"(inf? 5)", "#f"},
      {"(inf? nan)", "#f"},
      {"(inf? 'x)", "", "inf? expected a nunber, received x"},
      {"(nan? nan)", "#t"},
      {"(nan? 5)", "#f"},
      {"(nan? (sqrt -1))", "#t"},
      {"(nan? \"x\")", "", "nan? expected a nunber, received \"x\""},
  });
}

// Two integers stay in wrapping 64-bit arithmetic: 3^40 is 12157665459056928801, and less 2^64
// that is -6289078614652622815. A negative integer exponent gives 1, whereas a Float on either
// side gives the true power, so (pow 2.0 -1) is 0.5. float->bits yields the pattern as an unsigned
// value, 2^31 for -0.0, and bits->float uses only the low 32 bits, so adding 4294967296 changes
// nothing.
TEST(Numbers, PowAndBits) {
  RunCases({
      {"(pow 2 10)", "1024"},
      {"(pow 2 -1)", "1"},
      {"(pow 0 0)", "1"},
      {"(pow 2 64)", "0"},
      {"(pow 3 40)", "-6289078614652622815"},
      {"(pow 2.0 -1)", "0.5"},
      {"(pow 2 0.5)", "1.4142135"},
      {"(pow 10 -2.0)", "0.01"},
      {"(pow 2 \"a\")", "", "Number expected, received \"a\""},
      {"(float->bits 1.0)", "1065353216"},
      {"(float->bits -0.0)", "2147483648"},
      {"(float->bits -inf)", "4286578688"},
      {"(float->bits 1)", "", "float->bits expected a float, received 1"},
      {"(bits->float 1078530011)", "3.1415927"},
      {"(bits->float (+ 4294967296 1065353216))", "1.0"},
      {"(bits->float 2139095040)", "+inf"},
      {"(bits->float 1.0)", "", "bits->float expected an integer, received 1.0"},
  });
}

// Arguments outside a function's domain give nan or an infinity; only a non-number is an error.
// (sin pi) isn't zero because pi is itself rounded to 32 bits before the call.
TEST(Numbers, UnaryFloatFunctions) {
  // Each result is the double-precision function of the widened argument, rounded once to
  // 32 bits. The Bessel and gamma cases are ones where a computation in 32-bit floats
  // throughout ends on a neighbouring float.
  RunCases({
      {"(sqrt 4)", "2.0"},
      {"(sqrt -1)", "nan"},
      {"(sqrt \"x\")", "", "sqrt expects a number as a parameter, got \"x\""},
      {"(y1 'q)", "", "y1 expects a number as a parameter, got q"},
      {"(gamma 5)", "24.0"},
      {"(gamma 0.5)", "1.7724539"},
      {"(gamma 2.5)", "1.3293403"},
      {"(gamma 0)", "+inf"},
      {"(gamma -1)", "nan"},
      {"(j0 2)", "0.22389078"},
      {"(j0 0.75)", "0.86424226"},
      {"(j1 2.5)", "0.4970941"},
      {"(j1 2.25)", "0.54837835"},
      {"(y0 1)", "0.08825696"},
      {"(y0 0)", "-inf"},
      {"(y1 2)", "-0.10703243"},
      {"(exp 1)", "2.7182817"},
      {"(exp2 10)", "1024.0"},
      {"(expm1 (pow 10.0 -10))", "1e-10.0"},
      {"(log 0)", "-inf"},
      {"(log10 1000)", "3.0"},
      {"(log2 8)", "3.0"},
      {"(log1p -1)", "-inf"},
      {"(logb 10)", "3.0"},
      {"(logb 0)", "-inf"},
      {"(cbrt -27)", "-3.0"},
      {"(atanh 2)", "nan"},
      {"(acos 2)", "nan"},
      {"(cos 0)", "1.0"},
      {"(sin pi)", "-8.742278e-08"},
      {"(erf 0.5)", "0.5204999"},
      {"(erfc 0.5)", "0.47950011"},
  });
}

// Only success is checked, so one argument serves all the names: 0.5 lies outside the domain of
// acosh, but a nan result still counts as a value.
TEST(Numbers, EveryUnaryFunctionIsRegistered) {
  for (const char* name : {"acos", "acosh", "asin", "asinh", "atan", "atanh", "cbrt", "cos", "cosh", "erf",
                           "erfc", "exp", "exp2", "expm1", "gamma", "j0", "j1", "log", "log10", "log1p",
                           "log2", "logb", "sin", "sinh", "sqrt", "tan", "tanh", "y0", "y1"}) {
    SCOPED_TRACE(name);
    auto r = EvalText(std::string("(") + name + " 0.5)");
    EXPECT_TRUE(r.ok) << r.error;
  }
}

TEST(Numbers, Constants) {
  struct Constant {
    const char* name;
    std::uint32_t bits;
  };
  // Comparing bit patterns pins the exact rounding of each constant and also works for nan, which
  // is unequal to itself.
  for (const Constant& c : {Constant{"pi", 0x40490FDB}, {"e", 0x402DF854}, {"phi", 0x3FCF1BBD},
                            {"sqrt2", 0x3FB504F3}, {"sqrte", 0x3FD3094C}, {"sqrtpi", 0x3FE2DFC5},
                            {"sqrtphi", 0x3FA2D18A}, {"ln2", 0x3F317218}, {"log2e", 0x3FB8AA3B},
                            {"ln10", 0x40135D8E}, {"log10e", 0x3EDE5BD9}, {"nan", 0x7FC00000},
                            {"+inf", 0x7F800000}, {"-inf", 0xFF800000}}) {
    SCOPED_TRACE(c.name);
    auto r = EvalText(std::string("(float->bits ") + c.name + ")");
    EXPECT_EQ(r.value, std::to_string(c.bits)) << r.error;
    auto b = GlobalEnvironment()->BindingNamed(c.name);
    // A missing binding ends the test here, before the pointer is used on the next line.
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Protected());
  }
  RunCases({
      {"pi", "3.1415927"},
      {"e", "2.7182817"},
      {"log10e", "0.4342945"},
      {"+inf", "+inf"},
  });
}

// The vector gets its four elements before any thread starts and never grows afterwards, so each
// reference to an element stays valid. Each thread appends only to its own element and needs no
// lock.
TEST(Numbers, RandomByteSpreadsOverAllBytes) {
  // Draws from several tasks at once share the one generator.
  std::vector<std::vector<std::int64_t>> draws(4);
  std::vector<std::thread> tasks;
  for (auto& mine : draws) {
    tasks.emplace_back([&mine] {
      for (int i = 0; i < 1500; ++i) {
        auto r = EvalText("(random-byte)");
        // A failed evaluation is stored as -1, which the range check below rejects on the main
        // thread.
        mine.push_back(r.ok ? std::stoll(r.value) : -1);
      }
    });
  }
  // All threads must have finished before their vectors are read.
  for (auto& t : tasks) t.join();
  std::set<std::int64_t> seen;
  for (const auto& mine : draws) {
    for (std::int64_t v : mine) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 255);
      seen.insert(v);
    }
  }
  // 6000 draws miss a given byte with probability e^-23: every value shows up.
  EXPECT_EQ(seen.size(), 256u);
}

// The expressions lie just outside the accepted counts; interval fails with none and with four,
// for instance.
TEST(Numbers, ArgumentCountsFollowTheirSpecifications) {
  for (const char* expr : {"(succ)", "(% 1)", "(random-byte 1)", "(interval)", "(interval 1 2 3 4)",
                           "(number->string 1 2 3)", "(pow 2)", "(sqrt 1 2)"}) {
    SCOPED_TRACE(expr);
    auto r = EvalText(expr);
    EXPECT_FALSE(r.ok);
    // A search anchored at position 0 returns 0 only when the text starts with the prefix, so the
    // rest of the message is left open.
    EXPECT_EQ(r.error.rfind("Wrong number of args to ", 0), 0u) << r.error;
  }
}

}  // namespace numbers_test
}  // namespace parenth
