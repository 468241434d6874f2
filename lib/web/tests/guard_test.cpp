#include "lib/web/guard.h"

#include <gtest/gtest.h>

namespace web {
namespace guard_test {

TEST(Guard, PresentedKeyFromBearerOrSocketQuery) {
  struct Case {
    const char* authorization;  // nullptr: none
    const char* query;
    bool upgrade;
    const char* key;
  } cases[] = {
      {"Bearer abc", "", false, "abc"},
      {"abc", "", false, "abc"},
      {"  Bearer   abc  ", "", false, "abc"},
      {nullptr, "token=abc", true, "abc"},
      {nullptr, "token=abc", false, ""},
      {"Bearer h", "token=q", true, "h"},
      {nullptr, "", false, ""},
  };
  for (const auto& c : cases) {
    Request r;
    if (c.authorization) r.headers.Add("Authorization", c.authorization);
    r.rawQuery = c.query;
    r.isWebSocketUpgrade = c.upgrade;
    EXPECT_EQ(PresentedKey(r), c.key) << (c.authorization ? c.authorization : "-") << " " << c.query;
  }
}

TEST(Guard, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
}

}  // namespace guard_test
}  // namespace web
