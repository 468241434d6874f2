// Special forms, quotation and quasiquotation, macros and the mutators, as Lisp text.
#include <gtest/gtest.h>

#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth {
namespace eval_forms_test {

using testing::EvalCase;
using testing::EvalString;
using testing::NewTestEnvironment;
using testing::RunEvalCases;

// A case with no kind expects the printed value of the expression. The one kError case below
// spells out its message from the leading newline and the "Evaling" prefix on, while kContains
// cases quote only a part, so they leave the surrounding text free to change.
constexpr EvalCase::Kind kError = EvalCase::kError;
constexpr EvalCase::Kind kContains = EvalCase::kErrorContains;

// Only #f and the empty list count as false here: 0 picks the first branch in both cond and if. A
// form that finds no branch, or whose chosen clause has no body, gives (), as (cond (1)) shows.
TEST(EvalFormsTest, Conditionals) {
  // An else clause ends the search even when clauses follow it, so (3 4) is not reached and the
  // value is 2. The case keys are matched by structure: the quoted list (1 x) matches the key (1
  // x), although the two are separate lists.
  RunEvalCases({
      {"(cond)", "()"},
      {"(cond (#f 1) (() 2))", "()"},
      {"(cond (1))", "()"},
      {"(cond (else))", "()"},
      {"(cond (#f 1) (else 2) (3 4))", "2"},
      {"(cond (0 'zero) (else 'other))", "zero"},
      {"(cond 5)", "\nEvaling (cond 5). Cond expect a sequence of clauses that are lists", kError},
      {"(case 2 ((1 2) 'a) (else 'b))", "a"},
      {"(case 3 ((1 2) 'a) (else 'b))", "b"},
      {"(case '(1 x) (((1 x)) 'listed))", "listed"},
      {"(case 'x)", "()"},
      {"(case 1 5)", "Case expectes a sequence of clauses that are lists", kContains},
      {"(case 1 (5 'a))", "Case the condition part of clauses to be lists of 'else", kContains},
      {"(if 0 1 2)", "1"},
      {"(if '() 1 2)", "2"},
      {"(if #f 1)", "()"},
      {"(if)", "Wrong number of args to if, expected 2|3 but got 0.", kContains},
      {"(when 1 2 3)", "3"},
      {"(when #f 2)", "()"},
      {"(unless #f 2 3)", "3"},
      {"(unless 1 2)", "()"},
      {"(begin)", "()"},
      {"(begin 1 2 3)", "3"},
  });
}

// Cases of one run share an environment and build on each other, so their order matters: x is read
// after each define, and sq has to exist before g can be bound to it.
TEST(EvalFormsTest, Definitions) {
  auto env = NewTestEnvironment();
  // A define without a value binds (), and one with extra values keeps the first, so (define x 1
  // 2) gives 1. A local scope may bind car as a plain value, but the function form of define
  // refuses a primitive's name even there. The swap macro turns (swap 1 car) into (car 1), whose
  // value is (). A function carries its own name: g is bound to sq, so definition-of g still
  // prints sq.
  RunEvalCases({
      {"(define x)", "()"},
      {"x", "()"},
      {"(define x 1 2)", "1"},
      {"x", "1"},
      {"(define (sq y) (* y y))", "<function: sq>"},
      {"(sq 4)", "16"},
      {"(define 5 1)", "Invalid definition", kContains},
      {"(define (5 a) a)", "Function name has to be a symbol", kContains},
      {"(define (car l) l)", "Primitive function car can not be redefined.", kContains},
      {"(let () (define car 1) car)", "1"},
      {"(let () (define (car l) l))", "Primitive function car can not be redefined.", kContains},
      {"((lambda (a . b) b) 1 2)", "(2)"},
      {"(lambda a a)", "A lambda requires a parameter list", kContains},
      {"((named-lambda (nm a) a) 3)", "3"},
      {"(named-lambda (nm a) a)", "<function: nm>"},
      {"(named-lambda 5 1)", "A lambda requires a name/parameter list", kContains},
      {"(named-lambda (5 a) 1)", "A named lambda requires a name that is a symbol", kContains},
      {"(defmacro (swap a b) (list b a))", "<macro: swap>"},
      {"(swap 1 car)", "()"},
      {"(defmacro 5 1)", "Invalid macro definition", kContains},
      {"(defmacro (5) 1)", "Macro name has to be a symbol", kContains},
      {"(definition-of (lambda (a) a))", "(define anonymous (lambda (a) a))"},
      {"(define g sq)", "<function: sq>"},
      {"(definition-of g)", "(define (sq y) (* y y))"},
      {"(definition-of car)", "code requires a function argument, but received a Primitive.", kContains},
  }, env.get());
  // At top level a built-in's name cannot be bound at all.
  EXPECT_NE(testing::EvalError("(define car 1)").find("car is a protected binding"), std::string::npos);
}

// The outer y and loop are there to show where initial values are evaluated. Plain let and named
// let evaluate them outside the new bindings, so z gets outer and i gets outer-loop; let* binds
// one at a time, so z sees the new y and gets 1.
TEST(EvalFormsTest, LocalBindingsAndLoops) {
  // The steps of do read the values of the previous round before any variable is updated: (i, j)
  // runs (0, 0), (1, 0), (2, 1), (3, 2), giving (3 2). A variable without a step, like k, keeps
  // its value. When the end clause has no result expression, the value is that of the last body
  // run, here 2 * 10 = 20, or () if the body never ran.
  RunEvalCases({
      {"(define y 'outer)", "outer"},
      {"(let ((y 1) (z y)) z)", "outer"},
      {"(let* ((y 1) (z y)) z)", "1"},
      {"(let ((a)) a)", "()"},
      {"(letrec ((ev? (lambda (n) (if (== n 0) #t (od? (- n 1))))) (od? (lambda (n) (if (== n 0) #f (ev? (- n 1))))))"
       " (ev? 10))",
       "#t"},
      {"(let 5 1)", "Let requires a list of bindings as it's first argument", kContains},
      {"(let (5) 1)", "Let requires a list of bindings (with are pairs) as it's first argument", kContains},
      {"(let ((5 1)) 1)", "First part of a let binding pair must be a symbol", kContains},
      {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i))", "3"},
      {"(define loop 'outer-loop)", "outer-loop"},
      {"(let loop ((i loop)) i)", "outer-loop"},
      {"(let loop 5 1)", "A named let requires a list of bindings as it's second argument", kContains},
      {"(let loop ((5 1)) 1)", "The first element of a binding must be a symbol", kContains},
      {"(do ((i 0 (+ i 1)) (j 0 i)) ((== i 3) (list i j)))", "(3 2)"},
      {"(do ((i 0 (+ i 1)) (k 7)) ((== i 2) k))", "7"},
      {"(do ((i 0 (+ i 1))) ((== i 3)) (* i 10))", "20"},
      {"(do ((i 0)) (#t))", "()"},
      {"(do 5 ())", "Do requires a list of bindings as it's first argument", kContains},
      {"(do () 5)", "Do requires a list as it's second argument", kContains},
      {"(do ((5 1)) (#t))", "First part of a let binding pair must be a symbol", kContains},
  });
}

// The arguments before the last one are put in front of the list, so the first case adds 1, 2, 3
// and 4. The list is required even for a function without parameters, which is why (apply f)
// fails. Macros are refused as the function.
TEST(EvalFormsTest, ApplyAndPipelines) {
  // The -> form feeds each result into the next step: 5 + 1 = 6, then 6 * 2 = 12. The value lands
  // in the next form unquoted, so the list (1 2) becomes the expression (car (1 2)) and is
  // evaluated as a call, which fails. The => form instead hands the same 7 to both steps, drops
  // their results and returns 7; the list in seen proves that both ran.
  RunEvalCases({
      {"(apply + 1 2 '(3 4))", "10"},
      {"(apply + '())", "0"},
      {"(apply list '(1 2))", "(1 2)"},
      {"(define (f) 1)", "<function: f>"},
      {"(apply f)", "The last argument to apply must be a list", kContains},
      {"(apply + 1 2)", "The last argument to apply must be a list", kContains},
      {"(defmacro (m) 1)", "<macro: m>"},
      {"(apply m '())", "apply requires a function as it's first argument, but got <macro: m>.", kContains},
      {"(-> 5 (+ 1) (* 2))", "12"},
      {"(-> 5 succ)", "6"},
      {"(-> 5)", "5"},
      {"(-> (list 1 2) car)", "Evaling (car (1 2))", kContains},
      {"(define seen '())", "()"},
      {"(define (note v) (set! seen (cons v seen)) 'ignored)", "<function: note>"},
      {"(=> 7 (note) note)", "7"},
      {"seen", "(7 7)"},
  });
}

// A value that is not a list can be spliced too: ,@5 inserts 5 itself, while ,@'() leaves nothing
// behind. In the nested template x sits under two unquotes, matching the two quasiquotes, so x
// alone is replaced by 1 and the outer unquote stays in the result as data.
TEST(EvalFormsTest, QuotationAndQuasiquotation) {
  // The expand form returns what the macro body builds without running it, (+ 1 2), whereas
  // calling the macro evaluates that to 3. In unless2 the rest parameter collects (1 2), so the
  // call becomes (if #f () (begin 1 2)) and gives 2.
  RunEvalCases({
      {"'a", "a"},
      {"(quote (1 2))", "(1 2)"},
      {"(quote ())", "()"},
      {"(define x 1)", "1"},
      {"(define l '(2 3))", "(2 3)"},
      {"`(a ,x ,@l b)", "(a 1 2 3 b)"},
      {"`(a ,@'() b)", "(a b)"},
      {"`(a ,l)", "(a (2 3))"},
      {"`(a ,@5)", "(a 5)"},
      {"`(a `(b ,(c ,x)))", "(a (quasiquote (b (unquote (c 1)))))"},
      {"`sym", "sym"},
      {"`(1 (2 ,(+ x 1)))", "(1 (2 2))"},
      {"`()", "()"},
      {"`(a ,(car 5 6))", "Wrong number of args to car", kContains},
      {"(unquote 1)", "unquote should not be used outside of a quasiquoted expression.", kContains},
      {"(unquote-splicing 1)", "unquote-splicing should not be used outside of a quasiquoted expression.", kContains},
      {"(defmacro (m a b) (list '+ a b))", "<macro: m>"},
      {"(expand m 1 2)", "(+ 1 2)"},
      {"(m 1 2)", "3"},
      {"(expand car)", "expand expected a macro, received <prim: car>", kContains},
      {"(expand m 1)", "m expected 2 parameters, received 1.", kContains},
      {"(defmacro (unless2 c . body) `(if ,c () (begin ,@body)))", "<macro: unless2>"},
      {"(unless2 #f 1 2)", "2"},
  });
  // A quoted literal is the very cell of the code; a template without unquotes is a fresh copy.
  auto env = NewTestEnvironment();
  // The parsed code is held in a local until the end of the test, so the cell whose address is
  // compared below still exists at that point.
  auto quoted = Parse("(quote (1 2))");
  auto q = Eval(*quoted, env.get());
  ASSERT_TRUE(q);
  // Identity is checked, not just equality: because the cell is shared, changing a quoted list in
  // place changes the code that produced it.
  EXPECT_EQ(q->get(), Cadr(*quoted));
  auto template_ = Parse("(quasiquote (1 2))");
  auto t = Eval(*template_, env.get());
  ASSERT_TRUE(t);
  // Both checks are needed. A different address alone would also hold for a wrong list, and equal
  // contents alone would also hold for the shared cell.
  EXPECT_NE(t->get(), Cadr(*template_));
  EXPECT_TRUE(IsEqual(*t, Cadr(*template_)));
}

// The cases run in a scope below the one that defines outer-x, so set! has to walk outwards to
// find the binding; it does not create one, as nowhere-bound shows.
TEST(EvalFormsTest, Mutators) {
  auto env = NewTestEnvironment();
  auto inner = NewSymbolTableFrameBelow(env.get(), "inner");
  ASSERT_TRUE(EvalString("(define outer-x 1)", env.get()));
  // Positions in set-nth! count from 1, so 2 replaces b in (a b c). A position past the end still
  // returns the value but leaves the list as it was, and 0 replaces the first element. Calling
  // set-car! on the empty list held by e leaves e as (x).
  RunEvalCases({
      {"(set! outer-x 5)", "5"},
      {"(set! nowhere-bound 1)", "nowhere-bound is undefined", kContains},
      {"(set! car 1)", "car is a protected binding", kContains},
      {"(set! 5 1)", "set! requires a raw (unevaluated) symbol as it's first argument.", kContains},
      {"(define p (cons 1 2))", "(1 . 2)"},
      {"(set-car! p 9)", "9"},
      {"(set-cdr! p 8)", "8"},
      {"p", "(9 . 8)"},
      {"(define e (list))", "()"},
      {"(set-car! e 'x)", "x"},
      {"e", "(x)"},
      {"(set-car! 5 1)", "set-car! requires a pair as it's first argument.", kContains},
      {"(set-cdr! 5 1)", "set-cdr! requires a pair as it's first argument.", kContains},
      {"(define l (list 'a 'b 'c))", "(a b c)"},
      {"(set-nth! l 2 'x)", "x"},
      {"l", "(a x c)"},
      {"(set-nth! l 9 'y)", "y"},
      {"(set-nth! l 0 'z)", "z"},
      {"l", "(z x c)"},
      {"(set-nth! '() 1 'x)", "x"},
      {"(set-nth! 5 1 'x)", "set-nth! requires a list as it's first argument.", kContains},
  }, inner.get());
  // Reading from the outer environment proves that set! changed the existing binding there and did
  // not shadow it in the inner scope.
  EXPECT_EQ(*EvalString("outer-x", env.get()), "5");
  // In a method, set! of an inherited slot gives the receiving frame its own slot.
  auto base = MakeRef<FrameMap>();
  base->Set("color:", Intern("blue"));
  auto obj = MakeRef<FrameMap>();
  obj->Set("proto*:", FrameWithValue(base));
  auto method = NewSymbolTableFrameBelowWithFrame(env.get(), obj, "method");
  // The code names the slot as color, without the colon it is stored under: within a method's
  // scope a plain name also reaches the slots of the receiving frame.
  ASSERT_TRUE(EvalString("(set! color 'red)", method.get()));
  EXPECT_EQ(String(obj->Get("color:")), "red");
  EXPECT_EQ(String(base->Get("color:")), "blue");
}

}  // namespace eval_forms_test
}  // namespace parenth
