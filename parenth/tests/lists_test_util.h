// Shared fixture of the list, predicate and relational tests: an environment holding a byte
// array `b` = [1 2 3] and an association list `al` = ((a . 1) (b . 2)), and a case table whose
// error rows pin the built-in's own message (the innermost error, under the evaluator's
// "Evaling ..." context).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth::lists_test {

struct Case {
  enum Kind {
    kValue,        // `want` is the printed value
    kError,        // `want` is the built-in's whole error text
    kErrorEnding,  // the error text ends with `want` (an error from inside a user function,
                   // whose text the evaluator rewrites without keeping the cause)
  };
  std::string input;
  std::string want;
  Kind kind = kValue;
};
inline constexpr Case::Kind kError = Case::kError;
inline constexpr Case::Kind kErrorEnding = Case::kErrorEnding;

inline const base::Error& Innermost(const base::Error& e) {
  const base::Error* c = &e;
  while (c->Cause() != nullptr) c = c->Cause();
  return *c;
}

inline testing::TestEnvironment FixtureEnvironment() {
  testing::TestEnvironment env = testing::NewTestEnvironment("lists");
  (void)env->BindLocallyTo(Intern("b"), ByteArrayWithValue({1, 2, 3}));
  DataPtr al = Acons(Intern("b"), IntegerWithValue(2), nullptr);
  al = AlistCons(AlistCellCons(Intern("a"), IntegerWithValue(1)), al);
  (void)env->BindLocallyTo(Intern("al"), al);
  return env;
}

// While alive, errors reported through ProcessError open a debugger that returns at once (as
// the console's debug-on-error mode with the user leaving the debugger), and count its runs.
class DebugOnErrorScope {
 public:
  DebugOnErrorScope() {
    InitLisp();  // start-up installs the console's debugger; ours must replace it afterwards
    runs_ = 0;
    consoleRepl_ = Debugger().DebugReplHook.exchange(&Count);
    Debugger().SetBreakOnError(true);
    Debugger().SetConsoleActive(true);
  }
  ~DebugOnErrorScope() {
    Debugger().SetConsoleActive(false);
    Debugger().SetBreakOnError(false);
    Debugger().DebugReplHook.store(consoleRepl_);  // later tests in this process meet the console's again
  }
  static int Runs() { return runs_; }

 private:
  static void Count(SymbolTableFrame*) { ++runs_; }
  decltype(Debugger().DebugReplHook.load()) consoleRepl_ = nullptr;
  static inline int runs_ = 0;
};

// Runs the cases in order in one fixture environment (or `env` when given).
inline void RunCases(std::initializer_list<Case> cases, SymbolTableFrame* env = nullptr) {
  testing::TestEnvironment own;
  if (env == nullptr) {
    own = FixtureEnvironment();
    env = own.get();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("evaluating: " + c.input);
    auto got = testing::EvalString(c.input, env);
    if (c.kind != Case::kValue) {
      if (got) {
        ADD_FAILURE() << "expected error \"" << c.want << "\", got value " << *got;
      } else if (c.kind == Case::kError) {
        EXPECT_EQ(Innermost(got.error()).Text(), c.want) << "whole error: " << got.error().Text();
      } else {
        EXPECT_TRUE(Innermost(got.error()).Text().ends_with(c.want)) << "whole error: " << got.error().Text();
      }
    } else if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      ADD_FAILURE() << "unexpected error: " << got.error().Text();
    }
  }
}

}  // namespace parenth::lists_test
