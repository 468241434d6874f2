// The bitwise built-ins, run as Lisp text through the evaluator.
#include <gtest/gtest.h>

#include "parenth/tests/num_test_support.h"

namespace parenth {
namespace bitwise_test {

using numtest::RunCases;

TEST(Bitwise, AndOr) {
  RunCases({
      {"(binary-and 12 10)", "8"},
      {"(binary-or 12 10)", "14"},
      {"(binary-and -1 -9223372036854775808)", "-9223372036854775808"},
      {"(binary-or 4294967296 1)", "4294967297"},
      {"(binary-and 12 1.0)", "", "Integer expected, received Float 1.0"},
      {"(binary-or \"a\" 1)", "", "Integer expected, received String \"a\""},
      // The first argument is checked first.
      {"(binary-and 'x 1.5)", "", "Integer expected, received Symbol x"},
  });
}

TEST(Bitwise, NotFlipsOnlyTheLow32Bits) {
  RunCases({
      {"(binary-not 0)", "4294967295"},
      {"(binary-not 4294967295)", "0"},
      {"(binary-not 4294967296)", "8589934591"},
      {"(binary-not -1)", "-4294967296"},
      {"(binary-not 1.5)", "", "Integer expected, received Float 1.5"},
  });
}

TEST(Bitwise, Shifts) {
  RunCases({
      {"(left-shift 1 63)", "-9223372036854775808"},
      {"(left-shift 3 62)", "-4611686018427387904"},
      {"(left-shift 1 0)", "1"},
      // Counts of 64 and more, and negative counts (huge when read unsigned), give 0.
      {"(left-shift 1 64)", "0"},
      {"(left-shift 1 1000)", "0"},
      {"(left-shift 1 -1)", "0"},
      {"(right-shift 256 4)", "16"},
      {"(right-shift 5 64)", "0"},
      {"(right-shift 5 -1)", "0"},
      // Logical: zeros come in at the top.
      {"(right-shift -1 1)", "9223372036854775807"},
      {"(right-shift -8 1)", "9223372036854775804"},
      {"(right-shift -1 63)", "1"},
      {"(left-shift 1.0 1)", "", "Integer expected, received Float 1.0"},
      {"(right-shift 1 \"2\")", "", "Integer expected, received String \"2\""},
  });
}

}  // namespace bitwise_test
}  // namespace parenth
