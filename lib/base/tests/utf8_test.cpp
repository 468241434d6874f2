/*
 * Checks the UTF-8 helpers through literal byte strings, mostly as tables of input and expected
 * result. Decoding from either end must report an invalid sequence as kRuneError with size 1, so a
 * caller that advances by the size makes progress on any non-empty input. The same byte-by-byte
 * rule then decides what counting, repairing and cutting return for broken text. Encoding is
 * checked in the other direction, with runes that have no valid encoding.
 */
#include "lib/base/utf8.h"

#include <gtest/gtest.h>

namespace base::utf8 {
namespace utf8_test {

TEST(Utf8Test, DecodeRuneConsumesOneBytePerInvalidSequence) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
  };
  // Size tells the three kRuneError results apart: 0 for empty input, 1 for a bad byte, 3 for a
  // correctly encoded U+FFFD.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xEF\xBF\xBD", kRuneError, 3},      // a real U+FFFD is three bytes
      {"\x80", kRuneError, 1},              // lone continuation byte
      {"\xBF\x80", kRuneError, 1},
      {"\xC0\xAF", kRuneError, 1},          // overlong '/'
      {"\xC1\xBF", kRuneError, 1},
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", kRuneError, 1},  // overlong four-byte form
      {"\xED\xA0\x80", kRuneError, 1},      // high surrogate half
      {"\xED\xBF\xBF", kRuneError, 1},      // low surrogate half
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\xF0\x9F\x98", kRuneError, 1},
      {"\xC2\x41", kRuneError, 1},          // bad continuation
      {"\xFF", kRuneError, 1},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeRune(c.in);
    // PrintToString escapes the bytes, as many inputs are not printable text.
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, DecodeLastRune) {
  EXPECT_EQ(DecodeLastRune("a\xC3\xA9").rune, U'\u00E9');
  EXPECT_EQ(DecodeLastRune("a\xC3\xA9").size, 2u);
  EXPECT_EQ(DecodeLastRune("\xC3\xA9\x80").size, 1u);  // stray continuation at the end
  EXPECT_EQ(DecodeLastRune("\xC3\xA9\x80").rune, kRuneError);
  EXPECT_EQ(DecodeLastRune("ab\xE2\x82").size, 1u);    // truncated at the end
  EXPECT_EQ(DecodeLastRune("\xF0\x9F\x98\x80").size, 4u);
  EXPECT_EQ(DecodeLastRune("").size, 0u);
}

TEST(Utf8Test, EncodeReplacesInvalidRunes) {
  EXPECT_EQ(EncodeRune(U'A'), "A");
  EXPECT_EQ(EncodeRune(0x7FF), "\xDF\xBF");
  EXPECT_EQ(EncodeRune(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(EncodeRune(0x10FFFF), "\xF4\x8F\xBF\xBF");
  // A surrogate and a value above U+10FFFF both encode as the three bytes of U+FFFD, while RuneLen
  // reports 0 for such a rune.
  EXPECT_EQ(EncodeRune(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeRune(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(RuneLen(0xD800), 0u);
  EXPECT_EQ(RuneLen(0x10000), 4u);
}

TEST(Utf8Test, ValidCountAndRepair) {
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and b
  // is one.
  const std::string broken = "a\xF0\x9F\x98" "b\xFF";  // truncated emoji, then a bad byte
  EXPECT_FALSE(Valid(broken));
  EXPECT_TRUE(Valid("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_TRUE(Valid(""));
  EXPECT_EQ(RuneCount(broken), 6u);
  EXPECT_EQ(RuneCount("h\xC3\xA9llo"), 5u);
  // ReplaceInvalid writes one U+FFFD per bad byte, so the truncated emoji gives three; ToValidUTF8
  // below writes one replacement for the whole run.
  EXPECT_EQ(ReplaceInvalid(broken), "a\uFFFD\uFFFD\uFFFD" "b\uFFFD");
  EXPECT_EQ(ToValidUTF8(broken, "?"), "a?b?");
  EXPECT_EQ(ToValidUTF8(broken), "a\uFFFD" "b\uFFFD");
  EXPECT_EQ(Runes("a\xFF\xC3\xA9"), (std::u32string{U'a', kRuneError, U'\u00E9'}));
  EXPECT_EQ(FromRunes(U"a\u00E9"), "a\xC3\xA9");
}

TEST(Utf8Test, CutAtRuneBoundaryNeverSplitsAnEncoding) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"ab" + emoji, 5, "ab"},      // the emoji does not fit whole
      {"ab" + emoji, 6, "ab" + emoji},
      {"h\xC3\xA9", 2, "h"},
      {"a\xF0\x9F\x98" "b", 3, "a\xF0\x9F"},  // broken bytes count one by one
  };
  for (const auto& c : cases) EXPECT_EQ(CutAtRuneBoundary(c.text, c.max), c.cut) << c.text << " " << c.max;
}

}  // namespace utf8_test
}  // namespace base::utf8
