// Running Lisp text for the numeric and bitwise tests: the printed value, or the text of the
// built-in's own error (the innermost cause, below the evaluator's "Evaling" context).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth::numtest {

struct Outcome {
  bool ok = false;
  std::string value;      // printed form of the value
  std::string error;      // innermost error text
  std::string fullError;  // the text the caller sees
};

inline Outcome EvalText(std::string_view text) {
  // One environment for every case, made once: tasks may evaluate in it at the same time.
  static const Ref<SymbolTableFrame> env = parenth::testing::NewTestEnvironment("numbers-test").Keep();
  Outcome out;
  auto r = parenth::testing::EvalString(text, env.get());
  if (r) {
    out.ok = true;
    out.value = *r;
    return out;
  }
  out.fullError = r.error().Text();
  const base::Error* e = &r.error();
  while (e->Cause() != nullptr) e = e->Cause();
  out.error = e->Text();
  return out;
}

// One expression and its printed value, or, when `error` is given, the error it must fail with.
struct Case {
  std::string_view expr;
  std::string_view value;
  std::string_view error = {};
};

inline void RunCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expr));
    const Outcome r = EvalText(c.expr);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.fullError;
      EXPECT_EQ(r.value, c.value);
    } else {
      EXPECT_FALSE(r.ok) << r.value;
      EXPECT_EQ(r.error, c.error);
    }
  }
}

}  // namespace parenth::numtest
