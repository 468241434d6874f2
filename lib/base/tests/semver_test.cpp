/*
 * Checks version parsing, ordering and range matching against fixed expectations. Strict parsing
 * is proven first by printing parsed versions back, and later tests rely on it: the ordering test
 * sorts parsed versions and compares their printed forms, and the range tests parse a version
 * before asking whether the range holds it. Failures are compared by their full text, so rewording
 * an error breaks these tables.
 */
#include "lib/base/semver.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace base::semver {
namespace semver_test {

TEST(SemverTest, StrictParseRoundTrips) {
  // Each text must come back byte for byte. 18446744073709551615 is 2^64 - 1, the largest unsigned
  // 64-bit value, so it must still fit, and the hyphen in alpha-1 belongs to the identifier
  // instead of starting a new part.
  for (const char* s : {"1.2.3", "0.0.0", "1.2.3-beta.1+build.5", "1.0.0-alpha-1", "1.0.0+20130313144700",
                        "10.20.30-rc.1.x-y", "18446744073709551615.0.0"}) {
    auto v = Parse(s);
    ASSERT_TRUE(v.has_value()) << s << ": " << v.error().Text();
    EXPECT_EQ(v->String(), s);
  }
  const Version v = *Parse("2.4.0-beta.3+exp.sha.5114f85");
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 4u);
  EXPECT_EQ(v.patch, 0u);
  ASSERT_EQ(v.pre.size(), 2u);
  EXPECT_EQ(v.pre[0].str, "beta");
  // An all-digit pre-release identifier is held as a number, which lets it compare by value; build
  // identifiers stay text.
  EXPECT_TRUE(v.pre[1].isNum);
  EXPECT_EQ(v.pre[1].num, 3u);
  EXPECT_EQ(v.build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
  EXPECT_TRUE(v.IsPreRelease());
  EXPECT_FALSE(Parse("2.4.0")->IsPreRelease());
}

TEST(SemverTest, StrictParseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Version string empty"},
      {"1.2", "No Major.Minor.Patch elements found"},
      {"beta", "No Major.Minor.Patch elements found"},
      {"v1.2.0", "Invalid character(s) found in major number \"v1\""},
      {"01.2.3", "Major number must not contain leading zeroes \"01\""},
      {"1.02.3", "Minor number must not contain leading zeroes \"02\""},
      {"1.2.03", "Patch number must not contain leading zeroes \"03\""},
      {"1.2.3.4", "Invalid character(s) found in patch number \"3.4\""},
      {"1..3", "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"1.2.3-01", "Numeric PreRelease version must not contain leading zeroes \"01\""},
      {"1.2.3-", "Prerelease is empty"},
      {"1.2.3-a..b", "Prerelease is empty"},
      {"1.2.3-a_b", "Invalid character(s) found in prerelease \"a_b\""},
      {"1.2.3+", "Build meta data is empty"},
      {"1.2.3+a!", "Invalid character(s) found in build meta data \"a!\""},
      {"1.2.99999999999999999999", "strconv.ParseUint: parsing \"99999999999999999999\": value out of range"},
      {" 1.2.3", "Invalid character(s) found in major number \" 1\""},
  };
  for (const auto& [in, message] : cases) {
    auto v = Parse(in);
    ASSERT_FALSE(v.has_value()) << in;
    EXPECT_EQ(v.error().Text(), message) << in;
  }
}

TEST(SemverTest, TolerantParse) {
  // Tolerant parsing trims white space around the text, drops one leading v, strips leading zeroes
  // and fills missing parts with 0: " v1.2 " becomes 1.2.0 and v01.02.03 becomes 1.2.3.
  const std::pair<std::string, std::string> ok[] = {
      {" v1.2 ", "1.2.0"}, {"1", "1.0.0"},         {"v01.02.03", "1.2.3"},
      {"1.00.0", "1.0.0"}, {"1.2.3-rc.1", "1.2.3-rc.1"}, {"\tv2.0.0+b\n", "2.0.0+b"},
  };
  for (const auto& [in, out] : ok) {
    auto v = ParseTolerant(in);
    ASSERT_TRUE(v.has_value()) << in << ": " << v.error().Text();
    EXPECT_EQ(v->String(), out);
  }
  EXPECT_EQ(ParseTolerant("1.2-beta").error().Text(), "Short version cannot contain PreRelease/Build meta data");
  EXPECT_EQ(ParseTolerant("1+b").error().Text(), "Short version cannot contain PreRelease/Build meta data");
  EXPECT_FALSE(ParseTolerant("1.2.3.4").has_value());
  EXPECT_FALSE(ParseTolerant("").has_value());
  EXPECT_FALSE(ParseTolerant("vv1").has_value());
}

TEST(SemverTest, PrecedenceOrder) {
  // No two entries have equal precedence, so a correct sort has just one result. A list of
  // identifiers ranks above its own prefix (alpha before alpha.1), 2 comes before 11 by value, and
  // a release ranks above its pre-releases.
  const std::vector<std::string> ordered = {
      "0.9.9",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",
      "1.1.0",         "1.10.0",       "2.0.0",
  };
  std::vector<Version> versions;
  for (const auto& s : ordered) versions.push_back(*Parse(s));
  std::mt19937 rng(7);
  std::shuffle(versions.begin(), versions.end(), rng);
  Sort(versions);
  std::vector<std::string> got;
  for (const auto& v : versions) got.push_back(v.String());
  EXPECT_EQ(got, ordered);

  EXPECT_EQ(Parse("1.0.0+a")->Compare(*Parse("1.0.0+b")), 0);  // build metadata is ignored
  EXPECT_TRUE(Parse("1.0.0-2")->LT(*Parse("1.0.0-10")));       // numeric identifiers by value
  EXPECT_TRUE(Parse("1.0.0-10")->LT(*Parse("1.0.0-1a")));     // numeric below alphanumeric
  EXPECT_TRUE(Parse("1.2.3")->Equals(*Parse("1.2.3")));
}

TEST(SemverTest, RangeComparisonsAndAlternatives) {
  auto contains = [](const std::string& range, const std::string& version) {
    auto r = ParseRange(range);
    EXPECT_TRUE(r.has_value()) << range << ": " << r.error().Text();
    // A range that failed to parse yields false, and the short circuit keeps it from being
    // dereferenced. The version goes through ParseTolerant, so v1.2 is tested as 1.2.0.
    return r.has_value() && r->Contains(*ParseTolerant(version));
  };
  EXPECT_TRUE(contains(">=1.2.0 <2.0.0", "v1.2"));
  EXPECT_TRUE(contains(">=1.2.0 <2.0.0", "1.9.9"));
  EXPECT_FALSE(contains(">=1.2.0 <2.0.0", "2.0.0"));
  EXPECT_FALSE(contains(">=1.2.0 <2.0.0", "1.1.9"));
  EXPECT_TRUE(contains(">= 1.2.3", "1.2.3"));  // a space after the operator
  EXPECT_TRUE(contains("  >1.0.0   <=1.5.0 ", "1.5.0"));
  EXPECT_TRUE(contains("<1.0.0 || >=2.0.0", "0.9.0"));
  EXPECT_FALSE(contains("<1.0.0 || >=2.0.0", "1.5.0"));
  EXPECT_TRUE(contains("<1.0.0 || >=2.0.0", "2.0.0"));
  EXPECT_TRUE(contains("1.2.3", "1.2.3"));
  EXPECT_TRUE(contains("=1.2.3", "1.2.3"));
  EXPECT_TRUE(contains("==1.2.3", "1.2.3"));
  EXPECT_FALSE(contains("!=1.2.3", "1.2.3"));
  EXPECT_TRUE(contains("!1.2.3", "1.2.4"));
  EXPECT_TRUE(contains("<1.2.3", "1.2.3-rc.1"));  // pre-releases compare like any version
}

TEST(SemverTest, RangeWildcards) {
  struct Case {
    std::string range, version;
    bool in;
  };
  // A wildcard stands for a whole span: 1.2.x runs from 1.2.0 up to but not including 1.3.0. So
  // >1.2.x starts at 1.3.0, <=1.2.x still takes 1.2.9, and !=1.2.x takes both sides of the span.
  // In the last case 3.1.0 fails <1.5.0 but matches 3.x.
  const Case cases[] = {
      {"1.2.x", "1.2.0", true},    {"1.2.x", "1.2.99", true},  {"1.2.x", "1.3.0", false},
      {"1.2.x", "1.1.9", false},   {"1.x", "1.9.9", true},     {"1.x", "2.0.0", false},
      {"1.x.x", "1.9.0", true},    {"1.x.x", "2.0.0", false},  {">1.2.x", "1.3.0", true},
      {">1.2.x", "1.2.9", false},  {">=1.2.x", "1.2.0", true}, {"<1.2.x", "1.1.9", true},
      {"<1.2.x", "1.2.0", false},  {"<=1.2.x", "1.2.9", true}, {"<=1.2.x", "1.3.0", false},
      {"!=1.2.x", "1.1.0", true},  {"!=1.2.x", "1.2.5", false}, {"!=1.2.x", "1.3.0", true},
      {">=1.x <1.5.0 || 3.x", "3.1.0", true},
  };
  for (const Case& c : cases) {
    auto r = ParseRange(c.range);
    ASSERT_TRUE(r.has_value()) << c.range << ": " << r.error().Text();
    EXPECT_EQ(r->Contains(*Parse(c.version)), c.in) << c.range << " ? " << c.version;
  }
}

TEST(SemverTest, RangeErrors) {
  // Versions in a range are parsed strictly, so >=1.2 fails and the parser's own message ends the
  // range error. An empty range is reported as if it ended in ||.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Last element in range is '||'"},
      {"|| 1.0.0", "First element in range is '||'"},
      {"1.0.0 ||", "Last element in range is '||'"},
      {"~1.2.3", "Could not parse Range \"~1.2.3\": Could not parse comparator \"~\" in \"~1.2.3\""},
      {">=a", "Could not get version from string: \">=a\""},
      {">=1.2", "Could not parse Range \">=1.2\": Could not parse version \"1.2\" in \">=1.2\": "
                "No Major.Minor.Patch elements found"},
  };
  for (const auto& [in, message] : cases) {
    auto r = ParseRange(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().Text(), message) << in;
  }
  EXPECT_FALSE(ParseRange("1.0.0 || || 2.0.0").has_value());
}

}  // namespace semver_test
}  // namespace base::semver
