/*
 * Checks how a request's key is found and compared, and that a flood of refused requests leaves
 * only a handful of log lines. The first two tests call the helpers directly; the flood test goes
 * through GuardRequest with a buffered response and then counts what a recording log writer
 * received.
 */
#include "lib/web/guard.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"

namespace web {
namespace guard_test {

// The header wins over the query, and the query's token counts only on an upgrade: "Bearer h" with
// token=q gives h, while token=abc without an upgrade gives an empty key.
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

TEST(Guard, AFloodOfRefusalsAddsAFewLines) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("guardflood", base::LogLevel::kFinest, log);
  GuardOptions options = RequireKey("k");
  struct Case {
    const char* header;
    const char* value;
    int status;
  } cases[] = {{"Host", "evil.example", 403}, {"Origin", "https://evil.example", 403}, {nullptr, nullptr, 401}};
  for (const auto& c : cases) {
    for (int i = 0; i < 10'000; ++i) {
      Request r;
      r.path = "/x";
      if (c.header) r.headers.Add(c.header, c.value);
      BufferedResponse w;
      ASSERT_FALSE(GuardRequest(options, w, r));
      ASSERT_EQ(w.Status(), c.status) << "every one is still refused";
    }
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("guardflood");
  size_t host = 0, origin = 0, key = 0;
  for (const auto& m : log->Messages()) {
    host += m.find("foreign Host") != std::string::npos;
    origin += m.find("foreign Origin") != std::string::npos;
    key += m.starts_with("Unauthorized caller to /x");
  }
  // The lower bound catches a limit that silences a kind of refusal altogether; the upper one
  // allows ten lines for 10,000 refusals.
  EXPECT_GE(host, 1u);
  EXPECT_LE(host, 10u);
  EXPECT_GE(origin, 1u);
  EXPECT_LE(origin, 10u);
  EXPECT_GE(key, 1u);
  EXPECT_LE(key, 10u);
}

}  // namespace guard_test
}  // namespace web
