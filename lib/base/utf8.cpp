// UTF-8 decoding and encoding: one byte consumed per invalid sequence.
#include "lib/base/utf8.h"

namespace base::utf8 {

namespace {

// Accepted range of the second byte for each lead byte; the rest continue in 0x80..0xBF.
// These bounds exclude overlong forms (E0 80.., F0 80..), surrogates (ED A0..) and values
// above U+10FFFF (F4 90..).
struct LeadInfo {
  // Length of the whole encoding in bytes, or 0 for a byte that cannot lead one.
  std::size_t size;
  unsigned char lo;
  unsigned char hi;
};

// C0 and C1 could only begin overlong two-byte forms and F5 upwards would exceed U+10FFFF, so they
// fall through to size 0, as do continuation bytes. ASCII gets 0 too; DecodeRune handles it before
// calling.
LeadInfo Lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool Continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < kRuneSelf) return {b0, 1};
  const LeadInfo info = Lead(b0);
  // The length test comes before any further byte is read, which keeps the indexes 1 to 3 below in
  // range.
  if (info.size == 0 || s.size() < info.size) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < info.lo || b1 > info.hi) return {kRuneError, 1};
  if (info.size == 2) return {static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F)), 2};
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (!Continuation(b2)) return {kRuneError, 1};
  if (info.size == 3) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3};
  }
  const auto b3 = static_cast<unsigned char>(s[3]);
  if (!Continuation(b3)) return {kRuneError, 1};
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 |
                                (b3 & 0x3F)),
          4};
}

Decoded DecodeLastRune(std::string_view s) {
  const std::size_t end = s.size();
  if (end == 0) return {kRuneError, 0};
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < kRuneSelf) return {last, 1};
  // Back up to the lead byte, but never further than one encoding's length.
  const std::size_t lim = end >= kUTFMax ? end - kUTFMax : 0;
  std::size_t start = end - 1;
  while (start > lim && !RuneStart(static_cast<unsigned char>(s[start]))) --start;
  const Decoded d = DecodeRune(s.substr(start));
  // The rune found must end exactly at the end of s. For C3 A9 80 the search backs up to C3, whose
  // rune covers only two of the three bytes, so the stray 80 is reported as a single invalid byte.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Gives 0 for an invalid rune, whereas AppendRune writes three bytes for it, so the two differ
// there.
std::size_t RuneLen(char32_t r) {
  if (!ValidRune(r)) return 0;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  // U+FFFD is itself valid and takes the three-byte branch.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < kRuneSelf) {
      ++i;
      continue;
    }
    const Decoded d = DecodeRune(s.substr(i));
    // The size tells an error from a genuine U+FFFD in the text, which decodes to the same rune
    // but with size 3.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  // The remainder is never empty here, so DecodeRune consumes at least one byte and the loop ends.
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeRune(s.substr(i)).size;
  return n;
}

// Walks forward from the start, so the cost grows with maxBytes. For the bytes 61 C3 A9 and a
// limit of 2, the second rune would end at 3, so only 61 is kept. The result is a view into s and
// lives no longer than its data.
std::string_view CutAtRuneBoundary(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    const std::size_t next = end + DecodeRune(s.substr(end)).size;
    if (next > maxBytes) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  // Only a first estimate: each invalid byte grows to three bytes.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

// With "?" as replacement, 61 FF FE 62 becomes "a?b", where ReplaceInvalid would write two
// replacements. A genuine U+FFFD is copied as it stands and ends a run.
std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      if (!inInvalidRun) out.append(replacement);
      inInvalidRun = true;
    } else {
      out.append(s.substr(i, d.size));
      inInvalidRun = false;
    }
    i += d.size;
  }
  return out;
}

// Invalid bytes lose their value here, so passing the result to FromRunes gives what
// ReplaceInvalid gives, not the original broken text.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  // Each rune consumes at least one byte, so this is enough for any input.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeRune(s.substr(i));
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  // A lower bound, exact when all runes are ASCII; others take two to four bytes and may make the
  // string grow.
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

}  // namespace base::utf8
