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
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parenth/parenth.h"

namespace parenth::testing {

// A test's own environment, given up at the end of its scope as a host gives up an environment
// it made (ReleaseTopLevelEnvironment): the closures bound in it hold it, so without that it
// would never be freed. Used as the environment it holds (get(), ->, *).
class TestEnvironment {
 public:
  TestEnvironment() = default;
  explicit TestEnvironment(Ref<SymbolTableFrame> env) : env_(std::move(env)) {}
  TestEnvironment(TestEnvironment&& other) noexcept = default;
  TestEnvironment& operator=(TestEnvironment&& other) noexcept {
    if (this != &other) {
      GiveUp();
      env_ = std::move(other.env_);
    }
    return *this;
  }
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment() { GiveUp(); }

  SymbolTableFrame* get() const { return env_.get(); }
  SymbolTableFrame* operator->() const { return env_.get(); }
  SymbolTableFrame& operator*() const { return *env_; }
  explicit operator bool() const { return static_cast<bool>(env_); }
  // The environment, kept for the rest of the process (for one shared by a test program's tests).
  Ref<SymbolTableFrame> Keep() && { return std::move(env_); }

 private:
  void GiveUp() {
    if (!env_) return;
    ReleaseTopLevelEnvironment(env_.get());
    env_ = nullptr;
  }
  Ref<SymbolTableFrame> env_;
};

// A fresh environment below the global one (so definitions stay out of the global environment).
inline TestEnvironment NewTestEnvironment(std::string name = "test") {
  InitLisp();
  return TestEnvironment(NewSymbolTableFrameBelow(GlobalEnvironment(), std::move(name)));
}

// An environment kept for the rest of the process, for tests of the cycles the interpreter never
// frees (a list made circular with set-cdr!, frames that are each other's parents): what they
// make stays held by it rather than lost.
inline SymbolTableFrame* KeptTestEnvironment(std::string name = "test") {
  static std::mutex mu;
  static auto* const kept = new std::vector<Ref<SymbolTableFrame>>;
  Ref<SymbolTableFrame> env = NewTestEnvironment(std::move(name)).Keep();
  std::lock_guard g(mu);
  kept->push_back(env);
  return env.get();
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
  TestEnvironment own;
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
