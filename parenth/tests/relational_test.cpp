// Relational and logical built-ins, run as Lisp text.
#include <limits>

#include "parenth/tests/lists_test_util.h"

namespace parenth {
namespace relational_test {

using lists_test::kError;
using lists_test::RunCases;

// 16777216 is 2^24, beyond which a 32-bit float cannot hold odd integers: 16777217.0 becomes
// 16777216, so it is no longer greater. When both operands are wrong, the error names the left
// one.
TEST(Relational, OrderComparisons) {
  RunCases({
      {"(< 1 2)", "#t"},
      {"(< 2 1)", "#f"},
      {"(< 1 2.5)", "#t"},
      {"(> 2.5 1)", "#t"},
      {"(<= 1 1.0)", "#t"},
      {"(>= 1.0 1)", "#t"},
      {"(<= 2 1)", "#f"},
      {"(>= 1 2)", "#f"},
      {"(> -1 -2)", "#t"},
      // Two integers compare exactly, also where 32-bit floats could not tell them apart.
      {"(< 16777216 16777217)", "#t"},
      {"(>= 16777216 16777217)", "#f"},
      {"(> 9223372036854775807 9223372036854775806)", "#t"},
      {"(<= -9223372036854775808 -9223372036854775807)", "#t"},
      // With a float both sides are 32-bit floats.
      {"(< 16777216 16777217.0)", "#f"},
      {"(>= 16777216.0 16777217)", "#t"},
      {"(< 1 \"s\")", "Number expected, received \"s\"", kError},
      {"(> 'a 1)", "Number expected, received a", kError},
      {"(<= '(1) \"s\")", "Number expected, received (1)", kError},
      {"(>= 1 '())", "Number expected, received ()", kError},
  });
}

// Since each comparison with NaN is false, >= cannot be implemented as the negation of <; that
// would give #t here.
TEST(Relational, NanIsUnordered) {
  testing::TestEnvironment env = lists_test::FixtureEnvironment();
  ASSERT_TRUE(env->BindLocallyTo(Intern("n"), FloatWithValue(std::numeric_limits<float>::quiet_NaN())));
  // The environment is passed along because n is bound only there.
  RunCases({{"(list (< n 1) (> n 1) (<= n 1) (>= n 1) (< 1 n) (>= n n))", "(#f #f #f #f #f #f)"}}, env.get());
}

// The type is part of equality: 1 and 1.0 differ here, although <= and >= both hold between them.
// eq? compares contents too, so two separate strings match.
TEST(Relational, EqualityIsStructural) {
  RunCases({
      {"(== '(1 (2)) '(1 (2)))", "#t"},
      {"(eq? \"ab\" \"ab\")", "#t"},
      {"(eqv? 'a 'a)", "#t"},
      {"(equal? 1 1)", "#t"},
      {"(== 1 1.0)", "#f"},
      {"(== 'ab \"ab\")", "#f"},
      {"(== '() '())", "#t"},
      {"(!= 1 1.0)", "#t"},
      {"(neq? '(1) '(1))", "#f"},
      {"(!= car car)", "#f"},
  });
}

// Only #f and () count as false; 0 and the empty string are true.
TEST(Relational, TruthAndNegation) {
  RunCases({
      {"(not 0)", "#f"},
      {"(not \"\")", "#f"},
      {"(not #f)", "#t"},
      {"(not '())", "#t"},
      {"(! 1)", "#f"},
      {"(! (cdr '(1)))", "#t"},
  });
}

// The result is the operand that decided, or else the last one, not a plain boolean. Calling car
// without arguments raises an error, so it serves as a probe: (or 0 (car)) gives 0 only if the
// call is skipped, and the two error cases show that it runs when reached.
TEST(Relational, AndOrStopEarly) {
  RunCases({
      {"(and 1 2 3)", "3"},
      {"(and 1 #f 3)", "#f"},
      {"(and 1 '() 3)", "()"},
      {"(and)", "()"},
      {"(or #f 5)", "5"},
      {"(or #f '())", "()"},
      {"(or '() #f)", "#f"},
      {"(or)", "()"},
      {"(or 0 (car))", "0"},
      {"(define hits 0) (and 1 #f (set! hits 1)) (or 2 (set! hits 2)) hits", "0"},
      {"(and 1 (car) 3)", "Wrong number of args to car, expected 1 but got 0.", kError},
      {"(or #f (car))", "Wrong number of args to car, expected 1 but got 0.", kError},
  });
}

}  // namespace relational_test
}  // namespace parenth
