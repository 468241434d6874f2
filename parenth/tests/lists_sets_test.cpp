// List set built-ins, run as Lisp text.
#include "parenth/tests/lists_test_util.h"

namespace parenth {
namespace lists_sets_test {

using lists_test::kError;
using lists_test::RunCases;

// Elements keep the order of their first appearance, and repeats go even within one argument.
// Equality looks inside lists, so the two (1) are one element, but 1 and 1.0, or "a" and the
// symbol a, stay apart.
TEST(ListsSets, Union) {
  RunCases({
      {"(union '(1 2 2) '(2 3))", "(1 2 3)"},
      {"(union)", "()"},
      {"(union '() '())", "()"},
      {"(union '(\"a\" a) '(\"a\" 1 1.0))", "(\"a\" a 1 1.0)"},
      {"(union '((1) 2) '((1)))", "((1) 2)"},
      {"(union al '((a . 1) c))", "((a . 1) (b . 2) c)"},
      {"(define l '(1 2)) (define r (union l)) (set-car! r 9) l", "(1 2)"},
      {"(union '(1) 5)", "union needs lists as its arguments, but got 5.", kError},
      {"(union 'x '(1))", "union needs lists as its arguments, but got x.", kError},
  });
}

// Both start from a copy of the first list and narrow it by each later one: (1 2 3) against (2 3)
// and then (3) leaves (2 3), then (3). Repeats in the first list survive, unlike in union, so (1 2
// 3 2) against (2 3) gives (2 3 2).
TEST(ListsSets, IntersectionAndComplement) {
  RunCases({
      {"(intersection '(1 2 3 2) '(2 3))", "(2 3 2)"},
      {"(intersection '(1 2 3) '(2 3) '(3))", "(3)"},
      {"(intersection '(1 2))", "(1 2)"},
      {"(intersection)", "()"},
      {"(intersection '(1 2) '())", "()"},
      {"(intersection '(1 1.0) '(1.0))", "(1.0)"},
      {"(complement '(1 2 3) '(2) '(3))", "(1)"},
      {"(complement '(2 1 2) '(2))", "(1)"},
      {"(complement '(1 2))", "(1 2)"},
      {"(complement)", "()"},
      // The result is a copy: changing it leaves the first list alone.
      {"(define l '((1) 2)) (define r (complement l '(2))) (set-car! (car r) 9) l", "((1) 2)"},
      // Starting from a copy of an association list keeps that kind (and the copy's order).
      {"(alist? (intersection al (list (cadr al))))", "#t"},
      {"(intersection al (list (cadr al)))", "((b . 2))"},
      {"(complement al '())", "((b . 2) (a . 1))"},
      {"(intersection al '((a . 1)))", "((a . 1))"},
      {"(intersection '(1) \"s\")", "intersection needs lists as its arguments, but got \"s\".", kError},
      {"(intersection 5)", "intersection needs lists as its arguments, but got 5.", kError},
      {"(complement '(1) '(2) 3.5)", "complement needs lists as its arguments, but got 3.5.", kError},
  });
}

// The work stops at the bad argument: union never reaches (3), and complement has already taken
// out the 2. With a bad first argument there is no result yet, so the answer is empty.
TEST(ListsSets, UnderDebugOnErrorTheResultSoFarIsTheAnswer) {
  lists_test::DebugOnErrorScope debug;
  RunCases({
      {"(union '(1 2) 5 '(3))", "(1 2)"},
      {"(intersection '(1 2 3) '(2 3) 5)", "(2 3)"},
      {"(complement '(1 2 3) '(2) 5)", "(1 3)"},
      {"(complement 5 '(2))", "()"},
  });
  // One run for each row, as each has a single bad argument.
  EXPECT_EQ(lists_test::DebugOnErrorScope::Runs(), 4);
}

}  // namespace lists_sets_test
}  // namespace parenth
