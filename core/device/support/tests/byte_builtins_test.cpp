// Byte conversions, UUIDs and checksums, through the evaluator.
#include <gtest/gtest.h>

#include <limits>

#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace byte_builtins_test {

using parenth::testing::EvalCase;

// Serves the tests that evaluate source text; CoercedIdTest calls its C++ function directly and
// needs no set-up. The built-ins are registered again before each test of the fixture, so
// registering them twice in one process has to stay harmless.
class ByteBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterByteBuiltins();
  }
};

// Ids may arrive as any kind of value, and nothing here raises an error: what is not a usable
// number becomes 0, so a caller cannot tell such input from a real 0. For integers the low 32 bits
// are kept: 0x1234567890 has ten hex digits and the last eight, 34567890, remain.
TEST(CoercedIdTest, TruncatesNumbersAndKeepsTheLow32Bits) {
  EXPECT_EQ(CoercedId(parenth::IntegerWithValue(0x1234567890).get()), 0x34567890u);
  EXPECT_EQ(CoercedId(parenth::IntegerWithValue(-1).get()), 0xFFFFFFFFu);
  EXPECT_EQ(CoercedId(parenth::FloatWithValue(2.9f).get()), 2u);
  // The fraction is dropped towards zero before the value wraps to 32 bits: -2.9 becomes -2, which
  // is 0xFFFFFFFE. Rounding down would give -3 and 0xFFFFFFFD.
  EXPECT_EQ(CoercedId(parenth::FloatWithValue(-2.9f).get()), 0xFFFFFFFEu);
  // Converting NaN to an integer is undefined in C++, so it needs a case of its own.
  EXPECT_EQ(CoercedId(parenth::FloatWithValue(std::numeric_limits<float>::quiet_NaN()).get()), 0u);
  // Text is not parsed, even when it holds digits.
  EXPECT_EQ(CoercedId(parenth::StringWithValue("5").get()), 0u);
  EXPECT_EQ(CoercedId(nullptr), 0u);
}

// Values too wide for the target are cut, not refused. 70000 is 0x11170, its low 16 bits are
// 0x1170, and the low byte goes first: 0x70 is 112 and 0x11 is 17. Signed and unsigned writers
// give the same bytes for the same bits, so -2 and 65534 both become 254 255.
TEST_F(ByteBuiltinsTest, WritersKeepTheLowBitsLittleEndian) {
  // The "->" and "-to-" spellings give the same bytes, and an error names the "-to-" form even
  // when the other was called: int16->bytes reports signed-int16-to-bytes. With kErrorContains the
  // second text is a part of the error message, not the printed result.
  parenth::testing::RunEvalCases({
      {"(bytearray->list (uint16-to-bytes 70000))", "(112 17)"},
      {"(bytearray->list (uint16->bytes -2))", "(254 255)"},
      {"(bytearray->list (signed-int16-to-bytes -2))", "(254 255)"},
      {"(bytearray->list (int16->bytes 65534))", "(254 255)"},
      {"(bytearray->list (uint32-to-uint8-bytes 300))", "(44)"},
      {"(bytearray->list (uint32->uint8-bytes 300))", "(44)"},
      {"(bytearray->list (uint32-to-uint16-bytes 305419896))", "(120 86)"},
      {"(bytearray->list (uint32->bytes 1.9))", "(1 0 0 0)"},
      {"(bytearray->list (uint32-to-bytes 4294967297))", "(1 0 0 0)"},
      {"(bytearray->list (signed-int32-to-bytes -1))", "(255 255 255 255)"},
      {"(bytearray->list (int32->bytes -2147483648))", "(0 0 0 128)"},
      // A float far out of range saturates rather than wrapping through an undefined cast.
      {"(bytearray->list (uint32-to-bytes 1000000000000000000000000.0))", "(255 255 255 255)"},
      {"(bytearray->list (uint32-to-bytes -1000000000000000000000000.0))", "(0 0 0 0)"},
      {"(uint32-to-bytes \"1\")", "uint32-to-bytes requires a number as its first argument", EvalCase::kErrorContains},
      {"(uint32->uint16-bytes 'a)", "uint32-to-uint16-bytes requires a number as its first argument", EvalCase::kErrorContains},
      {"(int16->bytes nil)", "signed-int16-to-bytes requires a number as its first argument", EvalCase::kErrorContains},
  });
}

// Reading is strict where writing is lenient: a wrong length is an error and is neither padded nor
// cut. The low byte comes first, so (1 2) is 1 + 2 * 256 = 513. The bytes 254 255 are 65534
// unsigned, and 65534 - 65536 = -2 when read as signed.
TEST_F(ByteBuiltinsTest, ReadersNeedExactSizesAndNameTheOperation) {
  // The type is checked apart from the size: "abcd" has four characters, yet it is refused for not
  // being a bytearray. The 32-bit cases include both ends of the signed range, where the top bit
  // of the last byte decides the sign.
  parenth::testing::RunEvalCases({
      {"(bytes->signed-int16 (list->bytearray '(254 255)))", "-2"},
      {"(uint16-from-bytes (list->bytearray '(254 255)))", "65534"},
      {"(bytes->uint16 (list->bytearray '(1 2)))", "513"},
      {"(uint32-from-bytes (list->bytearray '(255 255 255 255)))", "4294967295"},
      {"(bytes->uint32 (list->bytearray '(1 0 0 0)))", "1"},
      {"(bytes->int32 (list->bytearray '(255 255 255 255)))", "-1"},
      {"(bytes->int32 (list->bytearray '(0 0 0 128)))", "-2147483648"},
      {"(bytes->int32 (list->bytearray '(255 255 255 127)))", "2147483647"},
      {"(uint32-from-bytes (list->bytearray '(1 2 3)))", "uint32-from-bytes requires a bytearray of size 4", EvalCase::kErrorContains},
      {"(uint32-from-bytes \"abcd\")", "uint32-from-bytes requires a bytearray as its first argument", EvalCase::kErrorContains},
      {"(bytes->int32 (list->bytearray '(1 2)))", "int32-from-bytes requires a bytearray of size 4", EvalCase::kErrorContains},
      {"(bytes->int32 5)", "int32-from-bytes requires a bytearray as its first argument", EvalCase::kErrorContains},
      {"(bytes->signed-int16 (list->bytearray '(1)))", "signed-int16-from-bytes requires a bytearray of size 2", EvalCase::kErrorContains},
      {"(bytes->uint16 (list->bytearray '(1 2 3)))", "uint16-from-bytes requires a bytearray of size 2", EvalCase::kErrorContains},
  });
}

// Hex text is a sign and a magnitude in lower case without padding, not two's complement, so -16
// gives "-10". The lowest 64-bit integer is accepted as text although its magnitude, 2^63, does
// not fit a signed 64-bit integer; plain negation would overflow there. The same digits without
// the minus are refused.
TEST_F(ByteBuiltinsTest, TextAndHexadecimal) {
  // A symbol is read by its text, so 'x255 fails in the parser and not in the type check. Parsing
  // must use up the whole text: an empty string, a second sign or a trailing space is an error. A
  // float gets a different message, since it is refused before any parsing.
  parenth::testing::RunEvalCases({
      {"(bytearray->list (string->bytearray \"\"))", "()"},
      {"(bytearray->list (string->bytearray \"AZ\"))", "(65 90)"},
      {"(string->bytearray 'AZ)", "string->bytearray requires a string as its first argument", EvalCase::kErrorContains},
      {"(decimal-to-hex-string 255)", "\"ff\""},
      {"(decimal-to-hex-string 0)", "\"0\""},
      {"(decimal-to-hex-string \"-16\")", "\"-10\""},
      {"(decimal-to-hex-string \"+16\")", "\"10\""},
      {"(decimal-to-hex-string 'x255)", "string argument to decimal-to-hex-string must be parseable as an integer, got x255",
       EvalCase::kErrorContains},
      {"(decimal-to-hex-string -9223372036854775807)", "\"-7fffffffffffffff\""},
      {"(decimal-to-hex-string \"-9223372036854775808\")", "\"-8000000000000000\""},
      {"(decimal-to-hex-string \"9223372036854775808\")", "must be parseable as an integer, got 9223372036854775808",
       EvalCase::kErrorContains},
      {"(decimal-to-hex-string \"\")", "must be parseable as an integer, got ", EvalCase::kErrorContains},
      {"(decimal-to-hex-string \"+-1\")", "must be parseable as an integer", EvalCase::kErrorContains},
      {"(decimal-to-hex-string \"12 \")", "must be parseable as an integer", EvalCase::kErrorContains},
      {"(decimal-to-hex-string 1.5)", "argument to decimal-to-hex-string must be an integer or a string containing an integer",
       EvalCase::kErrorContains},
  });
}

// The two checksums differ already on empty input: stm32-crc answers 0xFFFFFFFF and nordic-crc 0.
// "abc" shows that stm32-crc also takes a length that is not a multiple of four.
TEST_F(ByteBuiltinsTest, Checksums) {
  // The evaluator prints decimal numbers, so the hex constants go through std::to_string before
  // the comparison.
  parenth::testing::RunEvalCases({
      {"(stm32-crc (string->bytearray \"\"))", "4294967295"},
      {"(stm32-crc (string->bytearray \"abcd\"))", std::to_string(0xA62F1C36u)},
      {"(stm32-crc (string->bytearray \"abc\"))", std::to_string(0xE1208697u)},
      {"(nordic-crc (string->bytearray \"123456789\"))", std::to_string(0xCBF43926u)},
      {"(nordic-crc (string->bytearray \"\"))", "0"},
      {"(stm32-crc \"abcd\")", "stm32-crc expects a bytearray, got String", EvalCase::kErrorContains},
      {"(nordic-crc '(1 2))", "nordic-crc expects a bytearray, got List", EvalCase::kErrorContains},
  });
}

// Upper case, braces and the urn:uuid: prefix without hyphens are accepted on input, while output
// has one form. The first byte is 107, or 0x6B, so bytes follow the order of the text; a layout
// with a little-endian first field would start with 0x10.
TEST_F(ByteBuiltinsTest, UuidsRoundTripInCanonicalText) {
  parenth::testing::RunEvalCases({
      {"(uuid-bytes->string (uuid-string->bytes \"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"))", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\""},
      {"(uuid-bytes->string (uuid-string->bytes \"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}\"))", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\""},
      {"(uuid-bytes->string (uuid-string->bytes \"urn:uuid:6ba7b8109dad11d180b400c04fd430c8\"))", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\""},
      {"(car (bytearray->list (uuid-string->bytes \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\")))", "107"},
      {"(uuid-string->bytes 5)", "uuid-string->bytes expects a string, got Integer", EvalCase::kErrorContains},
      {"(uuid-bytes->string \"x\")", "uuid-bytes->string expects a bytearray, got String", EvalCase::kErrorContains},
      {"(length (bytearray->list (gen-uuid-bytes)))", "16"},
  });
  // These two check that evaluation fails and leave the error text open. The first gives 3 bytes
  // in place of 16, the second a text that is one hex digit short.
  EXPECT_FALSE(parenth::testing::EvalString("(uuid-bytes->string (list->bytearray '(1 2 3)))").has_value());
  EXPECT_FALSE(parenth::testing::EvalString("(uuid-string->bytes \"6ba7b810-9dad-11d1-80b4-00c04fd430c\")").has_value());
  auto a = parenth::testing::EvalString("(gen-uuid-string)");
  auto b = parenth::testing::EvalString("(gen-uuid-string)");
  ASSERT_TRUE(a && b);
  // Printed with quotes: 36 characters of canonical text, version 4.
  ASSERT_EQ(a->size(), 38u) << *a;
  // Index 0 is the opening quote, so the text starts at 1. The version digit follows 8 digits, a
  // hyphen, 4 digits and a hyphen, which is offset 14 in the text and 15 here.
  EXPECT_EQ((*a)[15], '4') << *a;
  // The search starts behind the opening quote, and the first character outside the lower-case hex
  // alphabet must be the closing quote at 1 + 36 = 37.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef-", 1), 37u) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace byte_builtins_test
}  // namespace core::device::support
