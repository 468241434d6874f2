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
