/*
 * Checks base64 and hex conversion in both directions against fixed texts, and the exact messages
 * of the decoders' errors. The base64 tests run one set of inputs through the padded and unpadded
 * codecs and both alphabets. Valid input is dereferenced straight from the result, while bad input
 * is first checked to hold an error, whose text is then compared.
 */
#include "lib/base/encoding.h"

#include <gtest/gtest.h>

namespace base {
namespace encoding_test {

TEST(Base64Test, EncodeVectors) {
  // Lengths 0 to 6 reach each remainder modulo 3 twice or more: "f" ends in two '=', "fo" in one,
  // "foo" in none.
  const std::pair<std::string, std::string> rfc4648[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : rfc4648) {
    EXPECT_EQ(Base64::Std().Encode(plain), encoded);
    EXPECT_EQ(*Base64::Std().Decode(encoded), plain);
    // Without a '=' find returns npos and substr keeps the whole string, so "Zm9v" stays as it is
    // and "Zg==" becomes "Zg".
    const std::string raw = encoded.substr(0, encoded.find('='));
    EXPECT_EQ(Base64::RawStd().Encode(plain), raw);
    EXPECT_EQ(*Base64::RawStd().Decode(raw), plain);
  }
  // The bits 11111011 11111111 regroup as 62, 63 and 60. The first two are the symbols on which
  // the alphabets differ: '+' and '/' against '-' and '_'.
  const std::string bytes = "\xFB\xFF";
  EXPECT_EQ(Base64::Std().Encode(bytes), "+/8=");
  EXPECT_EQ(Base64::URL().Encode(bytes), "-_8=");
  EXPECT_EQ(Base64::RawURL().Encode(bytes), "-_8");
  EXPECT_EQ(*Base64::RawURL().Decode("-_8"), bytes);
  EXPECT_EQ(Base64::Std().Encode(std::string("\x01\x02")), "AQI=");
  // The explicit length 3 keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(Base64::Std().Encode(std::string("\xFF\x00\x00", 3)), "/wAA");
  // Four bytes are 32 bits: six symbols of 6 bits, or two full groups of four once padded.
  EXPECT_EQ(Base64::Std().EncodedLen(4), 8u);
  EXPECT_EQ(Base64::RawStd().EncodedLen(4), 6u);
}

TEST(Base64Test, DecodeErrorsAndLeniency) {
  struct Bad {
    const Base64* enc;
    std::string in;
    std::string message;
  };
  const Bad bad[] = {
      {&Base64::Std(), "Zg", "illegal base64 data at input byte 0"},     // padding missing
      {&Base64::Std(), "Zg=", "illegal base64 data at input byte 3"},    // half the padding
      {&Base64::Std(), "Z===", "illegal base64 data at input byte 1"},
      {&Base64::Std(), "Zm9v!", "illegal base64 data at input byte 4"},
      {&Base64::Std(), "Zg==Zg==", "illegal base64 data at input byte 4"},  // data after padding
      {&Base64::Std(), "-_8=", "illegal base64 data at input byte 0"},   // URL alphabet
      {&Base64::URL(), "+/8=", "illegal base64 data at input byte 0"},
      {&Base64::RawStd(), "Zg==", "illegal base64 data at input byte 2"},
      {&Base64::RawStd(), "Zm9vY", "illegal base64 data at input byte 4"},  // one spare symbol
  };
  for (const Bad& b : bad) {
    auto d = b.enc->Decode(b.in);
    ASSERT_FALSE(d.has_value()) << b.in;
    EXPECT_EQ(d.error().Text(), b.message) << b.in;
  }
  EXPECT_EQ(*Base64::Std().Decode("Zm9v\r\nYmFy\n"), "foobar");  // line breaks are skipped
  EXPECT_EQ(*Base64::Std().Decode("Zh=="), "f");                 // unused bits not checked
  std::string all;
  // The counter is an int because a char could not reach 256. As 256 = 3 * 85 + 1, the last group
  // is a partial one.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (const Base64* enc : {&Base64::Std(), &Base64::URL(), &Base64::RawStd(), &Base64::RawURL()}) {
    EXPECT_EQ(*enc->Decode(enc->Encode(all)), all);
  }
}

TEST(HexTest, EncodeDecode) {
  // The literal is split so that 'A' is not read as a further digit of the \xFF escape.
  EXPECT_EQ(hex::Encode(std::string("\x00\xFF" "A", 3)), "00ff41");
  EXPECT_EQ(hex::EncodeUpper("\xAB"), "AB");
  EXPECT_EQ(*hex::Decode("00FFab"), std::string("\x00\xFF\xAB", 3));
  EXPECT_EQ(*hex::Decode(""), "");
  EXPECT_EQ(hex::Decode("0g").error().Text(), "encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(hex::Decode("abc").error().Text(), "encoding/hex: odd length hex string");
  // The length is odd here too, but the bad byte is the error reported.
  EXPECT_EQ(hex::Decode("abz").error().Text(), "encoding/hex: invalid byte: U+007A 'z'");
  // A control character is named by its code point alone, without the quoted form that 'g' gets
  // above.
  EXPECT_EQ(hex::Decode("\n0").error().Text(), "encoding/hex: invalid byte: U+000A");
}

}  // namespace encoding_test
}  // namespace base
