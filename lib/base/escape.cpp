// URL and HTML escaping.
#include "lib/base/escape.h"

#include <algorithm>
#include <array>

#include "lib/base/encoding.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace base::url {

namespace {

// Escapes and unescapes text for URLs and HTML. On the URL side, Mode selects the rules: one
// Escape and one Unescape serve both query components and path segments, and ParseQuery and Encode
// build on the query variant to convert between a query string and a map of value lists. On the
// HTML side, UnescapeString copies plain text and hands each '&' to UnescapeEntity, which appends
// the decoded character and reports how many bytes it used. Malformed URL escapes are errors,
// whereas an HTML reference that is not recognised stays as text.
enum class Mode { kQueryComponent, kPathSegment };

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // A path segment may hold the sub-delimiters but not what separates segments.
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    // Space, '%', control bytes and all bytes from 0x80 up land here, so UTF-8 is escaped byte by
    // byte: U+00E9 becomes "%C3%A9".
    default:
      return true;
  }
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      // A literal '+' is escaped as "%2B" in this mode, so the two stay distinct when read back.
      // In a path segment a space becomes "%20" and '+' is left alone.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // The length test comes first so that both digits exist before they are read: "%4" stops at
      // 2 >= 2, while "%41" passes and gives 4 << 4 | 1 = 65, 'A'.
      if (i + 2 >= s.size() || hex::DigitValue(s[i + 1]) < 0 || hex::DigitValue(s[i + 2]) < 0) {
        return Fail(Errorf("invalid URL escape %q", s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(hex::DigitValue(s[i + 1]) << 4 | hex::DigitValue(s[i + 2])));
      i += 3;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

// A bad pair is dropped and parsing goes on, so the result holds the good pairs even when an error
// is noted. firstError may be null, and a value it already holds is kept.
Values ParseQuery(std::string_view query, std::optional<Error>* firstError) {
  Values values;
  auto note = [firstError](Error e) {
    if (firstError != nullptr && !firstError->has_value()) *firstError = std::move(e);
  };
  while (!query.empty()) {
    const strings::CutResult piece = strings::Cut(query, "&");
    std::string_view pair = piece.before;
    query = piece.found ? piece.after : std::string_view();
    if (pair.empty()) continue;
    // Checked before unescaping, so "%3B" is accepted as data while a bare ';' rejects the pair.
    if (strings::Contains(pair, ";")) {
      note(Error("invalid semicolon separator in query"));
      continue;
    }
    const strings::CutResult kv = strings::Cut(pair, "=");
    auto key = QueryUnescape(kv.before);
    if (!key) {
      note(key.error());
      continue;
    }
    auto value = QueryUnescape(kv.after);
    if (!value) {
      note(value.error());
      continue;
    }
    values[*key].push_back(std::move(*value));
  }
  return values;
}

std::string Encode(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map iterates in byte order of the keys
    const std::string k = QueryEscape(key);
    for (const std::string& v : list) {
      // Each pair adds at least '=', so out is empty only before the first one, even if key and
      // value are both empty.
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

// A missing key and a first value that is empty both give an empty string; callers that must tell
// them apart have to look in the map.
std::string Get(const Values& values, std::string_view key) {
  const auto it = values.find(std::string(key));
  if (it == values.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace base::url

namespace base::html {

std::string EscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

struct Entity {
  std::string_view name;
  char32_t rune;
  bool legacy;  // also recognised without the closing ';'
};

// Sorted by name for binary search.
constexpr std::array<Entity, 38> kEntities = {{
    {"AMP", U'&', true},      {"COPY", U'\u00A9', true}, {"GT", U'>', true},
    {"LT", U'<', true},       {"QUOT", U'"', true},      {"REG", U'\u00AE', true},
    {"amp", U'&', true},      {"apos", U'\'', false},    {"bull", U'\u2022', false},
    {"cent", U'\u00A2', true}, {"copy", U'\u00A9', true}, {"deg", U'\u00B0', true},
    {"divide", U'\u00F7', true}, {"euro", U'\u20AC', false}, {"gt", U'>', true},
    {"hellip", U'\u2026', false}, {"iexcl", U'\u00A1', true}, {"iquest", U'\u00BF', true},
    {"laquo", U'\u00AB', true}, {"ldquo", U'\u201C', false}, {"lsquo", U'\u2018', false},
    {"lt", U'<', true},       {"mdash", U'\u2014', false}, {"middot", U'\u00B7', true},
    {"nbsp", U'\u00A0', true}, {"ndash", U'\u2013', false}, {"para", U'\u00B6', true},
    {"pound", U'\u00A3', true}, {"quot", U'"', true},     {"raquo", U'\u00BB', true},
    {"rdquo", U'\u201D', false}, {"reg", U'\u00AE', true}, {"rsquo", U'\u2019', false},
    {"sect", U'\u00A7', true}, {"shy", U'\u00AD', true},  {"times", U'\u00D7', true},
    {"trade", U'\u2122', false}, {"yen", U'\u00A5', true},
}};

// FindEntity's binary search could miss names that are out of order, so a misplaced entry stops
// the build. The order is by byte, with upper case before lower.
static_assert(std::is_sorted(kEntities.begin(), kEntities.end(),
                             [](const Entity& a, const Entity& b) { return a.name < b.name; }));

// The length of "divide", "iquest" and "middot". A longer legacy name in the table needs a larger
// value here, or the prefix search would not reach it.
constexpr std::size_t kLongestLegacyName = 6;

const Entity* FindEntity(std::string_view name) {
  const auto it = std::lower_bound(kEntities.begin(), kEntities.end(), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == kEntities.end() || it->name != name) return nullptr;
  return &*it;
}

// Code points 0x80-0x9F in numeric references mean their Windows-1252 characters, as browsers do.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes the reference at the start of `s` (which begins with '&') into `out` and returns the
// bytes consumed; an unrecognised reference is copied unchanged.
std::size_t UnescapeEntity(std::string_view s, std::string& out) {
  std::size_t i = 1;
  if (s.size() > 1 && s[1] == '#') {
    if (s.size() <= 3) {  // need at least "&#" and one more character
      out.push_back('&');
      return 1;
    }
    i = 2;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    // x never exceeds 0x110000 between digits, so x * 16 + 15 fits in 32 bits however long the
    // number is.
    std::uint32_t x = 0;
    while (i < s.size()) {
      const char c = s[i++];
      const int digit = hex ? base::hex::DigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (digit >= 0) {
        // Saturate: anything past U+10FFFF is replaced below anyway.
        x = std::min<std::uint32_t>(x * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
        continue;
      }
      // Puts back a character that ended the digits, as it belongs to the text after the
      // reference; a ';' is consumed.
      if (c != ';') --i;
      break;
    }
    if (i <= 3) {  // no digits
      out.push_back('&');
      return 1;
    }
    char32_t r = x;
    // "&#128;" is 0x80, takes entry 0 and becomes U+20AC.
    if (x >= 0x80 && x <= 0x9F) {
      r = kWindows1252[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      r = utf8::kRuneError;
    }
    utf8::AppendRune(out, r);
    return i;
  }

  while (i < s.size() && IsAlnum(s[i])) ++i;
  const std::string_view name = s.substr(1, i - 1);
  const bool semicolon = i < s.size() && s[i] == ';';
  if (!name.empty()) {
    if (const Entity* e = FindEntity(name); e != nullptr && (semicolon || e->legacy)) {
      utf8::AppendRune(out, e->rune);
      return i + (semicolon ? 1 : 0);
    }
    // The longest legacy entity that prefixes the name ("&ampx" is "&x").
    for (std::size_t j = std::min(name.size() - (semicolon ? 0 : 1), kLongestLegacyName); j > 1; --j) {
      if (const Entity* e = FindEntity(name.substr(0, j)); e != nullptr && e->legacy) {
        utf8::AppendRune(out, e->rune);
        return j + 1;
      }
    }
  }
  out.append(s.substr(0, i + (semicolon ? 1 : 0)));
  return i + (semicolon ? 1 : 0);
}

}  // namespace

std::string UnescapeString(std::string_view s) {
  std::size_t amp = s.find('&');
  if (amp == s.npos) return std::string(s);
  std::string out(s.substr(0, amp));
  // amp is at an '&' at the top of each pass, and UnescapeEntity uses at least one byte, so the
  // loop advances. Decoded text is not scanned again: "&amp;lt;" gives "&lt;".
  while (amp < s.size()) {
    const std::size_t used = UnescapeEntity(s.substr(amp), out);
    amp += used;
    const std::size_t next = s.find('&', amp);
    const std::size_t stop = next == s.npos ? s.size() : next;
    out.append(s.substr(amp, stop - amp));
    amp = stop;
  }
  return out;
}

}  // namespace base::html
