// The debugging built-ins, and the debugger's stops inside running Lisp code (entry breakpoints,
// :s, :r, :u), with the debugger's input scripted on standard input.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "parenth/debugger.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth {
namespace debugger_builtins_test {

namespace fs = std::filesystem;
using testing::EvalCase;

// Each test evaluates Lisp text in an environment made for it, while the debugger's settings sit
// in one DebuggerState shared by the whole process. Reset therefore runs both before and after a
// test: a breakpoint, switch or pending step left behind would stop or alter code evaluated by the
// next one.
class DebugBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLisp();
    Reset();
    env_ = testing::NewTestEnvironment("debug-builtins");
  }
  void TearDown() override { Reset(); }

  static void Reset() {
    DebuggerState& s = Debugger();
    ClearDebuggerStepping();
    (void)s.TakeForcedReturnValue();
    s.SetConsoleActive(false);
    s.SetBreakOnError(false);
    s.SetEvalTrace(false);
    s.SetDebugLogging(false);
    for (const std::string& name : s.EntryBreakNames()) s.RemoveEntryBreak(name);
  }

  // Evaluates `text` with `input` as the debugger's standard input; the printed value (or the
  // error text) and what was written to standard output.
  std::pair<std::string, std::string> EvalWithInput(const std::string& text, const std::string& input) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // script.
    const fs::path file = fs::temp_directory_path() / ("parenth-debug-builtins-" + std::to_string(::getpid()));
    {
      // The inner scope closes the stream, so the script is fully on disk before stdin is reopened
      // on it.
      std::ofstream f(file, std::ios::binary);
      f << input;
    }
    // Stdin stays redirected after the call; the next call reopens it on a new script, which also
    // clears an end of file reached by the previous one.
    EXPECT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
    ::testing::internal::CaptureStdout();
    base::Result<std::string> value = testing::EvalString(text, env_.get());
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    fs::remove(file);
    return {value ? *value : "error: " + value.error().Text(), out};
  }

  testing::TestEnvironment env_;
};

TEST_F(DebugBuiltins, Switches) {
  // The cases depend on their order, since each reads the switches as the earlier ones left them.
  // Both #f and the empty list switch off.
  testing::RunEvalCases(
      {
          {"(debug-trace)", "#f"},
          {"(debug-trace 1)", "#t"},
          {"(debug-trace)", "#t"},  // reading leaves it as it is
          {"(debug-trace ())", "#f"},
          {"(lisp-trace #f)", "#f"},
          {"(debug-on-error #t)", "#t"},
          {"(debug-on-error)", "#t"},
          {"(debug-on-error '())", "#f"},
          {"(debug-trace 1 2)", "Wrong number of args to debug-trace", EvalCase::kErrorContains},
      },
      env_.get());
  // The call with two arguments came last, so this also shows that a rejected call turns nothing
  // on.
  EXPECT_FALSE(Debugger().DebugLogging());
  EXPECT_FALSE(Debugger().BreakOnError());
  ASSERT_TRUE(testing::EvalString("(debug-trace #t)", env_.get()).has_value());
  EXPECT_TRUE(Debugger().DebugLogging());
}

TEST_F(DebugBuiltins, EntryBreakpoints) {
  // f and g name one function object, so adding g after f still leaves a single entry, and
  // removing an absent entry just yields the list.
  testing::RunEvalCases(
      {
          {"(define (f x) x)", "<function: f>"},
          {"(define g f)", "<function: f>"},
          {"(debug-on-entry)", "()"},
          {"(add-debug-on-entry f)", "(\"f\")"},
          {"(add-debug-on-entry g)", "(\"f\")"},  // by the function's own name
          {"(debug-on-entry)", "(\"f\")"},
          {"(remove-debug-on-entry f)", "()"},
          {"(remove-debug-on-entry f)", "()"},
          {"(add-debug-on-entry car)", "\nEvaling (add-debug-on-entry car). No such function", EvalCase::kError},
          {"(remove-debug-on-entry 5)", "\nEvaling (remove-debug-on-entry 5). No such function", EvalCase::kError},
      },
      env_.get());
}

TEST_F(DebugBuiltins, RestrictedOnesAreRefusedInASandbox) {
  env_->IsRestricted = true;
  for (const char* text : {"(debug)", "(debug-on-error #t)", "(add-debug-on-entry car)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(testing::EvalString(text, env_.get()).has_value());
  }
  // The refusal must come before any effect, and the calls below that only read stay allowed.
  EXPECT_FALSE(Debugger().BreakOnError());
  EXPECT_EQ(testing::EvalString("(debug-trace)", env_.get()).value_or("error"), "#f");
  EXPECT_EQ(testing::EvalString("(debug-on-entry)", env_.get()).value_or("error"), "()");
}

TEST_F(DebugBuiltins, DebugOpensTheDebuggerAndYieldsNil) {
  auto [value, out] = EvalWithInput("(debug)", "(+ 1 2)\n:c\n");
  EXPECT_EQ(value, "()");
  // Input is not echoed: the first prompt reads the sum and prints 3, the second reads :c.
  EXPECT_EQ(out, "Debugger\nUnknown code\nD> ==> 3\nD> ");
}

TEST_F(DebugBuiltins, ReturnForcesTheValueOfTheStoppedCall) {
  ASSERT_TRUE(testing::EvalString("(define (f x) (* x 2)) (add-debug-on-entry f)", env_.get()).has_value());
  auto [value, out] = EvalWithInput("(+ 1 (f 1))", ":s\n:r 42\n");
  // Unforced, f would yield 2 and the sum 3; with 42 in its place the sum is 43.
  EXPECT_EQ(value, "43");
  EXPECT_EQ(out, "Unknown code\nD> Unknown code\nD> ");
  // A forced value serves one call and must not stay pending for a later one.
  EXPECT_FALSE(Debugger().HasForcedReturnValue());

  // A return value that fails to evaluate keeps the debugger open.
  auto [value2, out2] = EvalWithInput("(f 5)", ":r (car)\n:c\n");
  // The breakpoint is still set, so f stops again; the failed :r forces nothing and :c lets f
  // compute 5 * 2.
  EXPECT_EQ(value2, "10");
  EXPECT_NE(out2.find("D> Error in evaluation: "), std::string::npos) << out2;
}

TEST_F(DebugBuiltins, UpStopsAgainInTheCaller) {
  Debugger().SetConsoleActive(true);  // so that the stops show what is being evaluated
  ASSERT_TRUE(testing::EvalString("(define (g x) (debug) (+ x 1)) (define (h) (g 1) 5)", env_.get()).has_value());
  auto [value, out] = EvalWithInput("(h)", ":u\n:c\n");
  EXPECT_EQ(value, "5");
  // No stop appears for (+ x 1), which still belongs to g's frame; the next one is at 5, back in
  // h.
  EXPECT_EQ(out, "Debugger\nEval (debug)\nD> Eval 5\nD> ");
}

TEST_F(DebugBuiltins, BreakOnErrorInTheConsole) {
  Debugger().SetConsoleActive(true);
  Debugger().SetBreakOnError(true);
  auto [value, out] = EvalWithInput("(list 1 (debug-trace 1 2))", ":c\n");
  // After :c the failed call counts as the empty list and evaluation goes on.
  EXPECT_EQ(value, "(1 ())");
  EXPECT_EQ(out.rfind("ERROR!  Wrong number of args to debug-trace", 0), 0u) << out;

  // Outside the console the same call only fails.
  Debugger().SetConsoleActive(false);
  auto [value2, out2] = EvalWithInput("(list 1 (debug-trace 1 2))", ":c\n");
  EXPECT_EQ(value2.rfind("error: ", 0), 0u) << value2;
  // Break-on-error is still set here, so the empty output shows that it opens the debugger only
  // while the console is active.
  EXPECT_EQ(out2, "");
}

}  // namespace debugger_builtins_test
}  // namespace parenth
