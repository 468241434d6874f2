// UTF-8 decoding and encoding with the replacement rules the system's texts rely on.
//
// Decoding is rune by rune: an invalid or truncated sequence, an overlong form or an encoded
// surrogate half yields U+FFFD and consumes exactly one byte, so a decoder always makes progress
// and every byte of a broken text is accounted for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr unsigned kRuneSelf = 0x80;  // bytes below this are one-byte runes
inline constexpr std::size_t kUTFMax = 4;

struct Decoded {
  char32_t rune;
  std::size_t size;  // bytes consumed: 0 only for empty input
};

// The first rune of `s`: (U+FFFD, 1) for an invalid sequence, (U+FFFD, 0) for empty input.
Decoded DecodeRune(std::string_view s);
// The last rune of `s`, with the same conventions.
Decoded DecodeLastRune(std::string_view s);

// True for a Unicode scalar value (not a surrogate half, not above U+10FFFF).
bool ValidRune(char32_t r);
// Bytes needed to encode `r`, or 0 when it is not a valid rune.
std::size_t RuneLen(char32_t r);
// Appends the encoding of `r`; an invalid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// True when `s` is entirely well-formed UTF-8.
bool Valid(std::string_view s);
// Number of runes, counting each invalid byte as one.
std::size_t RuneCount(std::string_view s);
// True when `b` may begin an encoding (is not a continuation byte).
inline bool RuneStart(unsigned char b) { return (b & 0xC0) != 0x80; }
// The longest prefix of `s` of at most `maxBytes` bytes that does not split a well-formed
// encoding (an invalid byte counts as a rune of its own, so broken text may be cut anywhere).
std::string_view CutAtRuneBoundary(std::string_view s, std::size_t maxBytes);

// Every invalid byte replaced by U+FFFD, one replacement per byte (what decoding rune by rune
// and re-encoding gives).
std::string ReplaceInvalid(std::string_view s);
// Each run of consecutive invalid bytes replaced by `replacement` (once per run).
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

// Decoded runes of `s`, invalid bytes as U+FFFD.
std::u32string Runes(std::string_view s);
// UTF-8 text of `runes`; invalid runes become U+FFFD.
std::string FromRunes(std::u32string_view runes);

}  // namespace base::utf8
