/*
 * Checks that an error keeps its identity and payload when wrapped in other errors, and that
 * Result holds either a value or an error.
 */
#include "lib/base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace error_test {

struct HttpStatus {
  int code;
};

TEST(ErrorTest, WrapKeepsChainForIsAndAs) {
  const Error notFound = Error::New("not found");
  const Error typed = Error::WithPayload("bad status", HttpStatus{404});
  Error wrapped = Error::Wrap("loading profile", Error::Wrap("query", notFound));
  EXPECT_EQ(wrapped.Text(), "loading profile: query: not found");
  EXPECT_TRUE(Is(wrapped, notFound));
  EXPECT_FALSE(Is(wrapped, Error::New("not found")));  // same text, other identity
  EXPECT_EQ(As<HttpStatus>(wrapped), nullptr);

  // WithCause shows only its own text, unlike Wrap, which joins the texts with ": ", yet As still
  // reaches the payload through the cause.
  Error outer = Error::WithCause("request failed", typed);
  ASSERT_NE(As<HttpStatus>(outer), nullptr);
  EXPECT_EQ(As<HttpStatus>(outer)->code, 404);
  EXPECT_EQ(outer.Text(), "request failed");
}

TEST(ErrorTest, ResultCarriesError) {
  // The return type must be spelled out, since the two returns have different types and deduction
  // would fail.
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail("nope");
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_EQ(f(false).error().Text(), "nope");
}

}  // namespace error_test
}  // namespace base
