/*
 * Checks glob patterns first as pure string matching and then as expansion against a real
 * directory tree. The match table touches no files: a row gives a pattern, a name and either the
 * expected answer or the expectation that the pattern is refused. The expansion tests share a
 * fixture that builds a new temporary tree for each test and keeps its path in root_, which
 * prefixes both patterns and expected results. Both halves keep "nothing matched", a normal value,
 * apart from a malformed pattern, which is an error.
 */
#include "lib/base/glob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace base::path {
namespace glob_test {

TEST(GlobTest, MatchTable) {
  struct Case {
    std::string pattern, name;
    bool match;
    bool badPattern;
  };
  // In rows with badPattern set, match is only filler: the loop does not read it for them.
  const Case cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"*x", "xxx", true, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\u263Ab", true, false},   // '?' is one rune, not one byte
      {"a???b", "a\u263Ab", false, false},
      {"a[^a]b", "a\u263Ab", true, false},
      {"[a-\u03B6]*", "\u03B1", true, false},
      {"*[a-\u03B6]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"*.txt", ".hidden.txt", true, false},
      // Malformed patterns fail even where the name cannot match.
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[-x]", "x", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x[", "yyy", false, true},
  };
  for (const Case& c : cases) {
    auto m = Match(c.pattern, c.name);
    if (c.badPattern) {
      // Fatal on purpose, because the next two checks read m.error(), which exists only when there
      // is no value.
      ASSERT_FALSE(m.has_value()) << c.pattern << " / " << c.name;
      EXPECT_TRUE(m.error().Is(ErrBadPattern()));
      EXPECT_EQ(m.error().Text(), "syntax error in pattern");
    } else {
      // The streamed text is evaluated only when the assertion fails, so m.error() is not touched
      // on a good result.
      ASSERT_TRUE(m.has_value()) << c.pattern << " / " << c.name << ": " << m.error().Text();
      EXPECT_EQ(*m, c.match) << c.pattern << " / " << c.name;
    }
  }
}

class GlobFsTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and is
    // copied to root_ only afterwards.
    char tmpl[] = "/tmp/glob_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The folders must come before the files, since fopen with "w" creates a file but not its
    // parent folder.
    for (const char* dir : {"sub", "sub2", "other"}) {
      ASSERT_EQ(mkdir((root_ + "/" + dir).c_str(), 0755), 0);
    }
    for (const char* f : {"b.txt", "a.txt", ".hidden.txt", "c.log", "sub/d.txt", "sub2/e.txt",
                          "other/f.txt", "sub/[x].txt"}) {
      std::FILE* fp = std::fopen((root_ + "/" + f).c_str(), "w");
      ASSERT_NE(fp, nullptr);
      std::fclose(fp);
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(GlobFsTest, ExpandsSortedPerFolder) {
  // A star also matches the leading dot, and results are in byte order, so '.' (0x2E) comes before
  // 'a' (0x61).
  EXPECT_EQ(*Glob(root_ + "/*.txt"),
            (std::vector<std::string>{root_ + "/.hidden.txt", root_ + "/a.txt", root_ + "/b.txt"}));
  EXPECT_EQ(*Glob(root_ + "/sub*/*.txt"),
            (std::vector<std::string>{root_ + "/sub/[x].txt", root_ + "/sub/d.txt", root_ + "/sub2/e.txt"}));
  // Unescaped, [x] would be a class matching the single character x; the backslashes make the
  // brackets literal.
  EXPECT_EQ(*Glob(root_ + "/sub/\\[x\\].txt"), std::vector<std::string>{root_ + "/sub/[x].txt"});
  EXPECT_EQ(*Glob(root_ + "/?.log"), std::vector<std::string>{root_ + "/c.log"});
  // A pattern without matches and a folder that does not exist both give an empty list, not an
  // error.
  EXPECT_TRUE(Glob(root_ + "/nothing*")->empty());
  EXPECT_TRUE(Glob(root_ + "/missing/*")->empty());
}

TEST_F(GlobFsTest, LiteralPatternsAndErrors) {
  EXPECT_EQ(*Glob(root_ + "/a.txt"), std::vector<std::string>{root_ + "/a.txt"});
  EXPECT_TRUE(Glob(root_ + "/missing.txt")->empty());
  auto bad = Glob(root_ + "/[");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrBadPattern()));
}

}  // namespace glob_test
}  // namespace base::path
