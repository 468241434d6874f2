// Semantic versions (Semantic Versioning 2.0.0): parsing, precedence and ranges.
//
//   Parse("1.2.3-beta.1+build.5")   strict: three numeric parts without leading zeros, then an
//                                   optional pre-release and build part
//   ParseTolerant(" v1.2 ")         trims white space and a leading 'v', strips leading zeros,
//                                   fills a missing minor or patch with 0 ("1.2" -> 1.2.0; a
//                                   short version with a pre-release or build part is an error)
//   ParseRange(">=1.2.0 <2.0.0 || 3.x")
//
// Precedence ignores build metadata; a version with a pre-release part ranks below the same
// version without one; pre-release identifiers compare numerically when both are numeric,
// numeric below alphanumeric, otherwise by bytes, and a longer list wins when all else is equal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base::semver {

struct PRVersion {
  std::string str;       // the identifier when not numeric
  std::uint64_t num = 0;  // its value when numeric
  bool isNum = false;

  static Result<PRVersion> Parse(std::string_view s);
  int Compare(const PRVersion& o) const;
  std::string String() const;
  bool operator==(const PRVersion& o) const { return Compare(o) == 0; }
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PRVersion> pre;
  std::vector<std::string> build;

  // "1.2.3", then "-" and the pre-release identifiers joined by '.', then "+" and the build
  // identifiers joined by '.', each only when present.
  std::string String() const;
  // -1, 0 or 1 by precedence (build metadata ignored).
  int Compare(const Version& o) const;
  bool Equals(const Version& o) const { return Compare(o) == 0; }
  bool LT(const Version& o) const { return Compare(o) < 0; }
  bool LTE(const Version& o) const { return Compare(o) <= 0; }
  bool GT(const Version& o) const { return Compare(o) > 0; }
  bool GTE(const Version& o) const { return Compare(o) >= 0; }
  bool IsPreRelease() const { return !pre.empty(); }
};

Result<Version> Parse(std::string_view s);
Result<Version> ParseTolerant(std::string_view s);
// Sorts in ascending precedence (stable, so equal versions keep their order).
void Sort(std::vector<Version>& versions);

// A set of versions: comparisons (=, ==, !=, !, >, >=, <, <=, none meaning =) joined by spaces
// (all must hold) and alternatives separated by "||". A version ending in ".x" is a wildcard:
// "1.2.x" is >=1.2.0 <1.3.0, "1.x" (or "1.x.x") is >=1.0.0 <2.0.0, ">1.2.x" is >=1.3.0 and
// "!=1.2.x" is anything outside 1.2.0 up to 1.3.0. Pre-releases are compared like any version.
class Range {
 public:
  bool Contains(const Version& v) const;
  bool operator()(const Version& v) const { return Contains(v); }

 private:
  friend Result<Range> ParseRange(std::string_view s);
  struct Comparison {
    Version v;
    int op;        // one of the comparator codes in semver.cpp
    Version high;  // upper end for the "outside [v, high)" test of a negated wildcard
  };
  std::vector<std::vector<Comparison>> alternatives_;
};

Result<Range> ParseRange(std::string_view s);

}  // namespace base::semver
