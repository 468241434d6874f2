// Base64 (standard and URL-safe alphabets, padded and raw) and hexadecimal text encodings.
//
// Decoders refuse malformed input with an error naming the offending byte offset. The base64
// decoder skips CR and LF anywhere (wrapped input) and does not insist that the unused low bits
// of the last symbol are zero, as the texts exchanged with other programs may rely on both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

// Binary data travels as std::string (bytes); these overloads also take raw byte spans.
class Base64 {
 public:
  // Alphabet "A-Za-z0-9+/", padded with '='.
  static const Base64& Std();
  // Alphabet "A-Za-z0-9-_", padded with '='.
  static const Base64& URL();
  // The same alphabets without padding.
  static const Base64& RawStd();
  static const Base64& RawURL();

  std::string Encode(std::string_view data) const;
  std::string Encode(std::span<const std::uint8_t> data) const;
  // "illegal base64 data at input byte N" for a bad character, misplaced padding, trailing
  // data after padding or a length that cannot come from the encoder.
  Result<std::string> Decode(std::string_view text) const;
  std::size_t EncodedLen(std::size_t n) const;

 private:
  Base64(const char* alphabet, bool padded);
  char alphabet_[64];
  std::int8_t decode_[256];
  bool padded_;
};

namespace hex {
// Lower-case hexadecimal digits, two per byte.
std::string Encode(std::string_view data);
std::string Encode(std::span<const std::uint8_t> data);
std::string EncodeUpper(std::string_view data);
// Either case accepted. Errors: "encoding/hex: invalid byte: U+0067 'g'" and
// "encoding/hex: odd length hex string".
Result<std::string> Decode(std::string_view text);
// The value of one hexadecimal digit of either case, or -1 for any other byte.
int DigitValue(char c);
}  // namespace hex

}  // namespace base
