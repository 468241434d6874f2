// User functions called more than a few times run from an analysis of their body: the same
// values, errors and side effects as the tree walk, which every evaluation takes while an entry
// breakpoint is set (the reference below), and under a step budget they spend it too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parenth/debug_hooks.h"
#include "parenth/testing.h"

namespace parenth {
namespace analysed_body_test {

using testing::EvalString;
using testing::NewTestEnvironment;

// More calls than it takes before a body is analysed.
constexpr int kCalls = 24;

// Every evaluation takes the tree walk while it lives: an entry breakpoint on a name no case calls.
class TreeWalk {
 public:
  TreeWalk() { Debugger().AddEntryBreak(kName); }
  ~TreeWalk() { Debugger().RemoveEntryBreak(kName); }

 private:
  static constexpr const char* kName = "analysed-body-test-no-such-function";
};

std::string Outcome(std::string_view text, SymbolTableFrame* env) {
  auto v = EvalString(text, env);
  return v ? "value " + *v : "error " + v.error().Text();
}

struct Case {
  const char* defs;
  const char* call;
};

// A host's form that evaluates its arguments first (as the device read and write forms do):
// the list of their values, or its own error for a string first value.
void RegisterEvaluatingForm() {
  static const bool registered = [] {
    InitLisp();
    MakeRestrictedEvaluatingSpecialForm("analysed-test-values", "1|2|3", [](PrimitiveArgs v, SymbolTableFrame*) -> base::Result<DataPtr> {
      if (v[0] != nullptr && v[0]->Type == StringType) return base::Fail("analysed-test-values: no strings first");
      std::vector<DataPtr> items;
      for (Data* d : v) items.push_back(d != nullptr ? DataPtr(d) : DataPtr(Intern("was-null")));
      return ArrayToList(items);
    });
    // Its body has no use for the call environment: calls without their environment pass it
    // their function's own.
    MarkCallEnvironmentUnused("analysed-test-values");
    return true;
  }();
  (void)registered;
}

TEST(AnalysedBodies, GiveWhatTheTreeWalkGives) {
  const std::vector<Case> cases = {
      {"(define (f n) (if (< n 2) n (+ (f (- n 1)) (f (- n 2)))))", "(f 12)"},
      {"(define (f x) (if x 1))", "(list (f #f) (f 0) (f '()))"},
      {"(define (f x) (cond ((< x 0) 'neg) ((== x 0)) ((> x 100) 'big 'really) (else 'pos)))",
       "(list (f -1) (f 0) (f 200) (f 5))"},
      {"(define (f x) (cond ((< x 0) 'neg)))", "(f 1)"},
      {"(define (f a b) (list (and a b) (or a b) (and) (or) (and a) (or b)))", "(list (f #f 2) (f 1 2) (f () #f))"},
      {"(define (f x) (list (when x 1 2) (unless x 3) (begin x (quote (a b))) (not x) (! x)))",
       "(list (f #t) (f #f))"},
      {"(define (f a b) b) (define (g) (f 1))", "(g)"},
      {"(define (f . xs) xs) (define (g a . rest) (list a rest))", "(list (f) (f 1 2) (g 1) (g 1 2 3))"},
      {"(define (g) (f 1 2 3)) (define (f a b) b)", "(g)"},
      {"(define (f) (nope 1))", "(f)"},
      {"(define x 5) (define (f) (x 1))", "(f)"},
      {"(define (f n) (if (== n 0) (car 5) (+ 1 (f (- n 1)))))", "(f 3)"},
      {"(define (f n) (cond ((== n 0) (undefined-thing)) (else (f (- n 1)))))", "(f 2)"},
      {"(define (f a b) (list (+ a b) (- a b) (< a b) (> a b) (<= a b) (>= a b)))",
       "(list (f 9223372036854775807 1) (f 1.5 2) (f 2 2) (f -3 1024))"},
      {"(define (f a b) (+ a b))", "(f \"a\" 1)"},
      {"(define (f a b) (< a b))", "(f 'x 1)"},
      {"(define (f a) (- a))", "(list (f 5) (f 2.5))"},
      {"(define (f if x) (if x)) (define (g quote) (quote 5))", "(list (f (lambda (v) (* v 2)) 21) (g -))"},
      {"(define (mk n) (lambda () n)) (define (f) (list ((mk 1)) ((mk 2))))", "(f)"},
      {"(define (counter) (define c 0) (lambda () (set! c (+ c 1)) c))", "(let ((k (counter))) (list (k) (k) (k)))"},
      {"(define (f x) (set! x (+ x 1)) x)", "(f 1)"},
      {"(define (h) 1) (define (f) (define (h) 2) (h))", "(list (f) (h))"},
      {"(define (f x) (let ((y (+ x 1))) (* y 2)))", "(f 3)"},
      {"(define (f) (if))", "(f)"},
      {"(define (f x) (if x 1 2 3))", "(f #t)"},
      {"(define (f x) (quote))", "(f #t)"},
      {"(define (f) ())", "(f)"},
      {"(define (f x) (x: x))", "(f 1)"},
      {"(define (f x) (car x 1))", "(f '(1))"},
      {"(define (f x) (cond (x 1) 5))", "(f #f)"},
      {"(define (f x) (cond (\"else\" 1) (else 2)))", "(f #f)"},
      {"(define f (eval (list 'lambda '(x) (list 'if 'x 1 ()))))", "(list (f #f) (f #t))"},
      {"(define (f a b c d e) (list e d c b a))", "(f 1 2 3 4 5)"},
      {"(define (f) (+ 1 2 3 4 5))", "(f)"},
      // Local forms and the closures made in them.
      {"(define (f x) (let ((x (* x 10)) (y x)) (list x y)))", "(f 2)"},
      {"(define (f x) (let* ((x (* x 10)) (y x)) (list x y)))", "(f 2)"},
      {"(define (f x) (let ((x (* x 10))) (let ((x (+ x 1)) (y x)) (list x y))))", "(f 2)"},
      {"(define (f x) (let ((x (* x 10))) (let* ((x (+ x 1)) (y x)) (list x y))))", "(f 2)"},
      {"(define (f n) (letrec ((ev (lambda (k) (if (== k 0) #t (od (- k 1))))) (od (lambda (k) (if (== k 0) #f (ev (- k 1))))))"
       " (list (ev n) (od n))))",
       "(list (f 4) (f 7))"},
      {"(define (f x) (let ((y) (z x)) (list y z)))", "(f 1)"},
      {"(define (f x) (let () x))", "(f 1)"},
      {"(define (f x) (let ((y 1))))", "(f 1)"},
      {"(define (f x) (let ((y 1)) (define x 7) x) x)", "(f 1)"},
      {"(define (f x) (let ((y 1)) (set! x (+ x y)) (set! y 5) (list x y)) x)", "(f 1)"},
      {"(define (f x) (let loop ((i 0) (acc '())) (if (== i x) acc (loop (+ i 1) (cons i acc)))))", "(f 4)"},
      {"(define (f x) (let ((y (car x))) y))", "(f 5)"},
      {"(define (f x) (let ((y 1)) (car y)))", "(f 5)"},
      {"(define (f x) (let ((y (nope x))) y))", "(f 5)"},
      {"(define (f x) (let ((1 x)) x))", "(f 5)"},
      {"(define (f x) (let (y) x))", "(f 5)"},
      {"(define (f x) (let ((y 1 2)) y))", "(f 5)"},
      {"(define (f x) (let 5 x))", "(f 5)"},
      {"(define (f x) (let))", "(f 5)"},
      {"(define (f x) (let ((if (lambda (a b c) 'mine))) (if x 1 2)))", "(f #t)"},
      {"(define (f n) (map (lambda (x) (* x n)) '(1 2 3)))", "(f 3)"},
      {"(define (f n) (let ((k (+ n 1))) (map (lambda (x) (let ((y (+ x k))) (lambda () (list x y n)))) '(1 2))))",
       "(map (lambda (g) (g)) (f 10))"},
      {"(define (f n) (lambda xs (cons n xs))) (define (g) (list ((f 1)) ((f 2) 3 4)))", "(g)"},
      {"(define (f n) (lambda (a . rest) (list n a rest)))", "(list ((f 1) 2) ((f 1) 2 3))"},
      {"(define (f n) (lambda (a b) (list a b)))", "((f 1) 2)"},
      {"(define (f n) (lambda (a) (car a)))", "((f 1) 2)"},
      {"(define (f n) (lambda))", "(f 1)"},
      {"(define (f n) (lambda 5 n))", "(f 1)"},
      {"(define (f n) (lambda (x)))", "((f 1) 2)"},
      {"(define (f n) (for-each (lambda (x) (if (== x n) (car x))) '(1 2 3)))", "(f 2)"},
      {"(define (f n) (for-each (lambda (x) x) n))", "(f 2)"},
      {"(define (f n) (list (map (lambda (x) (+ x 1)) n) (filter (lambda (x) (> x 1)) n)))", "(f '(1 2 3))"},
      {"(define (f n) (definition-of (lambda (x) (+ x n))))", "(f 1)"},
      {"(define (f) (map (lambda (a b) a) '(1 2)))", "(f)"},
      {"(define (f) (map (lambda xs xs) '(1 2) '(3 4)))", "(f)"},
      {"(define (f n) (map (lambda (a) (if a a 'none)) n))", "(f (list 1 (if #f #f) 3))"},
      // A form that evaluates its arguments first, from the analysed nodes.
      {"(define (f a b) (analysed-test-values a (+ b 1) (let ((c (* b 2))) c)))", "(list (f 1 2) (f 'x 0))"},
      {"(define (f a) (analysed-test-values (if a a)))", "(list (f #f) (f 3))"},
      {"(define (f a) (analysed-test-values (car a) 1))", "(f 5)"},
      {"(define (f a) (analysed-test-values a))", "(f \"text\")"},
      {"(define (f) (analysed-test-values))", "(f)"},
      {"(define (f) (analysed-test-values 1 2 3 4))", "(f)"},
      {"(define (f n) (if (== n 0) (analysed-test-values (nope)) (f (- n 1))))", "(f 2)"},
      // Calls from analysed bodies, which run without their environments until they need them.
      {"(define (f x) (let ((y (+ x 1))) (lambda () (list x y)))) (define (g x) ((f x)))", "(g 1)"},
      {"(define (f x) (let ((k (lambda () x))) (set! x (+ x 1)) (list x (k)))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (define y (* x 2)) (list x y)) (define (g) (f 3))", "(g)"},
      {"(define (f x) (let ((y 1)) (define x 7) (list x y))) (define (g) (list (f 1) (f 2)))", "(g)"},
      {"(define (f x) (let* ((a (+ x 1)) (k (lambda () a)) (b (+ a 1))) (set! a 10) (list (k) b)))"
       " (define (g) (f 1))",
       "(g)"},
      {"(define (f x) (let ((a (lambda () x)) (b (+ x 1))) (list (a) b))) (define (g) (f 1))", "(g)"},
      {"(define (f a . rest) (list a rest)) (define (g) (list (f 1) (f 1 2 3) (f '())))", "(g)"},
      {"(define (f . xs) (let ((n (length xs))) (list n xs))) (define (g) (list (f) (f 1 2)))", "(g)"},
      {"(define (f n) (if (< n 2) n (let ((a (f (- n 1))) (b (f (- n 2)))) (+ a b)))) (define (g) (f 10))", "(g)"},
      {"(define (f x) (let ((y (car x))) y)) (define (g x) (let ((z 1)) (list z (f x))))", "(g 5)"},
      {"(define (f x) (let* ((a x) (b (+ a \"s\"))) b)) (define (g x) (f x))", "(g 1)"},
      {"(define (f x) (error (str \"bad \" x))) (define (g x) (let ((y (+ x 1))) (f y)))", "(g 1)"},
      {"(define (f w x) (w x)) (define (g) (list (f car '(1 2)) (f (lambda (v) (* v 2)) 4)))", "(g)"},
      {"(define (f list) (let ((list (lambda xs 'mine))) (list 1 2))) (define (g) (f car))", "(g)"},
      {"(define (f x) (let ((x (+ x 1))) (let ((x (* x 2)) (y x)) (list x y)))) (define (g) (f 1))", "(g)"},
      {"(define (f self) (list self)) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((self x)) (list self))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((y 2)) (environment-bound-names (the-environment)))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((y 2)) (eval '(list x y) (the-environment)))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (restrict-environment) (let ((y 1)) (list x y (system-global-environment)))) (define (g) (f 1))",
       "(g)"},
      {"(define (f n) (map (lambda (x) (+ x n)) '(1 2))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((a 1) (a 2)) (list a x))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (letrec ((h (lambda () x))) (h))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((s {a: x})) (set-slot! s a: (+ x 1)) (get-slot s a:))) (define (g) (f 1))", "(g)"},
      {"(define (f n) (for-each (lambda (x) (let ((y (+ x n))) y)) '(1 2 3)) n) (define (g) (f 2))", "(g)"},
      {"(define (f a b) (analysed-test-values a (let* ((c (* b 2))) c))) (define (g) (list (f 1 2) (f 'x 0)))", "(g)"},
      {"(define (f a) (let ((b a)) (analysed-test-values b))) (define (g) (f \"text\"))", "(g)"},
      // Names found up the chain: a binding made later in a closer environment, a global assigned
      // and assigned back.
      {"(define y 1) (define (f) (let ((e (the-environment))) (list y (eval '(define y 2) e) y)))"
       " (define (g) (list (f) y))",
       "(g)"},
      {"(define z 1) (define (r) z) (define (f) (list (r) (begin (set! z 5) (r)) (begin (set! z 1) (r))))", "(f)"},
      {"(define (mk) (let ((e (the-environment))) (list (lambda () q) (lambda () (eval '(define q 7) e)))))"
       " (define (f) (let ((p (mk))) (list ((car p)) ((cadr p)) ((car p)))))",
       "(f)"},
      // A parameter or local given to a built-in straight from its slot, while a later argument
      // assigns it or binds it again.
      {"(define (f x) (+ x (begin (set! x 10) x))) (define (g) (list (f 1) (f 2)))", "(g)"},
      {"(define (f x) (cons x (let ((y (+ x 1))) (set! x y) (list x y)))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (let ((y (list x))) (list y (begin (set! y 0) y) (let ((y 5)) y) y))) (define (g) (f 1))", "(g)"},
      {"(define (f x) (analysed-test-values x (begin (set! x (list 9)) x) x)) (define (g) (f (list 1)))", "(g)"},
      // Built-ins whose answers the call nodes compute themselves for the arguments they know,
      // beside every other kind of argument, and heads that name something else.
      {"(define (f x) (list (car x) (cdr x) (cadr x) (cddr x) (caddr x)))",
       "(list (f '(1 2 3)) (f '(1)) (f '()) (f 5) (f \"s\") (f (cons 1 2)) (f (acons 1 2 (acons 3 4 '()))) (f '((1 2) 3)))"},
      {"(define (f x) (list (integer? x) (string? x) (symbol? x) (nil? x) (list? x) (not x)))"
       " (define (g) (let ((y)) (list (f 1) (f 1.5) (f \"s\") (f 'a) (f '()) (f '(1)) (f (acons 1 2 '())) (f #f) (f y)"
       " (f f) (f car))))",
       "(g)"},
      {"(define (f a b) (list (* a b) (== a b) (eq? a b) (eqv? a b) (equal? a b)))",
       "(list (f 3 4) (f 4611686018427387904 4) (f -7 -7) (f 2 2.0) (f 1.5 1.5) (f '(1) '(1)) (f 'x 1.0))"},
      {"(define (f a b) (== a b)) (define (g) (list (f \"a\" \"a\") (f 'x 'x) (f car car) (f #t #t) (f 1 '())))", "(g)"},
      {"(define (f a b) (* a b))", "(f \"a\" 1)"},
      {"(define (f a b) (list (quotient a b) (/ a b) (quotient a b 2)))",
       "(list (f 7 2) (f -7 2) (f -9223372036854775808 -1) (f 7.0 2) (f 7 2.5) (f 1 1.0))"},
      {"(define (f a b) (quotient a b)) (define (g) (list (f 1 2) (f 1 0)))", "(g)"},
      {"(define (f a b) (/ a b))", "(f \"a\" 1)"},
      {"(define (f x) (list (min x) (max x)))"
       " (define (g) (let ((y)) (list (f '(3 1 2)) (f '(5)) (f '()) (f y) (f '(1 2.5)) (f (cons 1 2)) (f (list -1 -1)))))",
       "(g)"},
      {"(define (f x) (max x))", "(f 5)"},
      {"(define (f x) (min x))", "(f '(1 a))"},
      {"(define (f a) (car a a))", "(f '(1))"},
      {"(define (f car x) (list (car x) (integer? x)))", "(list (f cdr '(1 2)) (f (lambda (v) 'mine) 3))"},
      {"(define f (let ((car cdr) (integer? list?)) (lambda (x) (list (car x) (integer? x) (cdr x)))))",
       "(list (f '(1 2)) (f 3))"},
  };
  RegisterEvaluatingForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.defs) + " " + c.call);
    auto reference = NewTestEnvironment();
    std::string want;
    {
      TreeWalk walk;
      ASSERT_TRUE(EvalString(c.defs, reference.get()));
      want = Outcome(c.call, reference.get());
    }

    auto env = NewTestEnvironment();
    ASSERT_TRUE(EvalString(c.defs, env.get()));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(Outcome(c.call, env.get()), want) << "call " << i;
  }
}

// A parameter or binding list with anything but a symbol where a name belongs is refused with
// an error, on the tree walk and from an analysed body alike, and the next form still answers:
// binding takes every element for a symbol.
TEST(AnalysedBodies, RefuseMalformedParameterAndBindingLists) {
  struct Malformed {
    const char* form;
    const char* error;
  };
  const std::vector<Malformed> cases = {
      {"((lambda (1) 1) 2)", "Parameter 1 is not a symbol"},
      {"((lambda (a \"b\") a) 1 2)", "Parameter \"b\" is not a symbol"},
      {"((lambda ((a b)) 1) 2)", "Parameter (a b) is not a symbol"},
      {"((lambda (a ()) a) 1 2)", "Parameter () is not a symbol"},
      {"((lambda (a . 5) a) 1 2)", "A parameter list ends in 5, which is not a symbol"},
      {"((named-lambda (f 1.5) 1) 2)", "Parameter 1.5 is not a symbol"},
      {"(define (g a 7) a)", "Parameter 7 is not a symbol"},
      {"(define (g a . \"rest\") a)", "A parameter list ends in \"rest\", which is not a symbol"},
      {"(defmacro (m (x)) x)", "Parameter (x) is not a symbol"},
      // The circular list is made straight again once refused: the interpreter never frees one.
      {"(let ((p (list 'a 'b))) (set-cdr! (cdr p) p)"
       " (on-error (eval (list 'lambda p 1)) (lambda (e) (set-cdr! (cdr p) ()) (error e))))",
       "A parameter list must not be circular"},
      {"(let ((1 2)) 1)", "First part of a let binding pair must be a symbol"},
      {"(let* ((\"a\" 2)) 1)", "First part of a let binding pair must be a symbol"},
      {"(letrec (((a) 2)) 1)", "First part of a let binding pair must be a symbol"},
      {"(let (()) 1)", "First part of a let binding pair must be a symbol"},
      {"(do ((1 0)) (#t))", "First part of a let binding pair must be a symbol"},
      {"(let loop ((1 2)) 1)", "The first element of a binding must be a symbol"},
      {"(let loop (5) 1)", "The first element of a binding must be a symbol"},
  };
  auto expectRefused = [](const std::string& got, const char* error) {
    EXPECT_NE(got.find(error), std::string::npos) << got;
    EXPECT_TRUE(got.starts_with("error ")) << got;
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.form);
    {
      TreeWalk walk;
      auto env = NewTestEnvironment();
      expectRefused(Outcome(c.form, env.get()), c.error);
      EXPECT_EQ(Outcome("(+ 1 2)", env.get()), "value 3");
    }
    auto env = NewTestEnvironment();
    ASSERT_TRUE(EvalString(std::string("(define (probe) ") + c.form + ")", env.get()));
    for (int i = 0; i < kCalls; ++i) expectRefused(Outcome("(probe)", env.get()), c.error);
    EXPECT_EQ(Outcome("(list (+ 1 2) ((lambda (a . b) (cons a b)) 1 2))", env.get()), "value (3 (1 2))");
  }
}

// How a call finds a function it calls is noted on the function (it decides whether a later
// call of it from a built-in is a method call): the same marks as the tree walk leaves, for heads
// and arguments that are parameters or locals, in the innermost environment or further up.
TEST(AnalysedBodies, LeaveTheTreeWalksMarksOnTheFunctionsTheyFind) {
  const char* defs =
      "(define (h) 1) (define (k) 2)"
      " (define (f w v) (let ((y 1)) (list (w) v)))"
      " (define (e w) (let ((u w)) (list (u) u)))"
      " (define (g) (list (f h k) (e k)))";
  const char* const names[] = {"h", "k", "f", "e", "g"};
  // Read without a lookup, which would leave a mark of its own.
  auto function = [](SymbolTableFrame* env, const char* name) {
    return FunctionValue(env->BindingFor(Intern(name))->PeekVal());
  };
  auto run = [&](SymbolTableFrame* env) {
    std::vector<std::string> seen;
    for (int i = 0; i < kCalls; ++i) {
      for (const char* call : {"(g)", "(f h k)", "(e h)"}) {
        std::string outcome = Outcome(call, env);
        for (const char* name : {"h", "k"}) outcome += " " + std::to_string(function(env, name)->SlotFunction.load());
        seen.push_back(std::move(outcome));
      }
    }
    return seen;
  };
  // The reference: the same calls, every one of them on the tree walk.
  auto reference = NewTestEnvironment();
  ASSERT_TRUE(EvalString(defs, reference.get()));
  for (const char* name : names) function(reference.get(), name)->AnalysisGivenUp.store(true);
  const std::vector<std::string> want = run(reference.get());
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString(defs, env.get()));
  const std::vector<std::string> got = run(env.get());
  EXPECT_NE(function(env.get(), "f")->Analysed.load(), nullptr);
  EXPECT_EQ(got, want);
}

// Code that turns the trace on in the middle of calls that run without their environments
// prints what the tree walk prints from there on: the same expressions at the same depths.
TEST(AnalysedBodies, TraceStartedInsideCallsShowsTheirDepth) {
  const char* defs =
      "(define (h x) (let ((y (+ x 1))) (lisp-trace #t) (list x y)))"
      " (define (g x) (let ((z (h x))) (lisp-trace #f) z))"
      " (define (k x) (let ((w (+ x 1))) (g w)))";
  auto traced = [](std::string_view call, SymbolTableFrame* env) {
    ::testing::internal::CaptureStdout();
    const std::string outcome = Outcome(call, env);
    return outcome + "\n" + ::testing::internal::GetCapturedStdout();
  };
  auto reference = NewTestEnvironment();
  std::string want;
  {
    TreeWalk walk;
    ASSERT_TRUE(EvalString(defs, reference.get()));
    want = traced("(k 1)", reference.get());
  }
  EXPECT_NE(want.find("(list x y)"), std::string::npos) << want;
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString(defs, env.get()));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(traced("(k 1)", env.get()), want) << "call " << i;
}

// Closures made by a lambda of an analysed body start with the analysis made with that body,
// every one of them from their first call, and a change in place to their code reaches them
// all at their next call.
TEST(AnalysedBodies, ClosuresMadeInAnalysedBodiesStartAnalysed) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (mk n) (let ((k n)) (lambda (x) (if x (+ x k) k))))",
                         env.get()));
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(EvalString("(mk 1)", env.get()));
  ASSERT_TRUE(EvalString("(define add2 (mk 2)) (define add3 (mk 3))", env.get()));
  for (const char* name : {"add2", "add3"}) {
    Function* f = FunctionValue(env->ValueOf(Intern(name)));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->Analysed.load(), nullptr) << name;
  }
  EXPECT_EQ(Outcome("(list (add2 1) (add3 1) (add2 #f))", env.get()), "value (3 4 2)");
  // The body of `mk`'s lambda, changed in place, reaches the closures made before.
  ASSERT_TRUE(EvalString("(set-car! (cddr (caddr (caddr (caddr (definition-of mk))))) '(- x k))", env.get()));
  EXPECT_EQ(Outcome("(list (add2 1) (add3 1))", env.get()), "value (-1 -2)");

  // The same where the forms are found through a large environment's table (as in a game's
  // sandbox), which binds `lambda` itself, to the built-in.
  auto large = NewTestEnvironment("analysed-large");
  std::string defs = "(define lambda lambda) (define (mk n) (lambda (x) (if x n)))";
  for (int i = 0; i < 16; ++i) defs += " (define filler-" + std::to_string(i) + " " + std::to_string(i) + ")";
  ASSERT_TRUE(EvalString(defs, large.get()));
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(EvalString("(mk 1)", large.get()));
  ASSERT_TRUE(EvalString("(define made (mk 5))", large.get()));
  Function* made = FunctionValue(large->ValueOf(Intern("made")));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->Analysed.load(), nullptr);
  EXPECT_EQ(Outcome("(list (made #t) (made #f))", large.get()), "value (5 ())");
}

// In a restricted environment a restricted form that evaluates its arguments is refused before
// any of them is evaluated, with the tree walk's text.
TEST(AnalysedBodies, RefuseRestrictedEvaluatingFormsBeforeTheirArguments) {
  RegisterEvaluatingForm();
  const char* defs =
      "(define n 0) (define (f) (analysed-test-values (set! n (+ n 1))))"
      " (define (h x) (let ((y x)) (analysed-test-values (set! n (+ n y))))) (define (g) (h 1))";
  auto reference = NewTestEnvironment();
  std::string want;
  {
    TreeWalk walk;
    ASSERT_TRUE(EvalString("(restrict-environment)", reference.get()));
    ASSERT_TRUE(EvalString(defs, reference.get()));
    want = Outcome("(f)", reference.get());
  }
  EXPECT_NE(want.find("The analysed-test-values primitive is restricted from execution in this environment"),
            std::string::npos)
      << want;
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(restrict-environment)", env.get()));
  ASSERT_TRUE(EvalString(defs, env.get()));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(Outcome("(f)", env.get()), want) << "call " << i;
  EXPECT_NE(FunctionValue(env->ValueOf(Intern("f")))->Analysed.load(), nullptr);
  // The same from a call without its environment.
  std::string wantFromCall;
  {
    TreeWalk walk;
    wantFromCall = Outcome("(g)", reference.get());
  }
  EXPECT_NE(wantFromCall.find("The analysed-test-values primitive is restricted from execution in this environment"),
            std::string::npos)
      << wantFromCall;
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(Outcome("(g)", env.get()), wantFromCall) << "call " << i;
  EXPECT_EQ(Outcome("n", env.get()), "value 0");
}

// A step budget leaves analysed bodies running, each call spending a step, so that endless
// recursion through them still ends.
TEST(AnalysedBodies, RunAndSpendAStepBudget) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (count n) (if (< n 1) 0 (+ 1 (count (- n 1)))))", env.get()));
  SetEvaluationStepBudget(1'000'000);
  EXPECT_EQ(Outcome("(count 40)", env.get()), "value 40");
  DataPtr count = env->ValueOf(Intern("count"));
  ASSERT_NE(FunctionValue(count), nullptr);
  EXPECT_NE(FunctionValue(count)->Analysed.load(), nullptr);
  SetEvaluationStepBudget(2000);
  const std::string endless = Outcome("(count 1000000)", env.get());
  SetEvaluationStepBudget(-1);
  EXPECT_NE(endless.find(std::string(kOutOfStepsText)), std::string::npos) << endless.substr(0, 200);
  EXPECT_EQ(Outcome("(count 40)", env.get()), "value 40");
  // Endless recursion through closures made in local forms ends too.
  ASSERT_TRUE(EvalString("(define (spin n) (let ((again (lambda (m) (spin (+ m 1))))) (again n)))", env.get()));
  SetEvaluationStepBudget(2000);
  const std::string spun = Outcome("(spin 0)", env.get());
  SetEvaluationStepBudget(-1);
  EXPECT_NE(spun.find(std::string(kOutOfStepsText)), std::string::npos) << spun.substr(0, 200);
}

// A call takes the definitions as they stand when it is made: of the functions it calls, of
// the forms and built-ins it names, and of its own code changed in place.
TEST(AnalysedBodies, SeeChangesAtTheNextCall) {
  testing::RunEvalCases({
      {"(define (warm thunk) (do ((i 0 (+ i 1)) (v '() (cons (thunk) v))) ((== i 24) v)))", "<function: warm>"},
      {"(define (g) 1) (define (f) (g))", "<function: f>"},
      {"(car (warm f))", "1"},
      {"(define (g) 2)", "<function: g>"},
      {"(f)", "2"},
      {"(define (h x) (if x 'yes 'no))", "<function: h>"},
      {"(car (warm (lambda () (h #t))))", "yes"},
      {"(define if (lambda (a b c) 'mine))", "<function: unnamed>"},
      {"(h #t)", "mine"},
      {"(define code '(- 1 2))", "(- 1 2)"},
      {"(define k (eval (list 'lambda () code)))", "<function: unnamed>"},
      {"(car (warm k))", "-1"},
      {"(set-car! code 'list)", "list"},
      {"(k)", "(1 2)"},
      {"(set-cdr! (cdr code) '(3))", "(3)"},
      {"(k)", "(1 3)"},
      // Last: `warm` counts with +.
      {"(define (add a b) (+ a b))", "<function: add>"},
      {"(car (warm (lambda () (add 1 2))))", "3"},
      {"(define + *)", "<prim: *>"},
      {"(add 2 5)", "10"},
  });
}

// Switching the trace on inside a running call traces the rest of it as the tree walk does,
// also inside a local form and in the closures made there.
TEST(AnalysedBodies, TraceStartedInsideACallShowsTheRest) {
  const char* const cases[] = {
      "(define (g x) (+ x 1)) (define (f) (lisp-trace #t) (g 1) (lisp-trace #f))",
      "(define (g x) (+ x 1))"
      " (define (f) (let ((h (lambda (x) (g x)))) (h 0) (lisp-trace #t) (h 1) (map h '(2)) (g 1) (lisp-trace #f)))",
  };
  for (const char* defs : cases) {
    SCOPED_TRACE(defs);
    auto fresh = NewTestEnvironment();
    ASSERT_TRUE(EvalString(defs, fresh.get()));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(EvalString("(f)", fresh.get()));
    const std::string want = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(want.find("> (g 1)"), std::string::npos) << want;

    auto env = NewTestEnvironment();
    ASSERT_TRUE(EvalString(defs, env.get()));
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(EvalString("(f) (g 1)", env.get()));
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(EvalString("(f)", env.get()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), want);
  }
}

// Tasks calling analysed functions while another redefines what they call and changes code of
// its own in place (which makes every analysis stale): every call sees one definition or the
// other, never a broken one. (Changing cells that another task is reading is a race of its own,
// analysed or not, so the rewritten code is the changer's.)
TEST(AnalysedBodies, CallsWhileAnotherTaskRedefinesAndRewrites) {
  auto env = NewTestEnvironment("analysed-shared");
  ASSERT_TRUE(EvalString(R"lisp(
    (define shared (the-environment))
    (define (one) 1)
    (define (two) 2)
    (define leaf one)
    (define (sum) (+ (leaf) (leaf)))
    (define code '(+ 1 2))
    (define own (eval (list 'lambda () code)))
    (define (caller p)
      (do ((i 0 (+ i 1)) (bad 0)) ((== i 600) bad)
        (let ((v (sum)))
          (if (not (or (== v 2) (== v 3) (== v 4))) (set! bad (+ bad 1))))))
    (define (changer p)
      (do ((i 0 (+ i 1)) (bad 0)) ((== i 600) bad)
        (environment-define shared 'leaf (if (even? i) two one))
        (if (== (% i 50) 0) (set-car! code (if (even? (/ i 50)) '- '+)))
        (let ((v (own)))
          (if (not (or (== v 3) (== v -1))) (set! bad (+ bad 1))))))
  )lisp",
                         env.get()));
  auto got = EvalString("(map join (list (fork caller) (fork caller) (fork changer)))", env.get());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "(0 0 0)");
}

}  // namespace analysed_body_test
}  // namespace parenth
