// Semantic version parsing, precedence and ranges.
#include "lib/base/semver.h"

#include <algorithm>
#include <charconv>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace base::semver {

namespace {

// Turns text into versions and ranges, and ranks versions. Parse is the strict core: ParseTolerant
// rewrites its input into the strict form and ParseRange passes it each version, so both inherit
// its checks. Version::Compare is the one ordering that Sort and Range::Contains rely on.
// ParseRange resolves wildcards into bounds up front, which leaves Contains with comparisons only.
// Parsing stops at the first error and returns it.
constexpr std::string_view kNumbers = "0123456789";
constexpr std::string_view kAlphanum =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

// True for an empty text as well, so callers must deal with emptiness themselves; ParsePart leaves
// that to ParseUint.
bool ContainsOnly(std::string_view s, std::string_view set) {
  return s.find_first_not_of(set) == std::string_view::npos;
}

// A lone "0" is a valid number, hence the size test.
bool HasLeadingZeroes(std::string_view s) { return s.size() > 1 && s[0] == '0'; }

Result<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // On overflow from_chars still moves ptr past all the digits, so "12x" stops here while
  // 18446744073709551616 (2 to the 64th) goes on to the range error below.
  if (s.empty() || ptr != s.data() + s.size() || ec == std::errc::invalid_argument) {
    return Fail(Errorf("strconv.ParseUint: parsing %q: invalid syntax", s));
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail(Errorf("strconv.ParseUint: parsing %q: value out of range", s));
  }
  return v;
}

// One numeric part: digits only, no leading zero, within 64 bits.
Result<std::uint64_t> ParsePart(std::string_view s, std::string_view what, std::string_view cap) {
  if (!ContainsOnly(s, kNumbers)) return Fail(Errorf("Invalid character(s) found in %s number %q", what, s));
  if (HasLeadingZeroes(s)) return Fail(Errorf("%s number must not contain leading zeroes %q", cap, s));
  return ParseUint(s);
}

}  // namespace

Result<PRVersion> PRVersion::Parse(std::string_view s) {
  if (s.empty()) return Fail("Prerelease is empty");
  PRVersion v;
  // Only all-digit identifiers are numeric: "01" is refused for its leading zero, but "01a" is
  // accepted as text.
  if (ContainsOnly(s, kNumbers)) {
    if (HasLeadingZeroes(s)) {
      return Fail(Errorf("Numeric PreRelease version must not contain leading zeroes %q", s));
    }
    auto num = ParseUint(s);
    if (!num) return Fail(num.error());
    v.num = *num;
    v.isNum = true;
  } else if (ContainsOnly(s, kAlphanum)) {
    v.str = std::string(s);
  } else {
    return Fail(Errorf("Invalid character(s) found in prerelease %q", s));
  }
  return v;
}

int PRVersion::Compare(const PRVersion& o) const {
  if (isNum != o.isNum) return isNum ? -1 : 1;
  if (isNum) return num == o.num ? 0 : (num > o.num ? 1 : -1);
  // string::compare promises only a sign, so it is reduced to -1, 0 or 1.
  const int c = str.compare(o.str);
  return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

std::string PRVersion::String() const { return isNum ? std::to_string(num) : str; }

std::string Version::String() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? "-" : ".";
    out += pre[i].String();
  }
  for (std::size_t i = 0; i < build.size(); ++i) {
    out += i == 0 ? "+" : ".";
    out += build[i];
  }
  return out;
}

int Version::Compare(const Version& o) const {
  if (major != o.major) return major > o.major ? 1 : -1;
  if (minor != o.minor) return minor > o.minor ? 1 : -1;
  if (patch != o.patch) return patch > o.patch ? 1 : -1;
  // The three numbers are equal from here on, so the pre-release lists decide.
  if (pre.empty() || o.pre.empty()) {
    if (pre.empty() && o.pre.empty()) return 0;
    return pre.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  // The first differing identifier settles it. With "alpha" against "alpha.1" the shared part is
  // equal and the shorter list ranks lower.
  const std::size_t n = std::min(pre.size(), o.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = pre[i].Compare(o.pre[i]); c != 0) return c;
  }
  if (pre.size() == o.pre.size()) return 0;
  return pre.size() < o.pre.size() ? -1 : 1;
}

Result<Version> Parse(std::string_view s) {
  if (s.empty()) return Fail("Version string empty");
  // The limit of 3 keeps later dots in the last part: "1.2.3-beta.1+build.5" gives "1", "2" and
  // "3-beta.1+build.5".
  const std::vector<std::string> parts = strings::SplitN(s, ".", 3);
  if (parts.size() != 3) return Fail("No Major.Minor.Patch elements found");

  Version v;
  auto major = ParsePart(parts[0], "major", "Major");
  if (!major) return Fail(major.error());
  auto minor = ParsePart(parts[1], "minor", "Minor");
  if (!minor) return Fail(minor.error());
  v.major = *major;
  v.minor = *minor;

  std::string_view patchStr = parts[2];
  std::vector<std::string> build;
  std::vector<std::string> prerelease;
  // The build part is cut off before looking for '-', because it may contain one itself: "3+a-b"
  // has no pre-release.
  if (const std::size_t plus = patchStr.find('+'); plus != patchStr.npos) {
    build = strings::Split(patchStr.substr(plus + 1), ".");
    patchStr = patchStr.substr(0, plus);
  }
  // Only the first '-' separates, so "3-a-b" has the single identifier "a-b".
  if (const std::size_t dash = patchStr.find('-'); dash != patchStr.npos) {
    prerelease = strings::Split(patchStr.substr(dash + 1), ".");
    patchStr = patchStr.substr(0, dash);
  }
  auto patch = ParsePart(patchStr, "patch", "Patch");
  if (!patch) return Fail(patch.error());
  v.patch = *patch;

  for (const std::string& p : prerelease) {
    auto pr = PRVersion::Parse(p);
    if (!pr) return Fail(pr.error());
    v.pre.push_back(std::move(*pr));
  }
  for (const std::string& b : build) {
    if (b.empty()) return Fail("Build meta data is empty");
    if (!ContainsOnly(b, kAlphanum)) return Fail(Errorf("Invalid character(s) found in build meta data %q", b));
    v.build.push_back(b);
  }
  return v;
}

Result<Version> ParseTolerant(std::string_view s) {
  s = strings::TrimSpace(s);
  s = strings::TrimPrefix(s, "v");
  std::vector<std::string> parts = strings::SplitN(s, ".", 3);
  // Leading zeros are dropped ("01" -> "1", "00" -> "0", "0beta" stays readable as "0beta").
  for (std::string& p : parts) {
    if (p.size() <= 1) continue;
    std::string trimmed(strings::TrimLeft(p, "0"));
    // A zero is put back when no digit leads the rest: "00" becomes "0" and "0-rc.1" stays as it
    // was, while "03-rc" becomes "3-rc".
    if (trimmed.empty() || kNumbers.find(trimmed[0]) == std::string_view::npos) trimmed = "0" + trimmed;
    p = std::move(trimmed);
  }
  if (parts.size() < 3) {
    // Padding "1.2-rc" would put the zero inside the pre-release, giving "1.2-rc.0". Only the last
    // part is tested; a mark in an earlier one, as in "1-rc.2", is refused by Parse.
    if (strings::ContainsAny(parts.back(), "+-")) {
      return Fail("Short version cannot contain PreRelease/Build meta data");
    }
    while (parts.size() < 3) parts.emplace_back("0");
  }
  return Parse(strings::Join(parts, "."));
}

void Sort(std::vector<Version>& versions) {
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.Compare(b) < 0; });
}

// --- ranges ------------------------------------------------------------------------------------

namespace {

// The codes kept in Comparison::op. ParseOp never yields kOutside, which ParseRange sets for a
// negated wildcard.
enum Op { kEQ, kNE, kGT, kGE, kLT, kLE, kOutside };

bool ParseOp(std::string_view s, int& op) {
  if (s.empty() || s == "=" || s == "==") {
    op = kEQ;
  } else if (s == "!" || s == "!=") {
    op = kNE;
  } else if (s == ">") {
    op = kGT;
  } else if (s == ">=") {
    op = kGE;
  } else if (s == "<") {
    op = kLT;
  } else if (s == "<=") {
    op = kLE;
  } else {
    return false;
  }
  return true;
}

// Space-separated tokens, where a space right after '>', '<' or '=' does not separate
// ("> 1.2.3" is one comparison); spaces inside a token are dropped.
std::vector<std::string> SplitAndTrim(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  char lastChar = 0;
  for (char c : s) {
    if (c == ' ') {
      // lastChar is the last character that was not a space, so several spaces after an operator
      // are skipped too. The test on cur keeps repeated spaces from making empty tokens.
      if (lastChar != '>' && lastChar != '<' && lastChar != '=' && !cur.empty()) {
        out.push_back(std::move(cur));
        cur.clear();
      }
      continue;
    }
    cur.push_back(c);
    lastChar = c;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

struct OpVersion {
  std::string op;
  std::string version;
};

// Cuts at the first digit: ">=1.2.0" gives ">=" and "1.2.0". Whatever precedes the digit counts as
// operator, so "v1.2.3" yields "v", which ParseOp refuses.
Result<OpVersion> SplitComparatorVersion(std::string_view s) {
  const std::size_t i = s.find_first_of(kNumbers);
  if (i == s.npos) return Fail(Errorf("Could not get version from string: %q", s));
  return OpVersion{std::string(strings::TrimSpace(s.substr(0, i))), std::string(s.substr(i))};
}

}  // namespace

Result<Range> ParseRange(std::string_view s) {
  const std::vector<std::string> parts = SplitAndTrim(s);
  std::vector<std::vector<std::string>> orParts;
  // Index of the first token of the current alternative. For ">=1.2.0 <2.0.0 || 3.x" the separator
  // at 2 closes tokens 0 and 1, last becomes 3, and the tail holds "3.x".
  std::size_t last = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A separator must be a token of its own, so "||" needs a space on both sides.
    if (parts[i] != "||") continue;
    if (i == 0) return Fail("First element in range is '||'");
    if (i == last) return Fail("Empty alternative in range");
    orParts.emplace_back(parts.begin() + static_cast<std::ptrdiff_t>(last),
                         parts.begin() + static_cast<std::ptrdiff_t>(i));
    last = i + 1;
  }
  // This also holds for blank input, where both are 0. No alternative is ever stored empty, which
  // matters because Contains would let an empty one match everything.
  if (last == parts.size()) return Fail("Last element in range is '||'");
  orParts.emplace_back(parts.begin() + static_cast<std::ptrdiff_t>(last), parts.end());

  Range range;
  for (const auto& andParts : orParts) {
    std::vector<Range::Comparison> all;
    for (const std::string& part : andParts) {
      auto split = SplitComparatorVersion(part);
      if (!split) return Fail(split.error());
      int op = kEQ;
      const bool opOk = ParseOp(split->op, op);
      auto couldNot = [&](const Error& inner) {
        return Fail(Errorf("Could not parse Range %q: %s", part, inner.Text()));
      };
      if (!opOk) {
        return couldNot(Errorf("Could not parse comparator %q in %q", split->op, split->op + split->version));
      }

      // A wildcard names the half-open interval [low, high).
      const std::vector<std::string> elems = strings::Split(split->version, ".");
      // The last element must be a lower-case x. "1.x.3" is no wildcard and fails in Parse.
      const bool wildcard = elems.back() == "x" && (elems.size() == 2 || elems.size() == 3);
      if (!wildcard) {
        auto v = Parse(split->version);
        if (!v) {
          return couldNot(Errorf("Could not parse version %q in %q: %s", split->version,
                                 split->op + split->version, v.error().Text()));
        }
        all.push_back({std::move(*v), op, {}});
        continue;
      }
      // "1.2.x" gives low 1.2.0 and high 1.3.0; "1.x" and "1.x.x" give 1.0.0 and 2.0.0.
      const bool minorWildcard = elems.size() == 2 || elems[1] == "x";
      const std::string flat = minorWildcard ? elems[0] + ".0.0" : elems[0] + "." + elems[1] + ".0";
      auto low = Parse(flat);
      if (!low) {
        return couldNot(Errorf("Could not parse version %q in %q: %s", split->version,
                               split->op + split->version, low.error().Text()));
      }
      Version high = *low;
      if (minorWildcard) {
        ++high.major;
      } else {
        ++high.minor;
      }
      // The operator applies to the interval as a whole: ">1.2.x" starts at high and "<=1.2.x"
      // ends just before it. By precedence 1.3.0-rc lies below 1.3.0 and so within 1.2.x, while
      // 1.2.0-rc does not.
      switch (op) {
        case kGT:
          all.push_back({high, kGE, {}});
          break;
        case kGE:
          all.push_back({*low, kGE, {}});
          break;
        case kLT:
          all.push_back({*low, kLT, {}});
          break;
        case kLE:
          all.push_back({high, kLT, {}});
          break;
        case kEQ:
          all.push_back({*low, kGE, {}});
          all.push_back({high, kLT, {}});
          break;
        // Comparisons in one alternative must all hold, so "below or above" cannot be two entries
        // and gets one code with both ends.
        case kNE:
          // Outside the interval: below low, or at or above high.
          all.push_back({*low, kOutside, high});
          break;
      }
    }
    range.alternatives_.push_back(std::move(all));
  }
  return range;
}

// One alternative whose comparisons all hold is enough. A default-made Range has no alternatives
// and contains nothing.
bool Range::Contains(const Version& v) const {
  for (const auto& all : alternatives_) {
    bool ok = true;
    for (const Comparison& c : all) {
      const int cmp = v.Compare(c.v);
      switch (c.op) {
        case kEQ:
          ok = cmp == 0;
          break;
        case kNE:
          ok = cmp != 0;
          break;
        case kGT:
          ok = cmp > 0;
          break;
        case kGE:
          ok = cmp >= 0;
          break;
        case kLT:
          ok = cmp < 0;
          break;
        case kLE:
          ok = cmp <= 0;
          break;
        case kOutside:
          // c.v is the low end. For "!=1.2.x", 1.2.5 fails both tests, while 1.3.0 passes the
          // second.
          ok = cmp < 0 || v.Compare(c.high) >= 0;
          break;
      }
      if (!ok) break;
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace base::semver
