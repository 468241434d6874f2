/*
 * Pins the text rules of the path helpers by comparing exact result strings, so a change in how
 * dots, slashes or empty parts are treated fails here. Clean's normal form comes first, because
 * the results expected of Join, Abs, Rel and JoinWithin are in that form too. The named paths need
 * not exist; the Abs test alone asks the system for something, the working folder. Calls expected
 * to succeed are dereferenced at once, while refusals are checked through has_value and the error
 * text.
 */
#include "lib/base/path.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace base::path {
namespace path_test {

TEST(PathTest, Clean) {
  // Input, then expected form. A ".." cancels the element before it, stays when a relative path
  // has none left, and vanishes at the root: in "a/../../b" the first cancels "a" and the second
  // stays, giving "../b".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"a/../../b", "../b"},
      {"//a//b/./", "/a/b"},
      {"/../a", "/a"},
      {"a/b/..", "a"},
      {"./", "."},
      {"/", "/"},
      {"///", "/"},
      {"abc/./../def", "def"},
      {"../../a/", "../../a"},
      {"a/b/c/../../..", "."},
      {"a/../..", ".."},
      {"/a/b/../../..", "/"},
      {"...", "..."},
      {"a/.b/..c", "a/.b/..c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Clean(in), out) << in;
}

TEST(PathTest, JoinBaseDirExtSplit) {
  EXPECT_EQ(Join("a", "b/c"), "a/b/c");
  // Empty parts are skipped before cleaning, so joining nothing stays empty instead of turning
  // into Clean's ".".
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("/", "../x"), "/x");
  EXPECT_EQ(Join("a/", "/b"), "a/b");
  EXPECT_EQ(Join(std::vector<std::string>{"x", "", "y/"}), "x/y");

  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base("a/b/"), "b");
  EXPECT_EQ(Base("a"), "a");
  EXPECT_EQ(Dir("a/b"), "a");
  EXPECT_EQ(Dir("/a"), "/");
  EXPECT_EQ(Dir("a"), ".");
  EXPECT_EQ(Dir(""), ".");
  // Dir cuts at the last slash, so a trailing one leaves "a/b", whereas Base drops it first and
  // answers "b".
  EXPECT_EQ(Dir("a/b/"), "a/b");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(Ext("a.b/c"), "");
  EXPECT_EQ(Ext(".bashrc"), ".bashrc");
  EXPECT_EQ(Split("a/b/c").dir, "a/b/");
  EXPECT_EQ(Split("a/b/c").file, "c");
  EXPECT_EQ(Split("c").dir, "");
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/"));
  EXPECT_FALSE(IsAbs(""));
}

TEST(PathTest, AbsUsesWorkingFolder) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(*Abs("x/../y"), Join(buf, "y"));
  EXPECT_EQ(*Abs("/a/./b/"), "/a/b");
}

TEST(PathTest, Rel) {
  EXPECT_EQ(*Rel("/a/b", "/a/b/c/d"), "c/d");
  // Only "/a" is shared: leaving "c" and "b" takes two steps up, then "x" is entered.
  EXPECT_EQ(*Rel("/a/b/c", "/a/x"), "../../x");
  EXPECT_EQ(*Rel("a/b", "a/b/"), ".");
  EXPECT_EQ(*Rel("a", "../b"), "../../b");
  EXPECT_EQ(*Rel(".", "a/b"), "a/b");
  EXPECT_EQ(*Rel("/", "/a"), "a");
  auto mixed = Rel("/a", "b");
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().Text(), "Rel: can't make b relative to /a");
  EXPECT_FALSE(Rel("../a", "b").has_value());  // cannot know what ".." names
}

TEST(PathTest, IsWithinComparesWholeElements) {
  EXPECT_TRUE(IsWithin("/data", "/data/x"));
  EXPECT_TRUE(IsWithin("/data", "/data"));
  EXPECT_TRUE(IsWithin("/data/", "/data/a/"));
  EXPECT_TRUE(IsWithin("/", "/etc"));
  EXPECT_FALSE(IsWithin("/data", "/database"));  // same text prefix, sibling folder
  EXPECT_FALSE(IsWithin("/data", "/data/../etc"));
  EXPECT_FALSE(IsWithin("/data", "/"));
  EXPECT_TRUE(IsWithin("cache", "cache/a"));
  EXPECT_FALSE(IsWithin("cache", "cache/../x"));
  EXPECT_TRUE(IsWithin(".", "a/b"));
  EXPECT_FALSE(IsWithin(".", "../a"));
}

TEST(PathTest, JoinWithinRefusesEscapes) {
  EXPECT_EQ(*JoinWithin("/data", "x.json"), "/data/x.json");
  EXPECT_EQ(*JoinWithin("/data", "sub/x"), "/data/sub/x");
  EXPECT_EQ(*JoinWithin("/data/", "./sub//x"), "/data/sub/x");
  EXPECT_EQ(*JoinWithin("/data", "..x"), "/data/..x");  // a name, not a step up
  EXPECT_EQ(*JoinWithin("/data", "x.txt", NameRule::kSingleElement), "/data/x.txt");

  // "a/../b" would still end inside the folder, yet it is refused: a ".." element is not accepted
  // even where it cancels out.
  const std::pair<std::string, NameRule> refused[] = {
      {"../x", NameRule::kRelativePath},
      {"/etc", NameRule::kRelativePath},
      {"a/../../x", NameRule::kRelativePath},
      {"a/../b", NameRule::kRelativePath},
      {"..", NameRule::kRelativePath},
      {"", NameRule::kRelativePath},
      {".", NameRule::kRelativePath},
      {"a/..", NameRule::kRelativePath},
      {std::string("a\0b", 3), NameRule::kRelativePath},
      {"a/b", NameRule::kSingleElement},
      {"..", NameRule::kSingleElement},
      {".", NameRule::kSingleElement},
  };
  // The explicit length 3 above keeps the NUL inside the name; without it the string would end at
  // "a", which is a valid name. PrintToString escapes that byte in a failure message.
  for (const auto& [name, rule] : refused) {
    EXPECT_FALSE(JoinWithin("/data", name, rule).has_value()) << testing::PrintToString(name);
  }
  EXPECT_EQ(JoinWithin("/data", "../x").error().Text(),
            "invalid name \"../x\" for folder \"/data\": leaves the folder");
}

}  // namespace path_test
}  // namespace base::path
