// Go-style formatting: exact texts for each verb family, the marks for wrong arguments, the
// extension point for our own types, and the causes Errorf keeps.
#include "lib/base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {
namespace format_test {

// The result is worked out while the table is built, so a row holds finished text and the table
// can mix calls with different argument types.
struct Case {
  const char* call;
  std::string got;
  std::string want;
};

// CASE("want", "format", args...): the call text is kept for the failure message.
#define CASE(want, ...) Case{#__VA_ARGS__, Sprintf(__VA_ARGS__), want}

// EXPECT_EQ does not stop at a mismatch, so one run reports all failing rows of a table.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << "Sprintf(" << c.call << ")";
}

// The sign counts towards the width, so -42 in five columns is "-0042", and '-' switches zero
// padding off. Precision sets the least number of digits: 7 under %8.3d is "007" after five
// blanks, and zero with precision 0 has no digits at all. A '*' takes the width from the
// arguments, where -5 means left-aligned in five columns. Negative numbers in hex keep a minus
// sign, so -255 is "-ff" and not a bit pattern.
TEST(FormatTest, Integers) {
  ExpectCases({
      CASE("12345", "%d", 12345),
      CASE("-0042", "%05d", -42),
      CASE("  -42", "%5d", -42),
      CASE("42   |", "%-5d|", 42),
      CASE("42   |", "%-05d|", 42),
      CASE("+0042", "%+05d", 42),
      CASE("+42| 42", "%+d|% d", 42, 42),
      CASE("ff FF 0xff 0XFF -ff", "%x %X %#x %#X %x", 255, 255, 255, 255, -255),
      CASE("DEADBEEF 0A 00ff", "%08X %02X %04x", std::uint32_t{0xDEADBEEF}, 10, 255),
      CASE("10 010 0 101 0b101 0o10", "%o %#o %#o %b %#b %O", 8, 8, 0, 5, 5, 8),
      CASE("007|     007|", "%.3d|%8.3d|", 7, 7),
      CASE("|     |", "%.0d|%5.0d|", 0, 0),
      CASE("-1 255 -128 65535", "%v %v %v %v", std::int8_t{-1}, std::uint8_t{255}, std::int8_t{-128},
           std::uint16_t{65535}),
      CASE("18446744073709551615 -9223372036854775808", "%d %d", std::numeric_limits<std::uint64_t>::max(),
           std::numeric_limits<std::int64_t>::min()),
      CASE("0xa 10", "%#v %#v", std::uint8_t{10}, 10),
      CASE("A 'A' U+1F600 U+0041 'A'", "%c %q %U %#U", 65, 65, 0x1F600, 0x41),
      CASE("   42", "%*d", 5, 42),
      CASE("42   |42   |", "%-*d|%*d|", 5, 42, -5, 42),
  });
}

// %v gives the fewest digits that read back as the same number. It turns to an exponent from 1e+06
// up and from 1e-05 down, so 100000 and 0.0001 are written out. Infinity and NaN are padded with
// blanks even under the 0 flag, as in " -Inf".
TEST(FormatTest, FloatsShortestForm) {
  // Held in variables because the text of each argument is copied into the failure message, where
  // the full expressions would be hard to read.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ExpectCases({
      CASE("3.14 1e+06 1e+21 1e+20 1e+08", "%v %v %v %v %v", 3.14, 1e6, 1e21, 1e20, 100000000.0),
      CASE("123456 100000 1e-05 1e-07 0.0001", "%v %v %v %v %v", 123456.0, 100000.0, 1e-5, 1e-7, 0.0001),
      CASE("0.30000000000000004 1.23456789e+08 5e-324", "%v %v %v", 0.1 + 0.2, 123456789.0, 5e-324),
      CASE("-0 -0.000000 0", "%v %f %v", -0.0, -0.0, 0.0),
      CASE("NaN +Inf -Inf", "%v %v %v", nan, inf, -inf),
      CASE(" +Inf|+NaN| -Inf|NaN", "%5.2f|%+f|%05f|%+v", inf, nan, -inf, nan),
      // float is a 32-bit float: its own shortest form, not the double's.
      CASE("0.1 1.6777216e+07 3.4e+38 1e-45", "%v %v %v %v", 0.1f, 16777216.0f, 3.4e38f, 1e-45f),
      CASE("0.100000 0.1000000015", "%f %.10f", 0.1f, 0.1f),
      CASE("float32 float64", "%T %T", 1.0f, 1.0),
  });
}

// Rounding works on the stored binary value, and an exact half goes to the even digit: 2.5 gives
// 2, 3.5 gives 4 and 0.125 gives 0.12. Under %g the precision counts significant digits and
// decides the form, so 100 stays plain with three digits but is 1e+02 with two. '#' keeps trailing
// zeros and the point. In hex 3 is 1.5 times 2, hence 0x1.8p+01.
TEST(FormatTest, FloatsWithPrecisionAndFlags) {
  ExpectCases({
      CASE(" 3.14|-003.142|003.14|+2.50", "%5.2f|%08.3f|%06.2f|%+.2f", 3.14159, -3.14159, 3.14159, 2.5),
      CASE("2 4 0.12", "%.0f %.0f %.2f", 2.5, 3.5, 0.125),  // exact value, ties to even
      CASE("3.14 1.23e+03 1e+06 100 1e+02", "%.3g %.3g %.3g %.3g %.2g", 3.14159, 1234.5678, 1e6, 100.0, 100.0),
      CASE("0.000123 1e-06 1E-07", "%.3g %g %G", 0.0001234, 0.000001, 1e-7),
      CASE("1.234568e+03 1.234568E+03 1000000.000000", "%e %E %f", 1234.5678, 1234.5678, 1e6),
      CASE("1.00000 1.00 1 1.", "%#g %#.3g %#v %#.0f", 1.0, 1.0, 1.0, 1.0),
      CASE(" 1.000 +0.000e+00", "% .3f %+.3e", 1.0, 0.0),
      CASE("0.10000000000000000555", "%.20f", 0.1),
      CASE("0x1p+00 0x1.8p+01 4503599627370496p-52", "%x %x %b", 1.0, 3.0, 1.0),
  });
}

// %q writes a Go string literal. Bytes that are no valid UTF-8 are escaped one by one, including
// an encoded surrogate such as ED A0 80. '+' restricts the output to ASCII, and '#' prefers
// backquotes unless the text contains one. In hex a blank flag separates the bytes, and together
// with '#' each byte gets its own 0x. A char prints as a character under %v but as 97 under %d,
// and its type is shown as int32.
TEST(FormatTest, StringsAndQuoting) {
  ExpectCases({
      CASE("hi|   hi|hi   |he", "%s|%5s|%-5s|%.2s", "hi", "hi", "hi", std::string("hello")),
      CASE("日|   日本", "%.1s|%5s", "日本", std::string_view("日本")),  // widths count runes
      CASE(R"("a\n\"b\"\\")", "%q", "a\n\"b\"\\"),
      CASE(R"("\x00\x01\a\t\x7f")", "%q", std::string("\0\x01\a\t\x7f", 5)),
      CASE(R"("\xff" "\xed\xa0\x80" "a\xc3")", "%q %q %q", "\xff", "\xed\xa0\x80", "a\xc3"),  // invalid UTF-8
      CASE(R"("日本" "\u65e5\u672c" "😀" "\U0001f600")", "%q %+q %q %+q", "日本", "日本", "😀", "😀"),
      CASE(R"("\u00a0" "\u2028")", "%q %q", "\u00a0", "\u2028"),  // not printable
      CASE("`ab` \"a`b\" `a\tb`", "%#q %#q %#q", "ab", "a`b", "a\tb"),
      CASE(R"("hi")", "%#v", "hi"),
      CASE("68656c6c6f 68656C6C6F 68 69 0x6869 0x68 0x69", "%x %X % x %#x %# x", "hello", "hello", "hi", "hi", "hi"),
      CASE("     6869|", "%9x|", "hi"),
      CASE("true false  true", "%t %v %5t", true, false, true),
      CASE("a 97 a 'a' 61 int32 日", "%v %d %c %q %x %T %c", 'a', 'a', 'a', 'a', 'a', 'a', U'日'),
  });
}

// A list of uint8_t is treated as bytes: %x gives one run of digits and %s the text, but %v and %d
// show numbers in brackets. A width applies to each element, as in "[  104   105]".
TEST(FormatTest, ByteSlices) {
  const std::vector<std::uint8_t> bytes{1, 0xab};
  const std::vector<std::uint8_t> hi{'h', 'i'};
  // A plain array, passed both directly and through a span, must print like the vector.
  const std::uint8_t raw[] = {0xde, 0xad};
  ExpectCases({
      CASE("01ab 01 ab 01AB 0x01ab", "%x % x %X %#x", bytes, bytes, bytes, bytes),
      CASE("[1 171] [1 171] []byte{0x1, 0xab} []uint8", "%v %d %#v %T", bytes, bytes, bytes, bytes),
      CASE(R"(hi "hi" [  104   105])", "%s %q %5v", hi, hi, hi),
      CASE("dead dead", "%x %x", std::span<const std::uint8_t>(raw), raw),
  });
}

// The verb and its flags go to each element, so a wrong verb leaves its mark inside the brackets.
// An optional prints like a Go pointer to a simple value: empty is <nil>, filled is the value
// itself, and the type is *int in both cases.
TEST(FormatTest, ContainersAndMaps) {
  const std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  // This map has no order of its own, so the formatter must sort the keys. It compares them as
  // numbers, -1, 2, 10, where sorting as text would put "10" before "2".
  const std::unordered_map<int, std::string> u{{10, "x"}, {2, "y"}, {-1, "z"}};
  const std::map<std::string, std::map<std::string, int>> nested{{"y", {}}, {"x", {{"b", 2}, {"a", 1}}}};
  const std::vector<std::vector<int>> vv{{1, 2}, {3}};
  ExpectCases({
      CASE("[1 2 3] [a ff] [001 002] []", "%v %x %03d %v", std::vector<int>{1, 2, 3}, std::vector<int>{10, 255},
           std::vector<int>{1, 2}, std::vector<int>{}),
      CASE(R"(["a" "b"] []string{"a"} []int{1, 2} [[1 2] [3]])", "%q %#v %#v %v", std::vector<std::string>{"a", "b"},
           std::vector<std::string>{"a"}, std::vector<int>{1, 2}, vv),
      CASE("[%!d(string=a)] [true false]", "%d %v", std::vector<std::string>{"a"}, std::vector<bool>{true, false}),
      CASE("map[a:1 b:2] map[-1:z 2:y 10:x]", "%v %v", m, u),
      CASE(R"(map[string]int{"a":1, "b":2} map[string]int)", "%#v %T", m, m),
      CASE("[]uint16{0x1234, 0xa}", "%#v", std::vector<std::uint16_t>{0x1234, 10}),
      CASE("map[x:map[a:1 b:2] y:map[]]", "%v", nested),
      CASE("map[false:0 true:1]", "%v", std::map<bool, int>{{true, 1}, {false, 0}}),
      CASE("<nil> 5 *int (*int)(nil) %!d(<nil>)", "%v %v %T %#v %d", std::optional<int>{}, std::optional<int>{5},
           std::optional<int>{}, std::optional<int>{}, std::optional<int>{}),
  });
}

// %T gives Go names by width and sign, so int and int64_t stay distinct and the three string forms
// share one name. A width pads the name like any text: "int" in ten columns has seven blanks
// before it.
TEST(FormatTest, TypeNames) {
  const std::map<std::string, std::vector<double>> m;
  ExpectCases({
      CASE("int int64 uint8 uint16 uint32 uint64 int8 int16", "%T %T %T %T %T %T %T %T", 1, std::int64_t{1},
           std::uint8_t{1}, std::uint16_t{1}, std::uint32_t{1}, std::uint64_t{1}, std::int8_t{1}, std::int16_t{1}),
      CASE("string string string bool <nil>", "%T %T %T %T %T", std::string(), "lit", std::string_view(), true, nullptr),
      CASE("[]string map[string][]float64 *errors.errorString", "%T %T %T", std::vector<std::string>{}, m,
           Error::New("x")),
      CASE("       int|int   |", "%10T|%-6T|", 1, 2),
  });
}

// JSON numbers are reported as float64 even when stored as integers, such as 5 and 3 here. Object
// keys come out sorted and null is <nil>, inside containers as well.
TEST(FormatTest, GenericJsonValuesPrintLikeGoDecodedValues) {
  const auto j = nlohmann::json::parse(R"({"b":[1,"x",null,true],"a":1.5,"c":{},"d":1e21})");
  ExpectCases({
      CASE("map[a:1.5 b:[1 x <nil> true] c:map[] d:1e+21]", "%v", j),
      CASE("float64 string bool <nil> map[string]interface {} []interface {}", "%T %T %T %T %T %T",
           nlohmann::json(5), nlohmann::json("x"), nlohmann::json(true), nlohmann::json(), j, j["b"]),
      CASE("expected bool, got float64", "expected bool, got %T", nlohmann::json(3)),
      CASE(R"("x")", "%q", nlohmann::json("x")),
  });
}

// All chrono units print in one form, built from the length and not from the unit: 90min is
// "1h30m0s". %d shows the count of nanoseconds instead, so one second is 1000000000.
TEST(FormatTest, Durations) {
  using namespace std::chrono_literals;
  ExpectCases({
      CASE("1h30m0s 1.5s 2ms 0s 1µs 5ns -2s", "%v %v %v %v %v %v %v", 90min, 1500ms, 2ms, 0s, 1us, 5ns, -2s),
      CASE("1000000000 time.Duration 1.8s", "%d %T %v", std::chrono::seconds(1), 1s,
           std::chrono::duration<double>(1.8)),
  });
}

// A mistake in the format does not throw or stop the output. It leaves a mark with the verb and,
// where there is an argument, its type and value, and formatting goes on. In the BADWIDTH row "x"
// is used up as the width, so 42 still goes to %d, and 2 and 3.14159 go to %.*f. After an explicit
// index the next verb continues from there: "%[1]d %d" prints 1 and 2.
TEST(FormatTest, WrongMissingAndExtraArguments) {
  ExpectCases({
      CASE("%!d(string=hi)", "%d", "hi"),
      CASE("%!d(MISSING)", "%d"),
      CASE("1 %!s(MISSING)", "%d %s", 1),
      CASE("1%!(EXTRA int=3)", "%d", 1, 3),
      CASE("x%!(EXTRA int=1, string=a)", "x", 1, "a"),
      CASE("%!z(int=1)", "%z", 1),
      CASE("%!z(int=    1)", "%5z", 1),  // the value inside the mark keeps the width
      CASE("%!d(bool=true) %!t(int=1)", "%d %t", true, 1),
      CASE("%!(NOVERB)", "%"),
      CASE("100% %", "100%% %%"),
      CASE("%!d(<nil>) <nil> <nil>", "%d %v %T", nullptr, nullptr, nullptr),
      CASE("2 1", "%[2]d %[1]d", 1, 2),
      CASE("255 ff", "%[1]d %[1]x", 255),
      CASE("2", "%[2]d", 1, 2),  // indexes make unused operands no mistake
      CASE("1 2", "%[1]d %d", 1, 2),
      CASE("%!d(BADINDEX)", "%[3]d", 1, 2),
      CASE("%!(BADWIDTH)42 3.14", "%*d %.*f", "x", 42, 2, 3.14159),
      CASE("%!d(*errors.errorString=&{boom})", "%d", Error::New("boom")),
      CASE("%!w(int=1)", "%w", 1),
  });
}

// An error prints as its text, so width and quoting work as for strings. A Status or Result prints
// what it holds: the value, the error text or, for a successful Status, <nil>.
TEST(FormatTest, ErrorsAsArguments) {
  const Error err = Error::New("boom");
  ExpectCases({
      CASE("boom|boom|\"boom\"|  boom", "%v|%s|%q|%6v", err, err, err, err),
      CASE(R"(&errors.errorString{s:"boom"})", "%#v", err),
      CASE("boom", "%w", err),  // Sprintf prints the text; only Errorf keeps the cause
      CASE("<nil> boom 5 boom", "%v %v %v %v", Status{}, Status(Fail(err)), Result<int>(5), Result<int>(Fail(err))),
  });
}

// The optional member shows how an absent field prints inside a record.
struct Person {
  std::string name;
  int age;
  std::optional<std::string> nick;
};

// Must be in the namespace of Person, where argument-dependent lookup finds it from the
// formatter's templates. After the type name come pairs of label and value. The labels show under
// %+v and %#v, while %v prints the values alone.
void FormatValue(FormatState& st, const Person& p) {
  FormatRecord(st, "main.Person", "Name", p.name, "Age", p.age, "Nick", p.nick);
}

// The pointer only selects the overload and is not read. The name also becomes part of larger
// ones, such as []main.Person and *main.Person.
std::string FormatTypeName(const Person*) { return "main.Person"; }

// Has no FormatValue of its own. The text from String() is formatted in its place, so %q quotes it
// and %x gives its bytes, 726564.
struct Color {
  std::string String() const { return "red"; }
};

// A hand-written printer: honours the width and shows the flags it was given.
struct Level {
  int n;
};
// Under %d the number is printed with the flags of the call, so %03d turns 7 into "007". Other
// verbs write a word, and WritePadded applies the width: "level" under %-8v gets three blanks
// after it.
void FormatValue(FormatState& st, const Level& l) {
  if (st.Verb() == 'd') {
    st.Print(l.n);
    return;
  }
  st.WritePadded(st.Plus() ? "level+" : "level");
}

// Flags reach values nested in maps, lists and records, as the %+v map row shows with its field
// labels. %d goes to each field, so Ann's name and her empty nick leave marks while the age prints
// as 7. Smart pointers follow the rule for plain ones, and an empty one prints <nil>.
TEST(FormatTest, OwnTypesThroughTheExtensionPoint) {
  const Person ann{"Ann", 7, std::nullopt};
  const std::vector<Person> people{ann, {"Bo", 8, "b"}};
  ExpectCases({
      CASE("{Ann 7 <nil>}", "%v", ann),
      CASE("{Name:Ann Age:7 Nick:<nil>}", "%+v", ann),
      CASE(R"(main.Person{Name:"Ann", Age:7, Nick:(*string)(nil)})", "%#v", ann),
      CASE("main.Person []main.Person", "%T %T", ann, people),
      CASE("[{Ann 7 <nil>} {Bo 8 b}]", "%v", people),
      CASE("map[k:{Name:Bo Age:8 Nick:b}]", "%+v", std::map<std::string, Person>{{"k", people[1]}}),
      CASE("{%!d(string=Ann) 7 %!d(<nil>)}", "%d", ann),
      // A pointer to a record prints "&" and the record at the top level (Go's rule).
      CASE(R"(&{Ann 7 <nil>} &main.Person{Name:"Ann", Age:7, Nick:(*string)(nil)} *main.Person)", "%v %#v %T", &ann,
           &ann, &ann),
      CASE("&{Name:Bo Age:8 Nick:b} <nil> &[1 2]", "%+v %v %v", std::make_shared<const Person>(people[1]),
           std::shared_ptr<Person>(), std::make_unique<std::vector<int>>(std::vector<int>{1, 2})),
      CASE(R"(red "red"        red 726564)", "%v %q %10s %x", Color{}, Color{}, Color{}, Color{}),
      CASE("level   |level+|007", "%-8v|%+v|%03d", Level{1}, Level{2}, Level{7}),
  });
}

TEST(FormatTest, PointersPathsAndAppendf) {
  // A path is handled as a string, in its type name as well.
  EXPECT_EQ(Sprintf("%v|%q|%T", std::filesystem::path("/tmp/a b"), std::filesystem::path("x"), std::filesystem::path()),
            "/tmp/a b|\"x\"|string");
  int x = 1;
  const int* none = nullptr;
  EXPECT_EQ(Sprintf("%v %T %p", none, none, none), "<nil> *int 0x0");
  // The address differs between runs, so only the 0x at its start is checked.
  EXPECT_EQ(Sprintf("%v", &x).rfind("0x", 0), 0u);
  std::string out = "log: ";
  // Appendf adds to the string and leaves the text already in it alone.
  Appendf(out, "%s=%d", "n", 3);
  EXPECT_EQ(out, "log: n=3");
}

TEST(FormatTest, SprintSpacingRule) {
  // The one blank falls between 1 and 2. The other neighbours include a string, so they are joined
  // directly.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3.5), "a1 2b3.5");  // blanks only between two non-texts
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint(), "");
  // Sprintln puts a blank between all operands, strings included, and ends the line.
  EXPECT_EQ(Sprintln("a", 1, std::vector<int>{2}), "a 1 [2]\n");
}

// Carried as an error's payload and found again by its type through As.
struct HttpStatus {
  int code;
};

TEST(FormatTest, ErrorfKeepsWrappedCauses) {
  const Error notFound = Error::New("not found");
  const Error typed = Error::WithPayload("bad status", HttpStatus{404});

  const Error one = Errorf("reading %s: %w", "cfg", notFound);
  EXPECT_EQ(one.Text(), "reading cfg: not found");
  // Is follows the causes, so the new error matches notFound although its own text is longer.
  EXPECT_TRUE(one.Is(notFound));
  // Stops the test when there is no cause, as the next check dereferences it.
  ASSERT_NE(one.Cause(), nullptr);
  EXPECT_TRUE(one.Cause()->SameIdentity(notFound));

  // Wrapping twice keeps the chain; a payload is found through it.
  const Error outer = Errorf("loading: %w", Errorf("query %d: %w", 3, typed));
  EXPECT_EQ(outer.Text(), "loading: query 3: bad status");
  ASSERT_NE(outer.As<HttpStatus>(), nullptr);
  // The payload sits two levels down: outer, then the query error, then typed.
  EXPECT_EQ(outer.As<HttpStatus>()->code, 404);

  // Several %w keep every error, and Is finds each of them.
  const Error both = Errorf("%w: config conversion: %w", notFound, typed);
  EXPECT_EQ(both.Text(), "not found: config conversion: bad status");
  EXPECT_TRUE(both.Is(notFound));
  EXPECT_TRUE(both.Is(typed));
  // Both causes are kept side by side. As passes over the first, which has no payload, and finds
  // the status in the second.
  EXPECT_EQ(both.Causes().size(), 2u);
  EXPECT_NE(both.As<HttpStatus>(), nullptr);

  // %v prints the text but keeps nothing; %w of a non-error is a mistake, not a cause.
  const Error plain = Errorf("failed: %v", notFound);
  EXPECT_EQ(plain.Text(), "failed: not found");
  EXPECT_FALSE(plain.Is(notFound));
  const Error bad = Errorf("failed: %w", 7);
  EXPECT_EQ(bad.Text(), "failed: %!w(int=7)");
  // The cause stays null because 7 is not an error, and the text shows the mark for a wrong
  // argument.
  EXPECT_EQ(bad.Cause(), nullptr);

  // Each Errorf is a new identity.
  EXPECT_FALSE(Errorf("x").Is(Errorf("x")));
}

}  // namespace format_test
}  // namespace base
