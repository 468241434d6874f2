// Environment built-ins and the sandbox they form, through the evaluator.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/format.h"
#include "parenth/callable.h"
#include "parenth/tests/test_util.h"

namespace parenth {
namespace environments_test {

using testing::CapturedStdout;
using testing::Contains;
using testing::EvalCase;
using testing::RunEvalCases;
using testing::Value;

// This is the tail of the refusal, after the built-in's name: for a built-in `ev-secret` the whole
// text starts "The ev-secret primitive is restricted". Matching the tail serves all the refused
// calls here, but where a call nests several built-ins it does not tell which one refused.
constexpr std::string_view kRestricted = "primitive is restricted from execution in this environment";

TEST(Environments, InspectAndLookUp) {
  // No environment is passed, yet `(the-environment)` has a parent, so these cases run below the
  // global environment and not in it. The global environment ends the parent chain: asking for its
  // parent gives nil, not an error.
  RunEvalCases({
      {"(environment? (the-environment))", "#t"},
      {"(environment? 5)", "#f"},
      {"(environment-parent (system-global-environment))", "()"},
      {"(environment-has-parent? (system-global-environment))", "#f"},
      {"(environment-has-parent? (the-environment))", "#t"},
      {"(environment-has-parent? 1)", "environment-has-parent? requires an environment as it's argument", EvalCase::kErrorContains},
      {"(procedure-environment car)", "procedure-environment requires a user written function as it's argument",
       EvalCase::kErrorContains},
  });
}

TEST(Environments, ReferenceTypesAndLookups) {
  auto env = testing::NewTestEnvironment("env-lookups");
  // The definitions up to the table give one name for each kind of binding: `x` is bound without a
  // value, `y` is bound to nil and `m` is a macro. Having both `x` and `y` keeps "no value yet"
  // apart from "the value is nil", which counts as assigned.
  testing::EvalString("(define x)", env.get());
  Value("(define y '())", env.get());
  Value("(define e (the-environment))", env.get());
  Value("(defmacro (m a) a)", env.get());
  // Lookups follow the parent chain, so `car` is found although this test does not define it. An
  // unbound name is an ordinary answer for `environment-reference-type` and `environment-bound?`,
  // but an error for `environment-assigned?` and `environment-lookup`.
  RunEvalCases(
      {
          {"(environment-reference-type e 'x)", "unassigned"},
          {"(environment-reference-type e 'y)", "normal"},
          {"(environment-reference-type e 'nowhere-bound)", "unbound"},
          {"(environment-reference-type e 'm)", "macro"},
          {"(environment-reference-type 1 'x)", "environment-reference-type? requires an environment as it's first argument",
           EvalCase::kErrorContains},
          {"(environment-reference-type e 1)", "environment-reference-type? requires a symbol as it's second argument",
           EvalCase::kErrorContains},
          {"(environment-assigned? e 'x)", "#f"},
          {"(environment-assigned? e 'y)", "#t"},
          {"(environment-assigned? e 'nowhere-bound)", "environment-assigned?: name is unbound", EvalCase::kErrorContains},
          {"(environment-assigned? e 'm)", "environment-assigned?: name is bound to a macro", EvalCase::kErrorContains},
          {"(environment-assigned? 1 'm)", "environment-asigned? requires an environment as it's first argument",
           EvalCase::kErrorContains},
          {"(environment-bound? e 'car)", "#t"},
          {"(environment-bound? e 'nowhere-bound)", "#f"},
          {"(environment-assignable? e 'y)", "#t"},
          {"(environment-definable? e 'anything)", "#t"},
          {"(environment-lookup e 'car)", "<prim: car>", EvalCase::kValue},
          {"(environment-lookup e 'x)", "environment-lookup: name is unassigned", EvalCase::kErrorContains},
          {"(environment-lookup e 'nowhere-bound)", "environment-lookup: name is unbound", EvalCase::kErrorContains},
          {"(environment-lookup e 'm)", "environment-lookup: name is bound to a macro", EvalCase::kErrorContains},
          {"(environment-lookup-macro e 'y)", "#f"},
          {"(environment-lookup 'e 'y)", "environment-lookup requires an environment as it's first argument",
           EvalCase::kErrorContains},
          {"(environment-bound-names 5)", "environment-bound-names requires an environment as it's argument",
           EvalCase::kErrorContains},
      },
      env.get());
  // For a name that is no macro the answer is `#f`, as the table shows for `y`; for a macro it is
  // the macro itself, of whose printed form a fragment is enough here.
  EXPECT_TRUE(Contains(Value("(environment-lookup-macro e 'm)", env.get()), "m"));
}

TEST(Environments, BindingsAndNames) {
  auto env = testing::NewTestEnvironment("env-bindings");
  Value("(define inner (make-top-level-environment \"bindings-probe\" '(a b) '(1 2)))", env.get());
  // A name bound to nil is listed as the name alone, so `c` must come out as `(c)` and not `(c
  // ())`, while `a` with the value 1 comes out as `(a 1)`.
  Value("(environment-define inner 'c '())", env.get());
  const std::string bindings = Value("(environment-bindings inner)", env.get());
  // The pairs are looked for one at a time, which leaves the order of the listing open.
  EXPECT_TRUE(Contains(bindings, "(a 1)")) << bindings;
  EXPECT_TRUE(Contains(bindings, "(b 2)")) << bindings;
  EXPECT_TRUE(Contains(bindings, "(c)")) << bindings;
  const std::string names = Value("(environment-bound-names inner)", env.get());
  EXPECT_TRUE(Contains(names, "a") && Contains(names, "b") && Contains(names, "c")) << names;
  EXPECT_EQ(Value("(environment-macro-names inner)", env.get()), "()");
}

TEST(Environments, AssignAndDefine) {
  auto env = testing::NewTestEnvironment("env-assign");
  Value("(define v 1)", env.get());
  Value("(define child (make-top-level-environment \"assign-child\"))", env.get());
  Value("(define e (the-environment))", env.get());
  // The cases share one environment and build on each other: `v` reads 2 because the case before
  // assigned it, and `(car '(1 2))` shows that the refused assignment left `car` working.
  // Assigning an unbound name gives nil and creates no binding. Protection belongs to the global
  // binding of `car`: it cannot be replaced there, but `child` may shadow it with a binding of its
  // own.
  RunEvalCases(
      {
          {"(environment-assign! e 'car 1)", "car is a protected binding", EvalCase::kErrorContains},
          {"(car '(1 2))", "1"},
          {"(environment-assign! e 'nosuch-anywhere 1)", "()"},
          {"(environment-bound? e 'nosuch-anywhere)", "#f"},
          {"(environment-assign! e 'v 2)", "2"},
          {"v", "2"},
          {"(environment-define e 'w 3)", "3"},
          {"w", "3"},
          {"(environment-define (system-global-environment) 'car 1)", "car is a protected binding", EvalCase::kErrorContains},
          {"(environment-define child 'car 1)", "1"},
          {"(environment-define 1 'a 1)", "environment-define requires an environment as it's first argument",
           EvalCase::kErrorContains},
          {"(environment-assign! e \"v\" 1)", "environment-assign! requires a symbol as it's second argument",
           EvalCase::kErrorContains},
      },
      env.get());
}

TEST(Environments, TopLevelEnvironments) {
  auto env = testing::NewTestEnvironment("env-top");
  Value("(define cfg (make-top-level-environment \"cfg-probe\" '(a b) '(1 2)))", env.get());
  // A leading string names the new environment, and it can then be found by that name given as a
  // string or a symbol. Names without a values list start out unassigned, but a list of another
  // length is an error, as with one name and two values. Keep the last two cases in order:
  // "x-probe" is bound to no variable, so the second can reach it just by the name the first one
  // gave it.
  RunEvalCases(
      {
          {"(environment-lookup cfg 'b)", "2"},
          {"(environment-lookup (find-top-level-environment \"cfg-probe\") 'a)", "1"},
          {"(environment-lookup (find-top-level-environment 'cfg-probe) 'a)", "1"},
          {"(find-top-level-environment 'no-such-top-level)", "()"},
          {"(find-top-level-environment 1)", "find-top-level-environment expects a symbol or string environment name",
           EvalCase::kErrorContains},
          {"(make-top-level-environment '(a) '(1 2))",
           "make-top-level-environment expects binding names and values lists to be the same length", EvalCase::kErrorContains},
          {"(make-top-level-environment 5)", "make-top-level-environment expects binding names to be a list",
           EvalCase::kErrorContains},
          {"(make-top-level-environment '(a) 5)", "make-top-level-environment expects binding values to be a list",
           EvalCase::kErrorContains},
          {"(make-top-level-environment '(1))", "make-top-level-environment expects binding names to be symbols",
           EvalCase::kErrorContains},
          {"(environment-bound-names (make-top-level-environment '()))", "()"},
          {"(environment-reference-type (make-top-level-environment '(u)) 'u)", "unassigned"},
          {"(environment-bound-names (make-top-level-environment \"x-probe\"))", "()"},
          {"(environment? (find-top-level-environment \"x-probe\"))", "#t"},
      },
      env.get());
}

TEST(Environments, TheEnvironmentOnlyAtTopLevel) {
  auto env = testing::NewTestEnvironment("env-the");
  // Both functions in this test have the same body and are called from `env`. The one defined in
  // the global environment (a null environment argument) succeeds and the one defined in `env` is
  // refused, so the place of definition decides, not the place of the call.
  Value("(define (env-the-top) (the-environment))", nullptr);
  EXPECT_EQ(Value("(environment? (env-the-top))", env.get()), "#t");
  Value("(define (inner) (the-environment))", env.get());
  EXPECT_TRUE(Contains(testing::EvalError("(inner)", env.get()), "the-environment can only be called from a top-level environment"));
}

// The sandbox: code evaluated in a restricted environment.
class Sandbox : public ::testing::Test {
 protected:
  // Runs before each test, so `sandbox-secret` is back to `kept` in the global environment, which
  // outlives the fixture, whatever an earlier test did.
  void SetUp() override {
    // Library code of the global environment, defined before any sandbox exists.
    Value("(define sandbox-secret 'kept)", nullptr);
    Value("(define (sandbox-library-fn) 'library)", nullptr);
    // Restriction follows the environment a function was defined in, so this one can hand the
    // sandbox the real global environment. The escape tests rely on that to check what the sandbox
    // can do with it.
    Value("(define (sandbox-lib-global) (system-global-environment))", nullptr);
    sandbox = testing::NewTestEnvironment("sandbox");
    Value("(define (made-before) 'before)", sandbox.get());
    Value("(define closure-before (let ((z 1)) (lambda () z)))", sandbox.get());
    // Must stay the last step: what is made inside a restricted environment is restricted too, so
    // a `closure-before` made after this call would no longer carry an unrestricted environment
    // for `EscapesFail` to try.
    EXPECT_EQ(Value("(restrict-environment)", sandbox.get()), "\"OK\"");
  }
  // If the evaluation succeeds, the result is a text containing `<no error`, so a check for
  // `kRestricted` also fails when a call is wrongly let through.
  std::string Error(std::string_view text) { return testing::EvalError(text, sandbox.get()); }
  testing::TestEnvironment sandbox;
};

TEST_F(Sandbox, RestrictedBuiltinsAreRefused) {
  // Several arguments are of the wrong kind, such as 1 for a port. The refusal is still the
  // expected error, so it has to come before the built-in looks at its arguments.
  for (const char* text : {"(system-global-environment)", "(environment-parent (the-environment))",
                           "(make-top-level-environment '())", "(find-top-level-environment 'x)", "(load \"x.lsp\")",
                           "(global-eval '(+ 1 2))", "(panic! 'x)", "(exec \"/bin/true\")", "(profile (+ 1 2))",
                           "(list-directory \".\")", "(read 1)", "(open-input-file \"/etc/passwd\")",
                           "(open-output-file \"x\")", "(close-port 1)", "(write-bytes 1 2)"}) {
    const std::string err = Error(text);
    EXPECT_TRUE(Contains(err, kRestricted)) << text << " gave " << err;
  }
}

// Functions of the sandbox called often enough to run from their analysed bodies refuse the same
// built-ins and escapes, with the same texts, as on their first calls through the tree walk.
TEST_F(Sandbox, AnalysedBodiesKeepTheRestrictions) {
  // The last three calls use built-ins the sandbox may use on its own environment; they are
  // refused for the environment they are aimed at, which `sandbox-lib-global` supplies.
  const char* refused[] = {"(system-global-environment)", "(environment-parent (the-environment))",
                           "(load \"x.lsp\")", "(global-eval '(+ 1 2))", "(exec \"/bin/true\")",
                           "(profile (+ 1 2))", "(open-input-file \"/etc/passwd\")",
                           "(procedure-environment sandbox-library-fn)",
                           "(eval '(system-global-environment) (sandbox-lib-global))",
                           "(environment-define (sandbox-lib-global) 'sandbox-secret 'stolen)",
                           "(environment-assign! (sandbox-lib-global) 'sandbox-secret 'stolen)"};
  // The test and the refused call as parts of an analysable body: directly, inside a local
  // form, and in closures the body makes and calls.
  const char* bodies[] = {"(if (> x 0) %s 'none)", "(let* ((y x) (z y)) (if (> z 0) %s 'none))",
                          "(for-each (lambda (y) (if (> y 0) %s 'none)) (list x))",
                          "(let ((run (lambda (y) (when (> y 0) %s)))) (run x))"};
  // Four bodies times eleven calls make 44 functions, `probe-0` to `probe-43`. Separate names give
  // each combination its own function record, so none starts out already analysed by another's
  // calls.
  int n = 0;
  for (const char* body : bodies) {
    for (const char* text : refused) {
      const std::string name = "probe-" + std::to_string(n++);
      // The first round defines `(define (probe-0 x) (if (> x 0) (system-global-environment)
      // 'none))`. Calling it with 1 makes the test true, so the refused call is reached and not
      // `'none`. Each body needs exactly one `%s`.
      Value("(define (" + name + " x) " + base::Sprintf(body, text) + ")", sandbox.get());
      const std::string call = "(" + name + " 1)";
      const std::string first = Error(call);
      EXPECT_TRUE(Contains(first, kRestricted)) << name << " gave " << first;
      // The first call's text is the reference and 24 more calls must repeat it exactly, context
      // included. The count has to be high enough to trigger the analysis, which the check on
      // `Analysed` below confirms.
      for (int i = 0; i < 24; ++i) ASSERT_EQ(Error(call), first) << name << ", call " << i;
      DataPtr fn = sandbox->ValueOf(Intern(name));
      ASSERT_NE(FunctionValue(fn), nullptr);
      // Without this check the loop above would also pass if the function had stayed in the tree
      // walk throughout, and the test would say nothing about analysed bodies.
      EXPECT_NE(FunctionValue(fn)->Analysed.load(), nullptr) << name << ": not analysed";
    }
  }
  // An error text alone does not prove that nothing was written, so the global value is read back
  // after all the define and assign attempts.
  EXPECT_EQ(Value("sandbox-secret", nullptr), "kept");
}

TEST_F(Sandbox, WhatStaysAllowed) {
  // Order matters: `here` is defined before the two `eval` cases, the second of which names no
  // environment and gives 5 + 1 = 6. Reading `sandbox-secret` through the parent chain is allowed,
  // and so is binding in the sandbox itself. Restricting a second time is harmless and answers the
  // same.
  RunEvalCases(
      {
          {"(environment? (the-environment))", "#t"},
          {"(define here 5)", "5"},
          {"(eval 'here (the-environment))", "5"},
          {"(eval '(+ here 1))", "6"},
          {"(environment-lookup (the-environment) 'sandbox-secret)", "kept"},
          {"(environment-define (the-environment) 'mine 1)", "1"},
          {"(environment-assign! (the-environment) 'mine 2)", "2"},
          {"(made-before)", "before"},
          {"(on-error (error 'x) (lambda (m) 'handled))", "handled"},
          {"(restrict-environment)", "\"OK\""},
          {"(format #f \"~a\" 1)", "\"1\""},
          // A library function of the global environment runs unrestricted on the sandbox's behalf.
          {"(environment? (sandbox-lib-global))", "#t"},
      },
      sandbox.get());
}

// Escapes that would hand the sandbox an unrestricted environment, or let it evaluate or bind
// there, all fail.
TEST_F(Sandbox, EscapesFail) {
  EXPECT_TRUE(Contains(Error("(procedure-environment sandbox-library-fn)"), kRestricted));
  EXPECT_TRUE(Contains(Error("(eval '(global-eval '(+ 1 2)) (procedure-environment sandbox-library-fn))"), kRestricted));
  // A closure made before the sandbox was restricted keeps an unrestricted environment.
  EXPECT_TRUE(Contains(Error("(procedure-environment closure-before)"), kRestricted));
  // An environment obtained through a library function cannot be evaluated or bound in.
  EXPECT_TRUE(Contains(Error("(eval '(system-global-environment) (sandbox-lib-global))"), kRestricted));
  EXPECT_TRUE(Contains(Error("(environment-define (sandbox-lib-global) 'sandbox-secret 'stolen)"), kRestricted));
  // The target is the sandbox's own environment, but `sandbox-secret` is not bound there, so the
  // assignment would reach the global binding. `mine` in `WhatStaysAllowed` can be assigned
  // because the sandbox holds that binding itself.
  EXPECT_TRUE(Contains(Error("(environment-assign! (the-environment) 'sandbox-secret 'stolen)"), kRestricted));
  EXPECT_TRUE(Contains(Error("(environment-assign! (sandbox-lib-global) 'sandbox-secret 'stolen)"), kRestricted));
  EXPECT_EQ(Value("sandbox-secret", nullptr), "kept");
  // Forked processes of the sandbox stay restricted.
  Value("(define (escape p) (system-global-environment))", sandbox.get());
  std::string joined;
  // The error of the forked process does not reach the caller: `join` gives nil and the text goes
  // to standard output. The join has to be inside the capture so that the process has finished
  // before the output is collected.
  const std::string out = CapturedStdout([&] { joined = Value("(join (fork escape))", sandbox.get()); });
  EXPECT_EQ(joined, "()");
  EXPECT_TRUE(Contains(out, kRestricted)) << out;
  // Functions defined in the sandbox stay restricted whatever calls them.
  Value("(define (sneaky x) (system-global-environment))", sandbox.get());
  // `map` comes from outside the sandbox, but it calls `sneaky` with the restrictions of the
  // environment `sneaky` was defined in.
  EXPECT_TRUE(Contains(Error("(map sneaky '(1))"), kRestricted));
  // Here the evaluation must succeed: `sneaky` was made in the restricted sandbox, so its
  // environment gives nothing away. The same built-in is refused above for `sandbox-library-fn`
  // and `closure-before`, whose environments are unrestricted.
  EXPECT_TRUE(Contains(Error("(procedure-environment sneaky)"), "<no error"));
}

}  // namespace environments_test
}  // namespace parenth
