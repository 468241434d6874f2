// Higher-order list built-ins, through the evaluator.
#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth {
namespace higher_order_test {

using testing::EvalCase;
using testing::RunEvalCases;

// With several lists, map stops at the shortest: 1 + 10 and 2 + 20 give (11 22), and the 3 is
// dropped. An empty first list ends map before it looks at the 5 after it, whereas for-each
// rejects the same arguments.
TEST(HigherOrder, MapForEachAnyEvery) {
  // Here any and every accept any value as a truth value and answer with #t or #f, not with the
  // function's result: 0 counts as true and () as false. On an empty list any gives #f and every
  // gives #t. For-each returns (), so its calls are seen through the counter, 0 + 1 + 2 = 3.
  RunEvalCases({
      {"(map + '(1 2 3) '(10 20))", "(11 22)"},
      {"(map car '((1 2) (3 4)))", "(1 3)"},
      {"(map (lambda (x) x) '() 5)", "()"},
      {"(for-each car '() 5)", "foreach needs lists as its other arguments, but got 5.", EvalCase::kErrorContains},
      {"(map 5 '(1))", "map needs a function as its first argument, but got 5.", EvalCase::kErrorContains},
      {"(map car 7)", "map needs lists as its other arguments, but got 7.", EvalCase::kErrorContains},
      {"(define calls 0)", "0"},
      {"(for-each (lambda (x) (set! calls (+ calls x))) '(1 2))", "()"},
      {"calls", "3"},
      {"(map car (acons 'a 1 (acons 'b 2 '())))", "(a b)"},
      {"(any odd? '(2 4 5))", "#t"},
      {"(any odd? '())", "#f"},
      {"(every odd? '())", "#t"},
      {"(every odd? '(1 3 4))", "#f"},
      {"(any (lambda (x) 0) '(1))", "#t"},
      {"(every (lambda (x) '()) '(1))", "#f"},
      {"(any 1 '(1))", "any needs a function as its first argument, but got 1.", EvalCase::kErrorContains},
      {"(every car 1)", "every needs lists as its other arguments, but got 1.", EvalCase::kErrorContains},
      // An error of the function ends the walk with that error.
      {"(map (lambda (x) (error 'map-fn-broke)) '(1))", "map-fn-broke", EvalCase::kErrorContains},
  });
}

// Subtraction shows the grouping. Fold-left computes ((0 - 1) - 2) - 3 = -6 and fold-right 1 - (2
// - (3 - 0)) = 2. The reductions use the initial value just for an empty list: reduce-left
// computes (1 - 2) - 3 = -4.
TEST(HigherOrder, ReductionsAndFolds) {
  // Errors from reduce carry the name reduce-left. The function is checked even when the list is
  // empty, as the fold-left case with 2 shows.
  RunEvalCases({
      {"(fold-left - 0 '(1 2 3))", "-6"},
      {"(fold-right - 0 '(1 2 3))", "2"},
      {"(reduce-left - 0 '(1 2 3))", "-4"},
      {"(reduce-right - 0 '(1 2 3))", "2"},
      {"(reduce + 7 '())", "7"},
      {"(reduce car 7 '(5))", "5"},  // one element: no call
      {"(fold-right cons '() '(1 2))", "(1 2)"},
      {"(fold-left list 0 '(1 2))", "((0 1) 2)"},
      {"(reduce 1 0 '(1))", "reduce-left needs a function as its first argument", EvalCase::kErrorContains},
      {"(reduce + 0 5)", "reduce-left needs a list as its third argument", EvalCase::kErrorContains},
      {"(reduce-right + 0 5)", "reduce-right needs a list as its third argument", EvalCase::kErrorContains},
      {"(fold-left 2 0 '())", "fold-left needs a function as its first argument", EvalCase::kErrorContains},
      {"(fold-right + 0 2)", "fold-right needs a list as its third argument", EvalCase::kErrorContains},
  });
}

// Unlike any and every, filter and remove insist on a boolean from the predicate, so an identity
// function returning 1 is an error. Both leave the source list as it was.
TEST(HigherOrder, FilterRemoveMembers) {
  // A successful member search returns the rest of the list from the match on, not #t. Member
  // finds (1) by structure, and an integer does not match a float of equal value.
  RunEvalCases({
      {"(define l '(1 2 3))", "(1 2 3)"},
      {"(filter odd? l)", "(1 3)"},
      {"(remove odd? l)", "(2)"},
      {"l", "(1 2 3)"},
      {"(filter (lambda (x) x) '(1))", "filter needs a predicate function as its first argument.", EvalCase::kErrorContains},
      {"(remove (lambda (x) x) '(1))", "remove needs a predicate function as its first argument.", EvalCase::kErrorContains},
      {"(filter 3 '(1))", "filter needs a function as its first argument, but got 3.", EvalCase::kErrorContains},
      {"(remove odd? 4)", "remove needs a list as its second argument, but got 4.", EvalCase::kErrorContains},
      {"(member '(1) '(0 (1) 2))", "((1) 2)"},
      {"(memq 3 '(1 2))", "#f"},
      {"(memq 1.0 '(1 2))", "#f"},
      {"(memv 2 '(1 2 3))", "(2 3)"},
      {"(memq 1 '())", "#f"},
  });
}

// Find returns the element and find-tail the list starting at it, so 3 and (3 4) for the same
// input. Memp shares its messages with find-tail, hence the other name in its expected errors.
TEST(HigherOrder, Finders) {
  RunEvalCases({
      {"(find odd? '(2 3 4))", "3"},
      {"(find-tail odd? '(2 3 4))", "(3 4)"},
      {"(memp odd? '(2 3 4))", "(3 4)"},
      {"(find odd? '(2 4))", "#f"},
      {"(find (lambda (x) 1) '(2))", "find needs a predicate function as its first argument.", EvalCase::kErrorContains},
      {"(memp (lambda (x) 1) '(2))", "find-tail needs a predicate function as its first argument.", EvalCase::kErrorContains},
      {"(find 1 '(2))", "find needs a function as its first argument", EvalCase::kErrorContains},
      {"(memp 1 '(2))", "find-tail/memp needs a function as its first argument", EvalCase::kErrorContains},
      {"(find odd? 3)", "find needs a list as its second argument, but got 3.", EvalCase::kErrorContains},
      {"(find-tail odd? 3)", "find-tail needs a list as its second argument, but got 3.", EvalCase::kErrorContains},
  });
}

// The predicate's own error reaches the caller instead of a complaint about the predicate.
TEST(HigherOrder, FindersPassOnThePredicatesError) {
  for (const char* fn : {"find", "find-tail", "memp"}) {
    SCOPED_TRACE(fn);
    const std::string text = testing::EvalError(std::string("(") + fn + " (lambda (x) (error 'predicate-broke)) '(1 2))");
    // Both checks matter: a failed call has no boolean to offer either, and must not be reported
    // as a predicate of the wrong kind.
    EXPECT_NE(text.find("predicate-broke"), std::string::npos) << text;
    EXPECT_EQ(text.find("needs a predicate function"), std::string::npos) << text;
  }
}

// A restricted built-in passed as the function is still refused inside a sandbox.
TEST(HigherOrder, RestrictedFunctionRefusedInSandbox) {
  auto sandbox = testing::NewTestEnvironment("hof-sandbox");
  // Stops the test if the restriction cannot be set, since the check below means something only in
  // a restricted environment.
  ASSERT_TRUE(testing::EvalString("(restrict-environment)", sandbox.get()));
  EXPECT_NE(testing::EvalError("(map global-eval '(1))", sandbox.get())
                .find("The global-eval primitive is restricted from execution in this environment"),
            std::string::npos);
}

}  // namespace higher_order_test
}  // namespace parenth
