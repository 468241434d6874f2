/*
 * Checks that Headers finds, reads and deletes a field whatever the case of its name, and how it
 * treats repeated names.
 */
#include "lib/web/http.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(Headers, NamesCompareWithoutCase) {
  struct Case {
    std::string stored;
    std::string asked;
    bool found;
  };
  const std::vector<Case> cases = {
      {"Content-Type", "content-type", true},
      {"content-type", "CONTENT-TYPE", true},
      {"X-Key", "X-Key", true},
      {"X-Key", "X-Keys", false},
      {"X-Key", "X-Kez", false},
      {"X-Key", "", false},
      // Outside ASCII the Unicode simple folding holds: the Kelvin sign is a k.
      {"X-\xE2\x84\xAA"
       "ey",
       "x-key", true},
      {"X-\xC3\xA9", "X-\xC3\x89", true},
      {"X-\xC3\xA9", "X-e", false},
  };
  for (const auto& c : cases) {
    Headers h;
    h.Add(c.stored, "v");
    EXPECT_EQ(h.Has(c.asked), c.found) << c.stored << " / " << c.asked;
    EXPECT_EQ(h.Get(c.asked), c.found ? "v" : "") << c.stored << " / " << c.asked;
    // Deleting a name that does not match must leave the stored field alone, hence one field left
    // in the rows not found.
    h.Del(c.asked);
    EXPECT_EQ(h.Fields().size(), c.found ? 0u : 1u) << c.stored << " / " << c.asked;
  }
  Headers h;
  h.Add("Accept", "a");
  h.Add("ACCEPT", "b");
  h.Add("Host", "h");
  EXPECT_EQ(h.Get("accept"), "a");
  // Set replaces both Accept fields with one placed at the end, so three fields become two and
  // Host comes first.
  h.Set("accept", "c");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0].first, "Host");
  EXPECT_EQ(h.Get("Accept"), "c");
}

}  // namespace
}  // namespace web
