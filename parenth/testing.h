// Test helpers for Lisp-level behaviour: evaluate text and compare printed results or error
// texts, one case or a table of cases. For the interpreter's own tests only (uses GoogleTest).
//
//   using parenth::testing::EvalCase;
//   parenth::testing::RunEvalCases({
//       {"(define (sq x) (* x x))", "<function sq>"},   // cases run in order in one environment
//       {"(sq 3)", "9"},
//       {"(car 5)", "car", EvalCase::kErrorContains},
//   });
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parenth/parenth.h"

namespace parenth::testing {

// A fresh environment below the global one (so definitions stay out of the global environment).
inline Ref<SymbolTableFrame> NewTestEnvironment(std::string name = "test") {
  InitLisp();
  return NewSymbolTableFrameBelow(GlobalEnvironment(), std::move(name));
}

// Reads and evaluates every expression of `text` in `env` (the global environment when null)
// and gives the printed value of the last one, or the error.
inline base::Result<std::string> EvalString(std::string_view text, SymbolTableFrame* env = nullptr) {
  InitLisp();
  auto v = ParseAndEvalAllInEnvironment(text, env != nullptr ? env : GlobalEnvironment());
  if (!v) return base::Fail(v.error());
  return String(*v);
}

// The error text of evaluating `text`, or "<no error: VALUE>" when it succeeds.
inline std::string EvalError(std::string_view text, SymbolTableFrame* env = nullptr) {
  auto v = EvalString(text, env);
  if (v) return "<no error: " + *v + ">";
  return v.error().Text();
}

struct EvalCase {
  enum Kind {
    kValue,          // `want` is the printed value
    kError,          // `want` is the whole error text
    kErrorContains,  // `want` occurs in the error text
  };
  std::string input;
  std::string want;
  Kind kind = kValue;
};

inline void CheckEvalCase(const EvalCase& c, SymbolTableFrame* env) {
  SCOPED_TRACE("evaluating: " + c.input);
  auto got = EvalString(c.input, env);
  switch (c.kind) {
    case EvalCase::kValue:
      if (got) {
        EXPECT_EQ(*got, c.want);
      } else {
        ADD_FAILURE() << "unexpected error: " << got.error().Text();
      }
      break;
    case EvalCase::kError:
      if (got) {
        ADD_FAILURE() << "expected error " << c.want << ", got value " << *got;
      } else {
        EXPECT_EQ(got.error().Text(), c.want);
      }
      break;
    case EvalCase::kErrorContains:
      if (got) {
        ADD_FAILURE() << "expected an error containing " << c.want << ", got value " << *got;
      } else {
        EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << "error was: " << got.error().Text();
      }
      break;
  }
}

// Runs the cases in order in one environment: `env`, or a fresh test environment when null.
inline void RunEvalCases(std::span<const EvalCase> cases, SymbolTableFrame* env = nullptr) {
  Ref<SymbolTableFrame> own;
  if (env == nullptr) {
    own = NewTestEnvironment();
    env = own.get();
  }
  for (const EvalCase& c : cases) CheckEvalCase(c, env);
}
inline void RunEvalCases(std::initializer_list<EvalCase> cases, SymbolTableFrame* env = nullptr) {
  RunEvalCases(std::span<const EvalCase>(cases.begin(), cases.size()), env);
}

}  // namespace parenth::testing
