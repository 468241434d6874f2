// List access built-ins, run as Lisp text.
#include "parenth/tests/lists_test_util.h"

namespace parenth {
namespace lists_access_test {

using lists_test::kError;
using lists_test::RunCases;

// A wrong kind of operand answers the empty list here, so no row expects an error. The letters in
// a name apply from right to left: (cdar '((1 2) 3)) takes the car (1 2) and then its cdr, (2). A
// step past the end also gives the empty list and the walk goes on from there, which is why (caddr
// '(1 2)) ends as () instead of failing.
TEST(ListsAccess, CarCdrFamilyNeverFails) {
  RunCases({
      {"(car '(1 2 3))", "1"},
      {"(head '(1 2 3))", "1"},
      {"(cdr '(1 2 3))", "(2 3)"},
      {"(rest '(1 2 3))", "(2 3)"},
      {"(tail '(1))", "()"},
      {"(cadr '(1 2 3))", "2"},
      {"(cddr '(1 2 3))", "(3)"},
      {"(caddr '(1 2))", "()"},
      {"(cdar '((1 2) 3))", "(2)"},
      {"(caadr '(1 (2 3)))", "2"},
      {"(cadddr '(1 2 3 4))", "4"},
      {"(cddddr '(1 2 3 4 5))", "(5)"},
      {"(caaaar '((((x)))))", "x"},
      {"(car 7)", "()"},
      {"(cdr \"text\")", "()"},
      {"(car '())", "()"},
      {"(cdr '(1 . 2))", "2"},
      // On an association list the car is the first pair, whose cdr is its value.
      {"(car al)", "(a . 1)"},
      {"(cdr (car al))", "1"},
      {"(cdr al)", "((b . 2))"},
  });
}

// Each bit below the highest set one is a step, 1 for car and 0 for cdr, and the highest set bit
// only marks the end. Path 6 is binary 110: the low 0 takes the cdr (2 3), the 1 takes its car 2,
// and the remaining 1 stops the walk. Path 1 has no steps and answers the list itself. A float is
// cut to its whole part before the zero check, so 2.7 walks as 2 while 0.5 becomes 0 and is
// refused.
TEST(ListsAccess, GeneralCarCdrWalksThePathFromItsLowestBit) {
  RunCases({
      {"(general-car-cdr '(1 2 3) 6)", "2"},
      {"(general-car-cdr '(1 2 3) 1)", "(1 2 3)"},
      {"(general-car-cdr '(1 2 3) 2)", "(2 3)"},
      {"(general-car-cdr '(1 2 3) 3)", "1"},
      {"(general-car-cdr '((1 2) 3) 5)", "(2)"},
      {"(general-car-cdr '(1 2 3) 2.7)", "(2 3)"},
      {"(general-car-cdr 5 6)", "()"},
      {"(general-car-cdr '(1 2 3) 0)", "general-car-cdr requires a non-zero path specifier", kError},
      {"(general-car-cdr '(1 2 3) 0.5)", "general-car-cdr requires a non-zero path specifier", kError},
      {"(general-car-cdr '(1 2 3) \"6\")", "general-car-cdr requires a non-zero path specifier", kError},
      // A negative path ends (walked as its unsigned bit pattern) instead of looping.
      {"(general-car-cdr '(1 2 3) -1)", "()"},
  });
}

// nth counts from 1 and list-ref from 0, so (nth l 3) and (list-ref l 2) name the same element. A
// position outside the list, on either side, is the empty list and not an error. The largest
// 64-bit index is included because adding one to it to reach a count from 1 would overflow.
TEST(ListsAccess, PositionsCountFromOneExceptListRef) {
  RunCases({
      {"(first '(a b c))", "a"},
      {"(second '(a b c))", "b"},
      {"(third '(a b c))", "c"},
      {"(fourth '(a b c))", "()"},
      {"(tenth '(1 2 3 4 5 6 7 8 9 10))", "10"},
      {"(ninth '(1 2 3 4 5 6 7 8 9 10))", "9"},
      {"(first 5)", "()"},
      {"(first al)", "(a . 1)"},
      {"(second '(1 . 2))", "()"},
      {"(nth '(a b c) 1)", "a"},
      {"(nth '(a b c) 3)", "c"},
      {"(nth '(a b c) 0)", "()"},
      {"(nth '(a b c) 4)", "()"},
      {"(nth '() 1)", "()"},
      {"(list-ref '(a b c) 0)", "a"},
      {"(list-ref '(a b c) 2)", "c"},
      {"(list-ref '(a b c) 3)", "()"},
      {"(list-ref '(a b c) -1)", "()"},
      {"(list-ref '(a b c) 9223372036854775807)", "()"},
  });
}

// Unlike first and second, these two refuse a wrong operand, and an association list does not
// count as a list for them. The row with both 5 and 1.0 wrong pins that the list is checked first.
// An index must be an integer; even the whole float 1.0 is refused.
TEST(ListsAccess, NthAndListRefCheckListThenIndex) {
  RunCases({
      {"(nth al 1)", "First arg to nth must be a list", kError},
      {"(nth 5 1.0)", "First arg to nth must be a list", kError},
      {"(nth '(1 2) 1.0)", "Second arg to nth must be a number", kError},
      {"(nth '(1 2) 'x)", "Second arg to nth must be a number", kError},
      {"(list-ref \"abc\" 0)", "First arg to list-ref must be a list", kError},
      {"(list-ref '(1 2) 0.0)", "Second arg to list-ref must be a number", kError},
  });
}

// Counts are clamped: a negative one acts as 0 and one past the end as the full length. On a
// dotted list take gathers only the elements held in cells, while drop can land on the tail
// itself, as (drop 1 '(1 . 2)) does with 2. A slice taken from an association list is an ordinary
// list. Note the argument order: take and drop have the count first, list-head and list-tail have
// it last.
TEST(ListsAccess, TakeAndDropOnLists) {
  RunCases({
      {"(take 2 '(1 2 3))", "(1 2)"},
      {"(take 5 '(1 2))", "(1 2)"},
      {"(take 0 '(1 2))", "()"},
      {"(take -3 '(1 2))", "()"},
      {"(take 3 '(1 2 . 3))", "(1 2)"},
      {"(take 1 al)", "((a . 1))"},
      {"(list? (take 1 al))", "#t"},
      {"(drop 1 '(1 2 3))", "(2 3)"},
      {"(drop 9 '(1 2))", "()"},
      {"(drop 0 '(1 2))", "(1 2)"},
      {"(drop -2 '(1 2))", "(1 2)"},
      {"(drop 1 '(1 . 2))", "2"},
      {"(drop 1 al)", "((b . 2))"},
      {"(list-head '(1 2 3) 2)", "(1 2)"},
      {"(list-head '(1 2 3) 0)", "()"},
      {"(list-tail '(1 2 3) 2)", "(3)"},
      {"(list-tail '(1 2 3) 3)", "()"},
  });
}

// After (drop 1 l), d is the second cell of l itself, so setting its car to 7 turns l into (1 7
// 3). The same change made through a take leaves l alone.
TEST(ListsAccess, TakeCopiesTheSpineAndDropSharesTheTail) {
  // The rows share one environment, so each defines l afresh to be free of the changes made by the
  // row before.
  RunCases({
      {"(define l '(1 2 3)) (define t (take 2 l)) (set-car! t 9) (list t l)", "((9 2) (1 2 3))"},
      {"(define l '(1 2 3)) (define d (drop 1 l)) (set-car! d 7) l", "(1 7 3)"},
      {"(define l '(1 2 3)) (set-car! (list-tail l 2) 8) l", "(1 2 8)"},
      {"(define l '(1 2 3)) (set-car! (list-head l 1) 8) l", "(1 2 3)"},
  });
}

// The result stays a byte array even when nothing is left in it. The row that reads b comes after
// the slices to show that they left the source unchanged. list-tail accepts a byte array but
// list-head does not.
TEST(ListsAccess, TakeAndDropOnByteArraysMakeNewArrays) {
  RunCases({
      {"(take 2 b)", "[1 2]"},
      {"(take 9 b)", "[1 2 3]"},
      {"(take -1 b)", "[]"},
      {"(drop 1 b)", "[2 3]"},
      {"(drop 3 b)", "[]"},
      {"(drop 10 b)", "[]"},
      {"(drop -4 b)", "[1 2 3]"},
      {"(bytearray? (drop 3 b))", "#t"},
      {"(list-tail b 2)", "[3]"},
      {"b", "[1 2 3]"},
      {"(list-head b 1)", "list-head requires a list as its first argument.", kError},
  });
}

// The ordinal in each message follows the argument order of the built-in called, so a bad count is
// the first argument of take but the second of list-head.
TEST(ListsAccess, CountAndSequenceErrors) {
  RunCases({
      {"(take 1.5 '(1 2))", "take requires a number as its first argument.", kError},
      {"(take 'x '(1 2))", "take requires a number as its first argument.", kError},
      {"(take 1 5)", "take requires a list or bytearray as its second argument.", kError},
      // Both wrong: the sequence is reported.
      {"(take 1.5 5)", "take requires a list or bytearray as its second argument.", kError},
      {"(drop 1.5 '(1 2))", "drop requires a number as its first argument.", kError},
      {"(drop 1 \"ab\")", "drop requires a list or bytearray as its second argument.", kError},
      {"(list-head '(1 2) 1.0)", "list-head requires a number as its second argument.", kError},
      {"(list-head 4 1)", "list-head requires a list as its first argument.", kError},
      {"(list-tail '(1 2) \"1\")", "list-tail requires a number as its second argument.", kError},
      {"(list-tail 4 1)", "list-tail requires a list or bytearray as its first argument.", kError},
      {"(take 1)", "Wrong number of args to take, expected 2 but got 1.", kError},
  });
}

// The answer is the last cell itself and not a copy, so set-car! on it changes l. The walk stops
// where the cdr is no longer a cell, which makes (2 . 3) the last pair of (1 2 . 3). The empty
// list has its own message, apart from that for a value that is no list.
TEST(ListsAccess, LastPair) {
  RunCases({
      {"(last-pair '(1 2 3))", "(3)"},
      {"(last-pair '(1 . 2))", "(1 . 2)"},
      {"(last-pair '(1 2 . 3))", "(2 . 3)"},
      {"(define l '(1 2 3)) (set-car! (last-pair l) 4) l", "(1 2 4)"},
      // Association lists are followed to their last pair too.
      {"(last-pair al)", "((b . 2))"},
      {"(last-pair '())", "last-pair requires a non-empty list as its argument.", kError},
      {"(last-pair 4)", "last-pair requires a list as its argument.", kError},
  });
}

TEST(ListsAccess, UnderDebugOnErrorTheSlicesCarryOnWithTheCountAsRead) {
  // Must be in place before the first row runs; its constructor also resets the run count checked
  // below.
  lists_test::DebugOnErrorScope debug;
  RunCases({
      {"(take 1.5 '(1 2))", "(1)"},
      {"(drop 1.5 '(1 2))", "(2)"},
      {"(list-head '(1 2) 'x)", "()"},
      {"(list-tail '(1 2) \"x\")", "(1 2)"},
      {"(take 2.9 b)", "[1 2]"},
      // Other failed checks answer the empty list.
      {"(nth al 1)", "()"},
      {"(take 1 5)", "()"},
      {"(last-pair 4)", "()"},
      // general-car-cdr's refusal is a plain error that never enters the debugger.
      {"(general-car-cdr '(1) 0)", "general-car-cdr requires a non-zero path specifier", kError},
  });
  // Nine rows, of which all but the general-car-cdr one enter the debugger once.
  EXPECT_EQ(lists_test::DebugOnErrorScope::Runs(), 8);
}

}  // namespace lists_access_test
}  // namespace parenth
