// Association-list built-ins, run as Lisp text through the evaluator.
#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth {
namespace alist_test {

using testing::EvalCase;
using testing::RunEvalCases;

TEST(AlistTest, AconsAndPairlis) {
  RunEvalCases({
      {"(acons 'a 1)", "((a . 1))"},
      {"(define al (acons 'b 2 (acons 'a 1)))", "((b . 2) (a . 1))"},
      {"(define same (acons 'a 9 al))", "((b . 2) (a . 9))"},
      {"al", "((b . 2) (a . 9))"},  // changed in place, and returned itself
      {"(acons (acons 'k 1) 2)", "((((k . 1)) . 2))"},  // an association list may be a key
      {"(acons '(1) 2)", "Alist key can not be a list", EvalCase::kErrorContains},
      {"(acons '() 2)", "Alist key can not be a list", EvalCase::kErrorContains},
      {"(acons 'a 1 5)", "((a . 1))"},  // the tail is kept; the printer does not show it
      {"(pairlis '(a b) '(1 2))", "((b . 2) (a . 1))"},
      {"(pairlis '(a) '(1 2))", "Pairlis requires the same number of keys and values", EvalCase::kErrorContains},
      {"(pairlis '() '() al)", "((b . 2) (a . 9))"},
      {"(pairlis '(c) '(3) (pairlis '(a) '(1)))", "((c . 3) (a . 1))"},
      {"(pairlis '(a a) '(1 2))", "((a . 2))"},
      {"(pairlis '((1)) '(x))", "(((1) . x))"},
      {"(pairlis '(()) '(1))", "Assoc list keys can not be nil", EvalCase::kErrorContains},
      {"(pairlis 5 '(1))", "First arg of pairlis must be a list", EvalCase::kErrorContains},
      {"(pairlis '(a) 5)", "Second arg of Pairlis must be a list", EvalCase::kErrorContains},
      {"(pairlis '(a) '(1) 5)", "Third arg of pairlis must be an association list (if provided)",
       EvalCase::kErrorContains},
  });
}

TEST(AlistTest, Searches) {
  RunEvalCases({
      {"(assoc 'b '((a . 1) (b . 2)))", "(b . 2)"},
      {"(assq 'b (alist '((a . 1) (b . 2))))", "(b . 2)"},
      {"(assv 'z '((a . 1)))", "()"},
      {"(assoc 1 '(1 2))", "An alist MUST be made of pairs.", EvalCase::kErrorContains},
      {"(assoc 'a '((a . 1) 2))", "(a . 1)"},  // a match before a bad element is still answered
      {"(assoc 1.0 '((1 . x)))", "()"},
      {"(assoc '(1 2) '(((1 2) . x)))", "((1 2) . x)"},
      {"(assoc 'a 5)", "()"},
      {"(rassoc 2 '((a . 1) (b . 2)))", "(b . 2)"},
      {"(rassoc 3 (alist '((a . 1))))", "()"},
      {"(rassoc 2 '(5))", "Assoc list must consist of dotted pairs", EvalCase::kErrorContains},
  });
}

// acons finds an existing key by equality of its own kind: an Integer only by an Integer of the
// same value (boxed or not), a Float by a Float, a string by its text; the search goes past
// empty elements, stops at an improper tail, and an element that is not a pair makes it add.
TEST(AlistTest, AconsFindsKeysByTheirKind) {
  RunEvalCases({
      {"(define keys (acons 1 'int (acons 1.0 'float (acons \"k\" 'str (acons 100000 'big)))))",
       "((1 . int) (1.0 . float) (\"k\" . str) (100000 . big))"},
      {"(eq? keys (acons 1 'one keys))", "#t"},
      {"(acons 1.0 'real keys)", "((1 . one) (1.0 . real) (\"k\" . str) (100000 . big))"},
      {"(acons (str \"k\") 'text keys)", "((1 . one) (1.0 . real) (\"k\" . text) (100000 . big))"},
      {"(acons (* 1000 100) 'boxed keys)", "((1 . one) (1.0 . real) (\"k\" . text) (100000 . boxed))"},
      {"(acons 2.0 'two keys)", "((2.0 . two) (1 . one) (1.0 . real) (\"k\" . text) (100000 . boxed))"},
      {"(acons 100000.0 'f (acons 100000 'i))", "((100000.0 . f) (100000 . i))"},
      {"(acons -5 'neg (acons 5 'pos))", "((-5 . neg) (5 . pos))"},
      {"(acons 3 'x '((1 . a) (3 . b)))", "((1 . a) (3 . x))"},  // pairs of the list kind too
      {"(acons 3 'x '(() (3 . b)))", "(() (3 . x))"},
      {"(acons 3 'x '((1 . a) . 3))", "((3 . x) (1 . a))"},  // an improper tail ends the search
      {"(acons 1 'x '((1 . a) . 3))", "((1 . x) . 3)"},
      {"(acons 3 'x '((1 . a) 7 (3 . b)))", "((3 . x) (1 . a) 7 (3 . b))"},
      {"(assoc 3 '((1 . a) 7 (3 . b)))", "An alist MUST be made of pairs.", EvalCase::kErrorContains},
      {"(acons 'k 1 (acons 'k 2 '((k . 3))))", "((k . 1))"},
  });
}

// A list that set-cdr! made circular has no end: the searches say so instead of walking it for
// ever, whether it loops back to its head or to a cell in its middle, and acons puts its pair in
// front of it.
TEST(AlistTest, SearchesOfACircularListEndWithAnError) {
  RunEvalCases({
      {"(begin (define (last-cell l) (if (nil? (cdr l)) l (last-cell (cdr l)))) (quote defined))", "defined"},
      {"(define one (list (cons 'a 1)))", "((a . 1))"},
      {"(begin (set-cdr! one one) 'made)", "made"},
      {"(define three (list (cons 'a 1) (cons 'b 2) (cons 'c 3)))", "((a . 1) (b . 2) (c . 3))"},
      {"(begin (set-cdr! (last-cell three) (cdr three)) 'made)", "made"},
      {"(begin (define many (map (lambda (i) (cons i i)) (interval 100))) (length many))", "100"},
      {"(begin (set-cdr! (last-cell many) many) 'made)", "made"},
      {"(assoc 'z one)", "assoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
      {"(assoc 'z three)", "assoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
      {"(assoc 'z many)", "assoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
      {"(assoc 1000 many)", "assoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
      {"(assoc 'c three)", "(c . 3)"},
      {"(assoc 7 many)", "(7 . 7)"},
      {"(car (acons 'z 26 three))", "(z . 26)"},
      {"(rassoc 9 three)", "rassoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
      {"(dissoc 'z three)", "dissoc requires a list that ends, but got a circular list.", EvalCase::kErrorContains},
  });
}

TEST(AlistTest, DissocAndAlist) {
  RunEvalCases({
      {"(define al (alist '((a . 1) (b . 2) (c . 3))))", "((a . 1) (b . 2) (c . 3))"},
      {"(dissoc 'a al)", "((c . 3) (b . 2))"},
      {"al", "((a . 1) (b . 2) (c . 3))"},
      {"(dissoc 'a '((a . 1) (b . 2) (b . 3)))", "((b . 3))"},
      {"(dissoc 'a '((a . 1)))", "()"},
      {"(dissoc 'a '(5))", "An alist MUST be made of pairs.", EvalCase::kErrorContains},
      {"(alist 5)", "5"},
      {"(alist '())", "()"},
      {"(alist '((a . 1) (a . 2)))", "((a . 1))"},
      {"(eq? al (alist al))", "#t"},
  });
}

}  // namespace alist_test
}  // namespace parenth
