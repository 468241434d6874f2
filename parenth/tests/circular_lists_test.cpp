// Circular lists in sandboxed code: printing marks the loop, and the walks that must reach the
// end of a list fail with an error instead of running forever.
#include <gtest/gtest.h>

#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth {
namespace circular_lists_test {

using testing::EvalCase;

class CircularListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lists made circular here are never freed: the environment holding them is kept.
    env_ = testing::KeptTestEnvironment("circular");
    ASSERT_TRUE(testing::EvalString("(restrict-environment)", env_));
  }
  SymbolTableFrame* env_ = nullptr;
};

constexpr const char* kEnds = "requires a list that ends, but got a circular list.";

TEST_F(CircularListTest, PrintingMarksTheLoop) {
  testing::RunEvalCases(
      {
          {"(define x (list 1)) (set-cdr! x x) (str x)", "\"(1 ...)\""},
          {"(define y (list 1 2 3)) (set-cdr! (cddr y) (cdr y)) y", "(1 2 3 ...)"},
          // A list that holds itself as an element.
          {"(define z (list 1 2)) (set-car! (cdr z) z) z", "(1 (...))"},
          {"(define q (list 'quote 1)) (set-car! (cdr q) q) q", "'(...)"},
          {"(define a (acons 'k 1 '())) (set-cdr! a a) a", "((k . 1) ...)"},
          {"(list x x)", "((1 ...) (1 ...))"},
      },
      env_);
}

TEST_F(CircularListTest, WalksThatMustReachTheEndFail) {
  ASSERT_TRUE(testing::EvalString("(define x (list 1 2)) (set-cdr! (cdr x) x)", env_));
  const EvalCase cases[] = {
      {"(length x)", std::string("length ") + kEnds, EvalCase::kErrorContains},
      {"(append! x (list 3))", std::string("append! ") + kEnds, EvalCase::kErrorContains},
      {"(last-pair x)", std::string("last-pair ") + kEnds, EvalCase::kErrorContains},
      {"(append x (list 3))", std::string("append ") + kEnds, EvalCase::kErrorContains},
      {"(append (list 0) x)", std::string("append ") + kEnds, EvalCase::kErrorContains},
      {"(reverse x)", std::string("reverse ") + kEnds, EvalCase::kErrorContains},
      {"(equal? x (list 1 2))", std::string("equal? ") + kEnds, EvalCase::kErrorContains},
      {"(== (list 1 2) x)", std::string("== ") + kEnds, EvalCase::kErrorContains},
      {"(copy x)", std::string("copy ") + kEnds, EvalCase::kErrorContains},
      // The same cell is still equal to itself.
      {"(eq? x x)", "#t"},
      // Code whose argument list goes round: built-ins and forms that take any number of
      // arguments fail instead of collecting them for ever.
      {"(define c (list 'and #t #t)) (set-cdr! (cddr c) (cdr c)) (eval c)", std::string("and ") + kEnds,
       EvalCase::kErrorContains},
      {"(set-car! c '+) (eval c)", std::string("+ ") + kEnds, EvalCase::kErrorContains},
      {"(set-car! c 'list) (eval c)", std::string("list ") + kEnds, EvalCase::kErrorContains},
  };
  testing::RunEvalCases(cases, env_);
}

// append! of a list onto itself makes it circular; the next append! on it must not hang.
TEST_F(CircularListTest, AppendBangOntoItselfThenAgain) {
  testing::RunEvalCases(
      {
          {"(define x (list 1)) (append! x x)", "(1 ...)"},
          {"(append! x (list 2))", std::string("append! ") + kEnds, EvalCase::kErrorContains},
          {"(str x)", "\"(1 ...)\""},
      },
      env_);
}

// A list holding itself can be neither compared with a look-alike nor copied all the way down.
TEST_F(CircularListTest, SelfHoldingListsStopAtTheStack) {
  testing::RunEvalCases(
      {
          {"(define z (list 1)) (set-car! z z) (define w (list 1)) (set-car! w w) (equal? z w)",
           "equal?: data nested too deeply", EvalCase::kErrorContains},
          {"(copy z)", "copy: data nested too deeply", EvalCase::kErrorContains},
      },
      env_);
}

// The host-side operations end too, with the results their contracts give.
TEST(CircularListHostTest, HostOperationsEnd) {
  InitLisp();
  DataPtr list = InternalMakeList(IntegerWithValue(1), IntegerWithValue(2), IntegerWithValue(3));
  ASSERT_FALSE(CircularP(list));
  SetCdr(Cddr(list), Cdr(list));  // 1 -> 2 -> 3 -> 2 ...
  EXPECT_TRUE(CircularP(list));
  EXPECT_EQ(Length(list), kCircularLength);
  EXPECT_EQ(ToArray(list).size(), 3u);
  EXPECT_EQ(Reverse(list), nullptr);
  EXPECT_EQ(Copy(list), nullptr);
  EXPECT_EQ(Append(list, IntegerWithValue(4)), nullptr);
  EXPECT_EQ(AppendBang(list, IntegerWithValue(4)).get(), list.get());
  EXPECT_EQ(String(list), "(1 2 3 ...)");
  EXPECT_FALSE(IsEqual(list, InternalMakeList(IntegerWithValue(1))));
  EXPECT_TRUE(IsEqual(list, list));
  SetCdr(Cddr(list), nullptr);  // break the loop so that the cells are freed
  EXPECT_EQ(String(list), "(1 2 3)");
}

}  // namespace circular_lists_test
}  // namespace parenth
