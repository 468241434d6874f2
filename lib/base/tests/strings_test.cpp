/*
 * Pins the exact results of the string helpers, the rune classes, Expand and Excerpt against
 * literal expectations. The text is UTF-8, and invalid bytes turn up in many tests: case mapping
 * decodes runes and writes them again, so it turns such a byte into U+FFFD, while trimming and
 * splitting cut pieces out of the input and keep the original bytes. Splitting on an empty
 * separator and Excerpt step by whole runes, so no character is broken.
 */
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

#include <gtest/gtest.h>

namespace base::strings {
namespace lib_base_strings_test {

using Parts = std::vector<std::string>;

TEST(StringsTest, SimpleCaseMapping) {
  EXPECT_EQ(ToUpper("hello, w\u00F6rld"), "HELLO, W\u00D6RLD");
  EXPECT_EQ(ToUpper("stra\u00DFe"), "STRA\u00DFE");  // no one-to-one upper case for sharp s
  EXPECT_EQ(ToLower("\u0130"), "i");                 // dotted capital I
  EXPECT_EQ(ToLower("I"), "i");
  EXPECT_EQ(ToLower("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C3");  // no final-sigma rule
  EXPECT_EQ(ToUpper("\u03C2"), "\u03A3");
  EXPECT_EQ(ToUpper("\u01C6"), "\u01C4");  // dz digraph
  EXPECT_EQ(ToTitle("\u01C6"), "\u01C5");
  EXPECT_EQ(ToLower("\u212A"), "k");       // Kelvin sign
  // The mapping decodes each rune and writes it again, so the stray byte comes out as U+FFFD. The
  // literal is in two pieces because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(ToUpper("a\xFF" "b"), "A\uFFFD" "B");
  EXPECT_EQ(unicode::ToUpper(U'\u017F'), U'S');  // long s
}

TEST(StringsTest, EqualFoldUsesSimpleFolding) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Go", "GO", true},
      {"\u03C3", "\u03C2", true},        // sigma and final sigma
      {"\u03A3", "\u03C2", true},
      {"k", "\u212A", true},             // Kelvin sign
      {"\u00DF", "\u1E9E", true},        // sharp s and its capital
      {"\u00DF", "SS", false},           // full folding is not used
      {"i", "\u0130", false},
      {"\u00E9t\u00E9", "\u00C9T\u00C9", true},
      {"a", "ab", false},
      {"", "", true},
      {"\xFF", "\xFE", true},            // both decode as U+FFFD
  };
  // Folding has no direction, so each pair is tried both ways round.
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(StringsTest, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(TrimSpace("\u0085 \t a b \u3000\n"), "a b");
  EXPECT_EQ(TrimSpace("\u00A0x\u2029"), "x");
  EXPECT_EQ(TrimSpace("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_EQ(TrimSpace(" \r\n\v\f"), "");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");
}

TEST(StringsTest, TrimWithCutsets) {
  // The second argument is a set of runes, not a prefix: xxhixyx loses xx in front and xyx behind.
  // With an empty set nothing is trimmed.
  EXPECT_EQ(Trim("xxhixyx", "xy"), "hi");
  EXPECT_EQ(Trim("  hi  ", ""), "  hi  ");
  EXPECT_EQ(TrimLeft("\u00A1\u00A1hola!!", "\u00A1!"), "hola!!");
  EXPECT_EQ(TrimRight("\u00A1\u00A1hola!!", "\u00A1!"), "\u00A1\u00A1hola");
  EXPECT_EQ(Trim("abab", "ab"), "");
  EXPECT_EQ(TrimPrefix("prefix-body", "prefix-"), "body");
  EXPECT_EQ(TrimPrefix("body", "prefix-"), "body");
  EXPECT_EQ(TrimSuffix("file.json", ".json"), "file");
  EXPECT_EQ(TrimRight("a\xC3\xA9\xC3\xA9", "\u00E9"), "a");
}

TEST(StringsTest, FieldsSplitsOnUnicodeSpace) {
  // A run of spaces counts as one gap and spaces at the ends give no field, so the empty parts
  // that Split would return do not appear.
  EXPECT_EQ(Fields(" a\tb\u00A0c\u2003 d\n"), (Parts{"a", "b", "c", "d"}));
  EXPECT_EQ(Fields("   "), Parts{});
  EXPECT_EQ(Fields(""), Parts{});
  EXPECT_EQ(Fields("a\xFF" "b c"), (Parts{"a\xFF" "b", "c"}));  // original bytes kept
  EXPECT_EQ(FieldsFunc("a1b22c", [](char32_t r) { return unicode::IsDigit(r); }), (Parts{"a", "b", "c"}));
}

TEST(StringsTest, SplitAndJoin) {
  EXPECT_EQ(Split("a,b,,c", ","), (Parts{"a", "b", "", "c"}));
  EXPECT_EQ(Split(",a,", ","), (Parts{"", "a", ""}));
  EXPECT_EQ(Split("a--b", "--"), (Parts{"a", "b"}));
  // Empty input is one empty part when there is a separator to look for, but no parts when the
  // separator is empty too, since that splits into runes and there are none.
  EXPECT_EQ(Split("", ","), Parts{""});
  EXPECT_EQ(Split("", ""), Parts{});
  EXPECT_EQ(Split("a\xC3\xA9\xFF", ""), (Parts{"a", "\xC3\xA9", "\xFF"}));
  // The count caps the parts and the last one keeps the rest uncut: 2 gives a and b,c. Zero gives
  // no parts, and a negative count sets no cap.
  EXPECT_EQ(SplitN("a,b,c", ",", 2), (Parts{"a", "b,c"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 0), Parts{});
  EXPECT_EQ(SplitN("a,b,c", ",", -1), (Parts{"a", "b", "c"}));
  EXPECT_EQ(SplitN("abc", "", 2), (Parts{"a", "bc"}));
  EXPECT_EQ(SplitAfter("a,b", ","), (Parts{"a,", "b"}));
  EXPECT_EQ(Join(Parts{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join(Parts{}, ","), "");
  EXPECT_EQ(Join(Parts{""}, ","), "");
}

TEST(StringsTest, SearchHelpers) {
  EXPECT_TRUE(HasPrefix("hello", "he"));
  EXPECT_FALSE(HasPrefix("he", "hello"));
  EXPECT_TRUE(HasSuffix("hello", ""));
  EXPECT_TRUE(Contains("seafood", "foo"));
  EXPECT_TRUE(Contains("", ""));
  EXPECT_EQ(Index("chicken", "ken"), 4);
  EXPECT_EQ(Index("chicken", "dmr"), kNotFound);
  EXPECT_EQ(LastIndex("go gopher", "go"), 3);
  EXPECT_EQ(IndexRune("ch\u00E9ri", U'\u00E9'), 2);
  // Looking for U+FFFD also finds a byte that does not decode.
  EXPECT_EQ(IndexRune("a\xFF", utf8::kRuneError), 1);
  EXPECT_EQ(IndexAny("golang", "xyzn"), 4);
  EXPECT_TRUE(ContainsAny("failure", "ui"));
  EXPECT_FALSE(ContainsAny("foo", ""));
  EXPECT_EQ(Count("cheese", "e"), 3u);
  // An empty text matches before each of the four runes and once at the end, so five times.
  EXPECT_EQ(Count("five", ""), 5u);
  const CutResult cut = Cut("key=value=x", "=");
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.before, "key");
  EXPECT_EQ(cut.after, "value=x");
  EXPECT_FALSE(Cut("novalue", "=").found);
  EXPECT_EQ(Cut("novalue", "=").before, "novalue");
}

TEST(StringsTest, ReplaceRepeatMap) {
  EXPECT_EQ(Replace("oink oink oink", "k", "ky", 2), "oinky oinky oink");
  EXPECT_EQ(Replace("oink oink oink", "oink", "moo", -1), "moo moo moo");
  EXPECT_EQ(Replace("aaa", "a", "b", 0), "aaa");
  // An empty pattern matches in front of each rune and at the end, so three runes give four
  // dashes. A limit of 2, as in the next case, stops before the end is reached.
  EXPECT_EQ(ReplaceAll("abc", "", "-"), "-a-b-c-");
  EXPECT_EQ(Replace("a\xC3\xA9", "", "-", 2), "-a-\xC3\xA9");
  EXPECT_EQ(ReplaceAll("", "", "x"), "x");
  EXPECT_EQ(Repeat("ab", 3), "ababab");
  EXPECT_EQ(Repeat("ab", 0), "");
  EXPECT_EQ(Repeat("ab", -1), "");
  // A negative result from the function drops the rune, so banana loses its three a's.
  EXPECT_EQ(Map([](char32_t r) -> std::int32_t { return r == U'a' ? -1 : static_cast<std::int32_t>(r); },
                "banana"),
            "bnn");
}

TEST(StringsTest, RuneClasses) {
  using namespace base::unicode;
  EXPECT_TRUE(IsLetter(U'\u00E9'));
  EXPECT_TRUE(IsLetter(U'\u4E2D'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'\u0663'));    // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'\u2167'));   // Roman numeral eight is a number, not a digit
  EXPECT_TRUE(IsNumber(U'\u2167'));
  EXPECT_TRUE(IsSpace(U'\u0085'));
  EXPECT_TRUE(IsSpace(U'\u3000'));
  EXPECT_FALSE(IsSpace(U'\u200B'));
  EXPECT_TRUE(IsUpper(U'\u03A3'));
  EXPECT_FALSE(IsUpper(U'\u01C5'));   // title case is neither upper nor lower
  EXPECT_FALSE(IsLower(U'\u01C5'));
  EXPECT_TRUE(IsLower(U'\u00DF'));
  EXPECT_TRUE(IsPunct(U'\u00BF'));
  EXPECT_FALSE(IsPunct(U'+'));        // a math symbol
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_FALSE(IsPrint(U'\u00A0'));
  EXPECT_FALSE(IsPrint(U'\n'));
  // 0x110000 is one past the last code point, and values outside Unicode must answer false too.
  EXPECT_FALSE(IsLetter(0x110000));
}

TEST(Expand, ReplacesBothFormsOnceAndKeepsLoneDollars) {
  // SELF expands to its own reference, which shows that inserted values are not scanned again. An
  // unknown name gives empty text.
  auto lookup = [](std::string_view name) -> std::string {
    if (name == "HOME") return "/home/u";
    if (name == "SELF") return "$SELF";
    return {};
  };
  // In "cost $5 $" the 5 is looked up as a name, is unknown and vanishes, leaving two spaces; the
  // last $ has no name and stays, as does an unclosed ${HOME.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"$HOME/db", "/home/u/db"},      {"${HOME}x", "/home/ux"},     {"a$UNSET/b", "a/b"},
      {"${UNSET}", ""},                {"$SELF", "$SELF"},           {"cost $5 $", "cost  $"},
      {"100$ ", "100$ "},              {"${HOME", "${HOME"},         {"file:$HOME/a.db?x=1", "file:/home/u/a.db?x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.in, lookup), c.out) << c.in;
}

TEST(Excerpt, QuotesAtMostTheLimitInRunesAndNotesTheFullLength) {
  const std::string a256(256, 'a');
  const std::string e256 = Repeat("\u00e9", 256);  // 512 bytes, 256 runes
  // The limit counts runes and the note counts bytes: five two-byte runes under a limit of 3 keep
  // three and report 10 bytes, while 256 runes in 512 bytes are not cut at a limit of 256.
  struct Case {
    std::string name, in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"empty", "", 256, ""},
      {"short", "E2EGAME", 256, "E2EGAME"},
      {"exactly the limit", a256, 256, a256},
      {"one over", a256 + "b", 256, a256 + "... (257 bytes)"},
      {"a mebibyte", std::string(1 << 20, 'x'), 4, "xxxx... (1048576 bytes)"},
      {"more bytes than the limit but few runes", e256, 256, e256},
      {"never splits a rune", Repeat("\u00e9", 5), 3, "\u00e9\u00e9\u00e9... (10 bytes)"},
      {"four-byte runes", Repeat("\U0001F600", 3), 2, "\U0001F600\U0001F600... (12 bytes)"},
      {"an invalid byte is one rune", "\xff\xfe\xfd\xfc", 2, "\xff\xfe... (4 bytes)"},
      {"a zero limit", "abc", 0, "... (3 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.in, c.limit), c.out) << c.name;
  // The default is the log lines' limit.
  EXPECT_EQ(Excerpt(std::string(300, 'z')), std::string(kExcerptRunes, 'z') + "... (300 bytes)");
}

}  // namespace lib_base_strings_test
}  // namespace base::strings
