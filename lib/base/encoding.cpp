// Base64 and hexadecimal codecs.
#include "lib/base/encoding.h"

#include <cstdio>
#include <cstring>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace base {

namespace {
// Turns bytes into base64 or hexadecimal text and back. A Base64 object holds its 64 symbols
// together with the inverse table built from them, so encoding and decoding are table lookups; the
// four shared instances differ only in alphabet and padding. Encoding takes three bytes to four
// symbols, and decoding reverses this one group, or quantum, at a time until the text ends. The
// hex functions hold no state: the encoders share one loop, while the decoder relies on DigitValue
// to check and convert each character. Decoders return the first error in place of partial output.
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';

Error CorruptInput(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}
}  // namespace

Base64::Base64(const char* alphabet, bool padded) : padded_(padded) {
  std::memcpy(alphabet_, alphabet, 64);
  // Filling with -1 marks all 256 byte values as outside the alphabet; the loop then overwrites
  // the 64 that are symbols. Decode relies on the sign to tell the two apart.
  std::memset(decode_, -1, sizeof decode_);
  for (int i = 0; i < 64; ++i) decode_[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
}

const Base64& Base64::Std() {
  static const Base64 e(kStdAlphabet, true);
  return e;
}
const Base64& Base64::URL() {
  static const Base64 e(kURLAlphabet, true);
  return e;
}
const Base64& Base64::RawStd() {
  static const Base64 e(kStdAlphabet, false);
  return e;
}
const Base64& Base64::RawURL() {
  static const Base64 e(kURLAlphabet, false);
  return e;
}

// For n = 4, padding rounds up to whole groups, 6 / 3 * 4 = 8 symbols, while raw output needs only
// (32 + 5) / 6 = 6.
std::size_t Base64::EncodedLen(std::size_t n) const {
  return padded_ ? (n + 2) / 3 * 4 : (n * 8 + 5) / 6;
}

std::string Base64::Encode(std::span<const std::uint8_t> data) const {
  std::string out;
  out.reserve(EncodedLen(data.size()));
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into the 6-bit values 19, 22, 5 and 46 and comes out as
    // "TWFu".
    const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out.push_back(alphabet_[v >> 18 & 0x3F]);
    out.push_back(alphabet_[v >> 12 & 0x3F]);
    out.push_back(alphabet_[v >> 6 & 0x3F]);
    out.push_back(alphabet_[v & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  // The one or two leftover bytes go in at the top with zero bits below. A lone 0x4D gives 19 and
  // 16, so "TQ", then "==" when padded.
  std::uint32_t v = data[i] << 16;
  if (rest == 2) v |= data[i + 1] << 8;
  out.push_back(alphabet_[v >> 18 & 0x3F]);
  out.push_back(alphabet_[v >> 12 & 0x3F]);
  if (rest == 2) {
    out.push_back(alphabet_[v >> 6 & 0x3F]);
    if (padded_) out.push_back(kPad);
  } else if (padded_) {
    out.append(2, kPad);
  }
  return out;
}

std::string Base64::Encode(std::string_view data) const {
  return Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<std::string> Base64::Decode(std::string_view text) const {
  // Line breaks are skipped anywhere, as MIME-wrapped input has them; anything else outside
  // the alphabet is an error. Unused low bits of the last symbol are not checked.
  auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::size_t si = 0;
  while (si < text.size()) {
    std::uint8_t dbuf[4] = {0, 0, 0, 0};
    std::size_t dlen = 4;
    bool trailingGarbage = false;
    std::size_t garbageAt = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == text.size()) {
        if (j == 0) return out;
        // A single leftover symbol carries 6 bits, too few for a byte. Raw text may stop after two
        // or three symbols; padded text may not.
        if (j == 1 || padded_) return Fail(CorruptInput(si - j));
        dlen = j;
        break;
      }
      const char in = text[si++];
      const std::int8_t d = decode_[static_cast<unsigned char>(in)];
      if (d >= 0) {
        dbuf[j] = static_cast<std::uint8_t>(d);
        continue;
      }
      if (isNewline(in)) {
        // j is unsigned, so at 0 this wraps and the loop's ++j brings it back to 0: a line break
        // fills no slot in the quantum.
        --j;
        continue;
      }
      if (!padded_ || in != kPad) return Fail(CorruptInput(si - 1));
      // Padding: the quantum ends here.
      if (j < 2) return Fail(CorruptInput(si - 1));
      if (j == 2) {
        // "==" is expected; the first '=' is consumed.
        while (si < text.size() && isNewline(text[si])) ++si;
        if (si == text.size()) return Fail(CorruptInput(text.size()));
        if (text[si] != kPad) return Fail(CorruptInput(si - 1));
        ++si;
      }
      while (si < text.size() && isNewline(text[si])) ++si;
      // Only line breaks may follow the padding. "TQ==TQ==" fails with offset 4, so padded texts
      // cannot be concatenated.
      if (si < text.size()) {
        trailingGarbage = true;
        garbageAt = si;
      }
      dlen = j;
      break;
    }
    // Slots without a symbol stay zero, and dlen then limits the output to dlen - 1 bytes. "TQ"
    // gives 0x4D0000 and yields just 0x4D.
    const std::uint32_t val = std::uint32_t{dbuf[0]} << 18 | std::uint32_t{dbuf[1]} << 12 |
                              std::uint32_t{dbuf[2]} << 6 | dbuf[3];
    if (dlen >= 2) out.push_back(static_cast<char>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<char>(val >> 8));
    if (dlen == 4) out.push_back(static_cast<char>(val));
    if (trailingGarbage) return Fail(CorruptInput(garbageAt));
  }
  return out;
}

namespace hex {

namespace {
std::string EncodeWith(const unsigned char* p, std::size_t n, const char* digits) {
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0xF];
  }
  return out;
}

Error InvalidByte(char c) {
  // The byte is shown as the code point of the same value, with its glyph when printable.
  const auto b = static_cast<unsigned char>(c);
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", b);
  std::string text = std::string("encoding/hex: invalid byte: ") + buf;
  if (unicode::IsPrint(b)) text += " '" + utf8::EncodeRune(b) + "'";
  return Error(std::move(text));
}
}  // namespace

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Encode(std::string_view data) {
  return EncodeWith(reinterpret_cast<const unsigned char*>(data.data()), data.size(), "0123456789abcdef");
}
std::string Encode(std::span<const std::uint8_t> data) {
  return EncodeWith(data.data(), data.size(), "0123456789abcdef");
}
std::string EncodeUpper(std::string_view data) {
  return EncodeWith(reinterpret_cast<const unsigned char*>(data.data()), data.size(), "0123456789ABCDEF");
}

Result<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  // Comparing i + 1, not size() - 1, keeps empty text from wrapping around. "4b" gives 4 << 4 | 11
  // = 75.
  for (; i + 1 < text.size(); i += 2) {
    const int hi = DigitValue(text[i]);
    if (hi < 0) return Fail(InvalidByte(text[i]));
    const int lo = DigitValue(text[i + 1]);
    if (lo < 0) return Fail(InvalidByte(text[i + 1]));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  if (i < text.size()) {
    // An odd trailing digit: a bad character is reported before the length.
    if (DigitValue(text[i]) < 0) return Fail(InvalidByte(text[i]));
    return Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace hex
}  // namespace base
