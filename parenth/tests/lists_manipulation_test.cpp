// List construction and manipulation built-ins, run as Lisp text.
#include "parenth/tests/lists_test_util.h"

namespace parenth {
namespace lists_manipulation_test {

using lists_test::kError;
using lists_test::kErrorEnding;
using lists_test::RunCases;

// length does not fail: a value that is neither a list nor a byte array, strings included, has
// length 0. The tail of a dotted list counts as one more element, so (1 2 . 3) has length 3. The
// last argument of cons* becomes the tail, which gives a dotted pair when it is not a list.
TEST(ListsManipulation, ConstructionAndLength) {
  RunCases({
      {"(list)", "()"},
      {"(list 1 \"a\" 'b)", "(1 \"a\" b)"},
      {"(list 1 '())", "(1 ())"},
      {"(make-list 3 'a)", "(a a a)"},
      {"(make-list 2)", "(() ())"},
      {"(make-list 0 1)", "()"},
      // One shared fill value; without a fill each element is its own empty list.
      {"(define l (make-list 2 (list 1))) (set-car! (car l) 9) l", "((9) (9))"},
      {"(define l (make-list 2)) (set-car! (car l) 9) l", "((9) ())"},
      {"(make-list -1)", "make-list requires a non-negative integer as it's first argument.", kError},
      {"(make-list 2.0)", "make-list requires a integer as it's first argument.", kError},
      {"(make-list 'x 1)", "make-list requires a integer as it's first argument.", kError},
      {"(length '(1 2 3))", "3"},
      {"(length '(1 2 . 3))", "3"},
      {"(length '())", "0"},
      {"(length \"abcd\")", "0"},
      {"(length 5)", "0"},
      {"(length b)", "3"},
      {"(length al)", "2"},
      {"(cons 1 2)", "(1 . 2)"},
      {"(cons 1 '(2))", "(1 2)"},
      {"(cons 1 '())", "(1)"},
      {"(list? (cons 'a 1))", "#t"},
      {"(cons* 5)", "5"},
      {"(cons* 1 '())", "(1)"},
      {"(cons* 1 2)", "(1 . 2)"},
      {"(cons* 1 2 '(3 4))", "(1 2 3 4)"},
  });
}

// flatten opens one level only: in (1 (2 (3)) 4) the inner list is spliced in and (3) stays whole,
// while flatten* opens every level. Both keep an empty list as an element. copy also copies nested
// lists, so the 9 set inside c does not reach l. Reversing an association list gives an ordinary
// list, but copying one keeps its kind.
TEST(ListsManipulation, ReverseFlattenCopy) {
  RunCases({
      {"(reverse 7)", "7"},
      {"(reverse '())", "()"},
      {"(reverse '(1 (2 3)))", "((2 3) 1)"},
      {"(reverse al)", "((b . 2) (a . 1))"},
      {"(list? (reverse al))", "#t"},
      {"(flatten '(1 (2 (3)) 4))", "(1 2 (3) 4)"},
      {"(flatten '(1 () 2))", "(1 () 2)"},
      {"(flatten 5)", "5"},
      {"(flatten '())", "()"},
      {"(flatten* '(1 (2 (3)) 4))", "(1 2 3 4)"},
      {"(flatten* '(1 ((2) (() 3))))", "(1 2 () 3)"},
      {"(define l '(1 (2))) (define c (copy l)) (set-car! (cadr c) 9) (list l c)", "((1 (2)) (1 (9)))"},
      {"(copy 5)", "5"},
      // An association list is copied pair by pair onto the front of the copy.
      {"(copy al)", "((b . 2) (a . 1))"},
      {"(alist? (copy al))", "#t"},
  });
}

// The last argument is copied too: the 8 written to the third cell of r, which came from bb,
// leaves bb as (3). An argument that is not a list is added as one element, and so is the tail of
// a dotted list. A pair taken from an association list is also added whole, where the dotted list
// (1 . 2) is opened.
TEST(ListsManipulation, AppendMakesAFreshList) {
  RunCases({
      {"(append)", "()"},
      {"(append '(1) '(2) 3)", "(1 2 3)"},
      {"(append '(1) 2)", "(1 2)"},
      {"(append '() '(1) '())", "(1)"},
      {"(append al '(c))", "((a . 1) (b . 2) c)"},
      {"(append (car al) 1)", "((a . 1) 1)"},
      {"(append '(1 . 2) '(3))", "(1 2 3)"},
      {"(define a '(1 2)) (define bb '(3)) (define r (append a bb)) (set-car! r 9) (set-car! (cddr r) 8) "
       "(list a bb r)",
       "((1 2) (3) (9 2 8))"},
  });
}

// A non-empty list is changed at its last cell, so y, which names the same list, sees the 3. An
// empty list has no cell to change, so the variable itself is set, which is also why nil is
// refused as a protected binding. The second list is linked in and not copied, hence the 7 set
// through tl shows in x. The row that reads x alone checks that the refused call before it left
// the value as it was.
TEST(ListsManipulation, AppendBangChangesInPlace) {
  RunCases({
      {"(define x '(1 2)) (define y x) (append! x 3) y", "(1 2 3)"},
      {"(define x '()) (append! x 3) x", "(3)"},
      {"(define x '(1 2)) (define tl '(3 4)) (append! x tl) (set-car! tl 7) x", "(1 2 7 4)"},
      {"(define x '()) (define tl '(3 4)) (append! x tl) (eq? x tl)", "#t"},
      {"(define x '(1)) (append! x '())", "(1)"},
      // A place that is not a symbol is changed but nothing is set.
      {"(define x '((1) 2)) (append! (car x) 5) x", "((1 5) 2)"},
      {"(append! undefined-variable-here 1)", "undefined-variable-here is undefined", kError},
      {"(define x 5) (append! x 1)", "append! requires a proper list as its first argument, but got 5.", kError},
      {"(define x '(1 . 2)) (append! x 3)", "append! requires a proper list as its first argument, but got (1 . 2).",
       kError},
      {"x", "(1 . 2)"},
      {"(append! nil 3)", "nil is a protected binding", kError},
  });
}

// The kind of the first argument picks the mode. An integer cuts the list into runs of that size
// with a shorter last one; a function gives exactly two lists, accepted and rejected elements,
// each in the original order. So an empty list gives () by size but (() ()) by function. With car
// as the function, (()) is rejected because its car is the empty list, which counts as false.
TEST(ListsManipulation, Partition) {
  RunCases({
      {"(partition 3 '(1 2 3 4))", "((1 2 3) (4))"},
      {"(partition 2 '(1 2 3 4 5))", "((1 2) (3 4) (5))"},
      {"(partition 2 '())", "()"},
      {"(partition 5 '(1 2))", "((1 2))"},
      {"(define (int x) (integer? x)) (partition int '(1 a 2))", "((1 2) (a))"},
      {"(partition (lambda (x) x) '())", "(() ())"},
      {"(partition car '((1) (()) (3)))", "(((1) (3)) ((())))"},
      {"(partition (lambda (x) (car)) '(1))", "Wrong number of args to car, expected 1 but got 0.", kErrorEnding},
      {"(partition 0 '(1))", "partition requires a non negative clump size.", kError},
      {"(partition 'x '(1))", "partition requires an integer or function as it's first argument.", kError},
      {"(partition 1.0 '(1))", "partition requires an integer or function as it's first argument.", kError},
      // The first argument is checked before the list, the list before the size.
      {"(partition 'x 5)", "partition requires an integer or function as it's first argument.", kError},
      {"(partition 0 5)", "partition requires a list as it's second argument.", kError},
  });
}

// Positions count from 1, with start included and end left out: 2 to 4 over (a b c d e) gives
// elements 2 and 3, (b c), and taking all five needs an end of 6. A start at or after the end, or
// past the list, gives the empty list. Both positions must be above zero.
TEST(ListsManipulation, Sublist) {
  RunCases({
      {"(sublist '(a b c d e) 2 4)", "(b c)"},
      {"(sublist '(a b c d e) 1 6)", "(a b c d e)"},
      {"(sublist '(a b c) 2 2)", "()"},
      {"(sublist '(a b c) 3 1)", "()"},
      {"(sublist '(a b c) 5 9)", "()"},
      {"(sublist al 2 3)", "((b . 2))"},
      {"(sublist '(a b c) 0 2)", "sublist requires positive indecies.", kError},
      {"(sublist '(a b c) 1 0)", "sublist requires positive indecies.", kError},
      {"(sublist 5 1 2)", "sublist requires a list as it's first argument.", kError},
      {"(sublist '(a) 1.0 2)", "sublist requires a number as it's second argument (start).", kError},
      {"(sublist '(a) 1 'x)", "sublist requires a number as it's third argument (end).", kError},
      // A bad end is only noticed once start is valid.
      {"(sublist '(a) 0 'x)", "sublist requires positive indecies.", kError},
  });
}

// The result is a new list and l keeps its order. Elements are not checked beforehand, so the
// error for x is the one raised by < itself.
TEST(ListsManipulation, Sort) {
  RunCases({
      {"(sort '(3 1 2) <)", "(1 2 3)"},
      {"(sort '(3 1 2) >)", "(3 2 1)"},
      {"(sort '() <)", "()"},
      {"(define l '(3 1 2)) (sort l <) l", "(3 1 2)"},
      {"(sort al (lambda (x y) #f))", "((a . 1) (b . 2))"},
      {"(sort '(5 4 3 2 1 0 9 8 7 6) <)", "(0 1 2 3 4 5 6 7 8 9)"},
      // An answer of no value counts as false.
      {"(sort '(2 1) (lambda (a b) (< a b)))", "(1 2)"},
      {"(sort '(3 1 2) 5)", "sort requires a function or primitive as it's second argument.", kError},
      {"(sort 3 <)", "sort requires a list as it's first argument.", kError},
      {"(sort '(1 x) <)", "Number expected, received x", kError},
  });
}

// These procedures give no consistent order, which std::sort, for one, does not allow. The order
// they leave is not pinned; an outer sort with < puts the elements in a known one, so a lost or
// doubled element among the twelve, three of them equal to 3, would show. The random answers
// differ from run to run, so nothing more could be compared.
TEST(ListsManipulation, SortEndsWithAPermutationWhateverTheProcedureAnswers) {
  RunCases({
      {"(length (sort '(5 3 9 1 7 2 8 4 6 0 3 3) (lambda (a b) #t)))", "12"},
      {"(sort (sort '(5 3 9 1 7 2 8 4 6 0 3 3) (lambda (a b) #t)) <)", "(0 1 2 3 3 3 4 5 6 7 8 9)"},
      {"(sort (sort '(5 3 9 1 7 2 8 4 6 0 3 3) (lambda (a b) #f)) <)", "(0 1 2 3 3 3 4 5 6 7 8 9)"},
      {"(sort (sort '(5 3 9 1 7 2 8 4 6 0 3 3) (lambda (a b) (< (random-byte) 128))) <)", "(0 1 2 3 3 3 4 5 6 7 8 9)"},
  });
}

// The counter goes up before (car) fails, so the failing call is itself counted. Sorting five
// elements takes several comparisons, so 1 shows that the first failure ended the sort. Both rows
// must stay in one RunCases call, since the second reads the variable set by the first.
TEST(ListsManipulation, SortCallsNothingAfterAFailedComparison) {
  RunCases({
      {"(define calls 0) (sort '(5 4 3 2 1) (lambda (a b) (set! calls (+ calls 1)) (car)))",
       "Wrong number of args to car, expected 1 but got 0.", kErrorEnding},
      {"calls", "1"},
  });
}

// Unlike the slices of the access tests, these do not carry on with the bad argument.
TEST(ListsManipulation, UnderDebugOnErrorARefusedCallAnswersTheEmptyList) {
  lists_test::DebugOnErrorScope debug;
  RunCases({
      {"(make-list -1)", "()"},
      {"(partition 0 '(1))", "()"},
      {"(sublist '(a) 0 1)", "()"},
      {"(sort 3 <)", "()"},
  });
  // One debugger run for each refused call; a check reported twice would raise the count.
  EXPECT_EQ(lists_test::DebugOnErrorScope::Runs(), 4);
}

}  // namespace lists_manipulation_test
}  // namespace parenth
