// Text helpers: case mapping and character classes through ICU, the rest on UTF-8 bytes.
#include "lib/base/strings.h"

#include <unicode/uchar.h>

#include <cctype>
#include <cstdlib>

#include "lib/base/utf8.h"

namespace base::unicode {

namespace {
UChar32 U(char32_t r) { return static_cast<UChar32>(r); }
bool InRange(char32_t r) { return r <= utf8::kMaxRune; }
}  // namespace

char32_t ToUpper(char32_t r) { return InRange(r) ? static_cast<char32_t>(u_toupper(U(r))) : r; }
char32_t ToLower(char32_t r) { return InRange(r) ? static_cast<char32_t>(u_tolower(U(r))) : r; }
char32_t ToTitle(char32_t r) { return InRange(r) ? static_cast<char32_t>(u_totitle(U(r))) : r; }
char32_t SimpleFold(char32_t r) {
  return InRange(r) ? static_cast<char32_t>(u_foldCase(U(r), U_FOLD_CASE_DEFAULT)) : r;
}

bool IsLetter(char32_t r) { return InRange(r) && u_isalpha(U(r)); }
bool IsDigit(char32_t r) { return InRange(r) && u_isdigit(U(r)); }
bool IsNumber(char32_t r) { return InRange(r) && (U_GET_GC_MASK(U(r)) & U_GC_N_MASK) != 0; }
bool IsSpace(char32_t r) { return InRange(r) && u_isUWhiteSpace(U(r)); }
bool IsUpper(char32_t r) { return InRange(r) && u_charType(U(r)) == U_UPPERCASE_LETTER; }
bool IsLower(char32_t r) { return InRange(r) && u_charType(U(r)) == U_LOWERCASE_LETTER; }
bool IsPunct(char32_t r) { return InRange(r) && u_ispunct(U(r)); }
bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  if (!InRange(r)) return false;
  const auto mask = U_GET_GC_MASK(U(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace base::unicode

namespace base::strings {

namespace {

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    utf8::AppendRune(out, f(d.rune));
    i += d.size;
  }
  return out;
}

// Whether rune `r` is in `cutset`; an invalid byte of the cut set stands for U+FFFD.
bool InCutset(std::string_view cutset, char32_t r) { return ContainsRune(cutset, r); }

}  // namespace

std::string ToUpper(std::string_view s) { return MapRunes(s, unicode::ToUpper); }
std::string ToLower(std::string_view s) { return MapRunes(s, unicode::ToLower); }
std::string ToTitle(std::string_view s) { return MapRunes(s, unicode::ToTitle); }

bool EqualFold(std::string_view a, std::string_view b) {
  // Two ASCII texts (header names, keys: nearly every call) fold as ASCII letters do, which is
  // what the Unicode folding gives for them.
  bool ascii = true;
  for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (char c : b) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      char x = a[k], y = b[k];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const utf8::Decoded ra = utf8::DecodeRune(a.substr(i));
    const utf8::Decoded rb = utf8::DecodeRune(b.substr(j));
    i += ra.size;
    j += rb.size;
    if (ra.rune == rb.rune) continue;
    if (unicode::SimpleFold(ra.rune) != unicode::SimpleFold(rb.rune)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimLeftFunc(std::string_view s, const std::function<bool(char32_t)>& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (!f(d.rune)) break;
    i += d.size;
  }
  return s.substr(i);
}

std::string_view TrimRightFunc(std::string_view s, const std::function<bool(char32_t)>& f) {
  std::size_t end = s.size();
  while (end > 0) {
    const utf8::Decoded d = utf8::DecodeLastRune(s.substr(0, end));
    if (!f(d.rune)) break;
    end -= d.size;
  }
  return s.substr(0, end);
}

std::string_view TrimFunc(std::string_view s, const std::function<bool(char32_t)>& f) {
  return TrimRightFunc(TrimLeftFunc(s, f), f);
}

std::string_view TrimSpace(std::string_view s) { return TrimFunc(s, unicode::IsSpace); }

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  if (s.empty() || cutset.empty()) return s;
  return TrimLeftFunc(s, [cutset](char32_t r) { return InCutset(cutset, r); });
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  if (s.empty() || cutset.empty()) return s;
  return TrimRightFunc(s, [cutset](char32_t r) { return InCutset(cutset, r); });
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  return HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  return HasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::vector<std::string> FieldsFunc(std::string_view s,
                                    const std::function<bool(char32_t)>& isSep) {
  std::vector<std::string> out;
  std::ptrdiff_t start = -1;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (isSep(d.rune)) {
      if (start >= 0) {
        out.emplace_back(s.substr(start, i - start));
        start = -1;
      }
    } else if (start < 0) {
      start = static_cast<std::ptrdiff_t>(i);
    }
    i += d.size;
  }
  if (start >= 0) out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> Fields(std::string_view s) { return FieldsFunc(s, unicode::IsSpace); }

namespace {

// Cuts `s` into at most `n` pieces (n < 0: no limit), keeping `keep` bytes of each separator.
std::vector<std::string> GenSplit(std::string_view s, std::string_view sep, std::size_t keep,
                                  int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // One piece per UTF-8 sequence, the last piece holding the rest.
    while (!s.empty()) {
      if (n > 0 && out.size() + 1 == static_cast<std::size_t>(n)) break;
      const std::size_t size = utf8::DecodeRune(s).size;
      out.emplace_back(s.substr(0, size));
      s.remove_prefix(size);
    }
    if (!s.empty()) out.emplace_back(s);
    return out;
  }
  while (n < 0 || out.size() + 1 < static_cast<std::size_t>(n)) {
    const std::size_t pos = s.find(sep);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(0, pos + keep));
    s.remove_prefix(pos + sep.size());
  }
  out.emplace_back(s);
  return out;
}

}  // namespace

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  return GenSplit(s, sep, 0, -1);
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  return GenSplit(s, sep, 0, n);
}

std::vector<std::string> SplitAfter(std::string_view s, std::string_view sep) {
  return GenSplit(s, sep, sep.size(), -1);
}

namespace {
template <class V>
std::string JoinImpl(const V& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}
}  // namespace

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  return JoinImpl(parts, sep);
}
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep) {
  return JoinImpl(parts, sep);
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != s.npos; }
bool ContainsRune(std::string_view s, char32_t r) { return IndexRune(s, r) >= 0; }
bool ContainsAny(std::string_view s, std::string_view chars) { return IndexAny(s, chars) >= 0; }

std::ptrdiff_t Index(std::string_view s, std::string_view sub) {
  const std::size_t pos = s.find(sub);
  return pos == s.npos ? kNotFound : static_cast<std::ptrdiff_t>(pos);
}

std::ptrdiff_t LastIndex(std::string_view s, std::string_view sub) {
  const std::size_t pos = s.rfind(sub);
  return pos == s.npos ? kNotFound : static_cast<std::ptrdiff_t>(pos);
}

std::ptrdiff_t IndexFunc(std::string_view s, const std::function<bool(char32_t)>& f) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (f(d.rune)) return static_cast<std::ptrdiff_t>(i);
    i += d.size;
  }
  return kNotFound;
}

std::ptrdiff_t IndexRune(std::string_view s, char32_t r) {
  // U+FFFD also matches an invalid byte, which decodes to it.
  return IndexFunc(s, [r](char32_t c) { return c == r; });
}

std::ptrdiff_t IndexAny(std::string_view s, std::string_view chars) {
  if (chars.empty()) return kNotFound;
  return IndexFunc(s, [chars](char32_t c) { return ContainsRune(chars, c); });
}

std::size_t Count(std::string_view s, std::string_view sub) {
  if (sub.empty()) return utf8::RuneCount(s) + 1;
  std::size_t n = 0;
  for (std::size_t pos = s.find(sub); pos != s.npos; pos = s.find(sub, pos + sub.size())) ++n;
  return n;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  const std::size_t pos = s.find(sep);
  if (pos == s.npos) return {s, {}, false};
  return {s.substr(0, pos), s.substr(pos + sep.size()), true};
}

std::string Replace(std::string_view s, std::string_view old, std::string_view replacement,
                    int n) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  int done = 0;
  if (old.empty()) {
    // Insert at the start and after every UTF-8 sequence.
    std::size_t i = 0;
    while (n < 0 || done < n) {
      out.append(s.substr(start, i - start));
      out.append(replacement);
      start = i;
      ++done;
      if (i >= s.size()) break;
      i += utf8::DecodeRune(s.substr(i)).size;
    }
    out.append(s.substr(start));
    return out;
  }
  while (n < 0 || done < n) {
    const std::size_t pos = s.find(old, start);
    if (pos == s.npos) break;
    out.append(s.substr(start, pos - start));
    out.append(replacement);
    start = pos + old.size();
    ++done;
  }
  out.append(s.substr(start));
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view replacement) {
  return Replace(s, old, replacement, -1);
}

std::string Repeat(std::string_view s, std::ptrdiff_t count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(s.size() * static_cast<std::size_t>(count));
  for (std::ptrdiff_t i = 0; i < count; ++i) out.append(s);
  return out;
}

std::string Map(const std::function<std::int32_t(char32_t)>& mapping, std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    const std::int32_t r = mapping(d.rune);
    if (r >= 0) utf8::AppendRune(out, static_cast<char32_t>(r));
    i += d.size;
  }
  return out;
}

namespace {
bool EnvNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
}  // namespace

std::string Excerpt(std::string_view s, std::size_t limit) {
  // Fewer bytes than the limit means fewer runes too: the common short name costs one compare.
  if (s.size() <= limit) return std::string(s);
  std::size_t end = 0;
  for (std::size_t runes = 0; runes < limit && end < s.size(); ++runes) end += utf8::DecodeRune(s.substr(end)).size;
  if (end == s.size()) return std::string(s);
  std::string out(s.substr(0, end));
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes)";
  return out;
}

std::string Expand(std::string_view s, const std::function<std::string(std::string_view)>& lookup) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    if (s[i + 1] == '{') {
      std::size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += s.substr(i);
        break;
      }
      out += lookup(s.substr(i + 2, close - i - 2));
      i = close;
      continue;
    }
    std::size_t end = i + 1;
    while (end < s.size() && EnvNameChar(s[end])) ++end;
    if (end == i + 1) {
      out += s[i];
      continue;
    }
    out += lookup(s.substr(i + 1, end - i - 1));
    i = end - 1;
  }
  return out;
}

std::string ExpandEnv(std::string_view s) {
  return Expand(s, [](std::string_view name) -> std::string {
    if (name.empty()) return {};
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? v : "";
  });
}

}  // namespace base::strings
