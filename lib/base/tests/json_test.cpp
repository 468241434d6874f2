/*
 * Pins the exact text the JSON writer produces and the values and error messages the reader gives,
 * for generic value trees and for C++ types that declare their fields. Records describe themselves
 * through JsonDecl, which pairs member pointers with names and options, and JsonMarshal and
 * JsonUnmarshal work from that description. Most tests write or read a small text and compare
 * whole strings, so key order, number form and message wording are all part of what is checked.
 * Reading distinguishes syntax errors, which leave the target alone, from type errors, which still
 * let the other fields fill. The nesting limit is also checked for the wrappers around nlohmann's
 * own parser.
 */
#include "lib/base/json.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace base {
namespace lib_base_json_test {

using nlohmann::json;

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. On failure
// the caller gets an empty string, so its own comparison fails too instead of reading a missing
// value.
std::string MustMarshal(const json& v) {
  Result<std::string> r = JsonMarshal(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : std::string();
}

// The same helper for records, lists, maps and optionals. They go to JsonMarshal as their own
// type, not as a value tree, so field order and options are put to the test.
template <class T>
std::string MustMarshalT(const T& v) {
  Result<std::string> r = JsonMarshal(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : std::string();
}

// Success has no error to read, so it becomes a marker text; a test that expected a message then
// fails with a readable difference.
std::string ErrorText(const Status& s) { return s ? std::string("<no error>") : s.error().Text(); }

// ---- Numbers --------------------------------------------------------------------------------

TEST(JsonWriter, DoublesInShortestForm) {
  // Digits are the fewest that read back as the same double. Plain decimals are used from 1e-6 up
  // to just below 1e21, exponents outside that range: 0.000001 stays plain and 1e-7 does not,
  // while 9.999999999999999e20 is written out in full and 1e21 becomes 1e+21. Negative zero keeps
  // its sign.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456789.0, "123456789"},
      {12345.678, "12345.678"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustMarshal(json(c.in)), c.out) << c.out;
    std::string direct;
    ASSERT_TRUE(AppendJsonFloat64(direct, c.in));
    EXPECT_EQ(direct, c.out);
  }
}

TEST(JsonWriter, IntegersAreExact) {
  EXPECT_EQ(MustMarshal(json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(MustMarshal(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(MustMarshal(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  // This is 2^53 + 1, which a double cannot hold; a detour through double would print
  // 9007199254740992.
  EXPECT_EQ(MustMarshal(json(9007199254740993LL)), "9007199254740993");
}

struct Floats {
  float f = 0;
  double d = 0;
  // The member pointer is a template argument, so the field's type is known at compile time and
  // the string gives only its JSON name and options.
  static JsonFields JsonDecl() {
    return {"Floats", {JsonField<&Floats::f>("f"), JsonField<&Floats::d>("d")}};
  }
};

TEST(JsonWriter, FloatFieldsUseTheir32BitForm) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {1e21f, "1e+21"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"},
      {0.000001f, "0.000001"},
      {-0.0f, "-0"},
  };
  for (const Case& c : cases) {
    Floats v;
    v.f = c.in;
    v.d = c.in;  // the same value widened keeps its 64-bit digits
    // For 0.1f the two fields differ: f is written as 0.1, but d holds the widened value and is
    // written as 0.10000000149011612.
    std::string want = std::string("{\"f\":") + c.out + ",\"d\":";
    std::string widened;
    ASSERT_TRUE(AppendJsonFloat64(widened, static_cast<double>(c.in)));
    EXPECT_EQ(MustMarshalT(v), want + widened + "}") << c.out;
    // A 32-bit value stored in a value tree through JsonFloat32 writes the same text.
    EXPECT_EQ(MustMarshal(json(JsonFloat32(c.in))), c.out);
  }
  // Without JsonFloat32 a widened float is just a double, and all its 64-bit digits appear.
  EXPECT_EQ(MustMarshal(json(static_cast<double>(0.1f))), "0.10000000149011612");
}

TEST(JsonWriter, NonFiniteNumbersAreErrors) {
  struct Case {
    double in;
    const char* text;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    // The bad number sits inside an array inside an object, so the error has to travel up through
    // both and replace the whole result.
    Result<std::string> r = JsonMarshal(json{{"a", json::array({1, c.in})}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.text);
    Floats f;
    // The cast keeps NaN and the infinities, so a 32-bit field has to give the same message as a
    // double.
    f.f = static_cast<float>(c.in);
    Result<std::string> rf = JsonMarshal(f);
    ASSERT_FALSE(rf.has_value());
    EXPECT_EQ(rf.error().Text(), c.text);
  }
}

// ---- Strings --------------------------------------------------------------------------------

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"quote\" back\\ slash/", R"("quote\" back\\ slash/")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFF" "end", R"("bad\ufffdend")"},
      {"cut\xE2\x82", R"("cut\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonQuote(c.in), c.out);
    EXPECT_EQ(MustMarshal(json(c.in)), c.out);
  }
  // Keys get the same treatment.
  EXPECT_EQ(MustMarshal(json{{"<k>", 1}}), R"({"\u003ck\u003e":1})");
}

// ---- Value trees ----------------------------------------------------------------------------

TEST(JsonWriter, ObjectKeysInByteOrder) {
  // Order is by unsigned byte: 'B' (0x42), '_' (0x5F), 'a' (0x61), then 'b', with the two-byte
  // letter starting 0xC3 last. A shorter key comes before a longer one that starts with it.
  json v = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}, {"aa", 5}, {"_", 6}};
  EXPECT_EQ(MustMarshal(v), "{\"B\":3,\"_\":6,\"a\":2,\"aa\":5,\"b\":1,\"\xC3\xA9\":4}");
  EXPECT_EQ(MustMarshal(json::parse(R"({"z":[true,false,null,{}],"y":[],"x":"s"})")),
            R"({"x":"s","y":[],"z":[true,false,null,{}]})");
}

// ---- Records --------------------------------------------------------------------------------

struct Inner {
  std::int64_t count = 0;
  std::string label;
  static JsonFields JsonDecl() {
    return {"Inner", {JsonField<&Inner::count>("count"), JsonField<&Inner::label>("label,omitempty")}};
  }
  // Lets tests compare a whole record at once, which catches a change in a member they did not
  // name.
  bool operator==(const Inner&) const = default;
};

// Travels as its underlying number, so kOn is written as 2 and the reader applies the range of
// uint8.
enum class Mode : std::uint8_t { kOff = 0, kOn = 2 };

// Holds one member of each kind the tests need: text, integers, floating point, list, map,
// optionals, nested record, value tree, raw JSON, bytes and enum.
struct Rec {
  std::string zeta;
  bool flag = false;
  int small = 0;
  std::uint32_t big = 0;
  double ratio = 0;
  std::vector<std::string> list;
  std::optional<std::vector<int>> nullable;
  std::map<std::string, int> counts;
  std::optional<int> maybe;
  Inner inner;
  json any;
  JsonRaw raw;
  std::vector<std::uint8_t> bytes;
  Mode mode = Mode::kOff;
  // Declared under the name "-", which keeps it out of the JSON in both directions.
  int hidden = 0;
  // Missing from JsonDecl, so the writer has no knowledge of it.
  int unlisted = 0;

  static JsonFields JsonDecl() {
    return {"Rec",
            {JsonField<&Rec::zeta>("zeta"), JsonField<&Rec::flag>("flag"), JsonField<&Rec::small>("small"),
             JsonField<&Rec::big>("big"), JsonField<&Rec::ratio>("ratio"), JsonField<&Rec::list>("list"),
             JsonField<&Rec::nullable>("nullable"), JsonField<&Rec::counts>("counts"),
             JsonField<&Rec::maybe>("maybe"), JsonField<&Rec::inner>("inner"), JsonField<&Rec::any>("any"),
             JsonField<&Rec::raw>("raw"), JsonField<&Rec::bytes>("bytes"), JsonField<&Rec::mode>("mode"),
             JsonField<&Rec::hidden>("-")}};
  }
};

TEST(JsonRecords, WrittenInDeclaredOrder) {
  Rec r;
  // Even empty members are written: an empty list as [], an empty optional as null, raw JSON
  // without text as null and no bytes as "". Only inner.label is missing, because Inner marks it
  // omitempty.
  EXPECT_EQ(MustMarshalT(r),
            R"({"zeta":"","flag":false,"small":0,"big":0,"ratio":0,"list":[],"nullable":null,)"
            R"("counts":{},"maybe":null,"inner":{"count":0},"any":null,"raw":null,"bytes":"","mode":0})");
  r.zeta = "z";
  r.flag = true;
  r.small = -3;
  r.big = 4000000000u;
  r.ratio = 0.25;
  r.list = {"a", "b"};
  // An optional that holds an empty list is written as [], unlike the null of an empty optional
  // above.
  r.nullable = std::vector<int>{};
  r.counts = {{"b", 2}, {"a", 1}};
  r.maybe = 0;
  r.inner = {7, "x"};
  r.any = json{{"k", {1, "two"}}};
  // The blanks around and inside the raw text are dropped on writing, giving {"q":[1,2]}.
  r.raw.text = " { \"q\" : [1, 2] } ";
  // Bytes are written as base64 text, not as a list of numbers: 0, 1, 2 become AAEC and 250
  // becomes +g==.
  r.bytes = {0, 1, 2, 250};
  r.mode = Mode::kOn;
  // Non-zero values in both excluded members would show up in the output if either were written.
  r.hidden = 9;
  r.unlisted = 9;
  EXPECT_EQ(MustMarshalT(r),
            R"({"zeta":"z","flag":true,"small":-3,"big":4000000000,"ratio":0.25,"list":["a","b"],)"
            R"("nullable":[],"counts":{"a":1,"b":2},"maybe":0,"inner":{"count":7,"label":"x"},)"
            R"("any":{"k":[1,"two"]},"raw":{"q":[1,2]},"bytes":"AAEC+g==","mode":2})");
}

// The same range of kinds with omitempty on each field, to pin down what counts as empty for each.
struct Sparse {
  bool b = false;
  std::int64_t i = 0;
  std::uint16_t u = 0;
  float f = 0;
  std::string s;
  std::vector<int> v;
  std::optional<std::vector<int>> ov;
  std::map<std::string, int> m;
  std::optional<int> oi;
  std::optional<std::string> os;
  json any;
  JsonRaw raw;
  Inner inner;
  static JsonFields JsonDecl() {
    return {"Sparse",
            {JsonField<&Sparse::b>("b,omitempty"), JsonField<&Sparse::i>("i,omitempty"),
             JsonField<&Sparse::u>("u,omitempty"), JsonField<&Sparse::f>("f,omitempty"),
             JsonField<&Sparse::s>("s,omitempty"), JsonField<&Sparse::v>("v,omitempty"),
             JsonField<&Sparse::ov>("ov,omitempty"), JsonField<&Sparse::m>("m,omitempty"),
             JsonField<&Sparse::oi>("oi,omitempty"), JsonField<&Sparse::os>("os,omitempty"),
             JsonField<&Sparse::any>("any,omitempty"), JsonField<&Sparse::raw>("raw,omitempty"),
             JsonField<&Sparse::inner>("inner,omitempty")}};
  }
};

TEST(JsonRecords, OmitEmpty) {
  Sparse s;
  // Records are never left out, whatever they hold.
  EXPECT_EQ(MustMarshalT(s), R"({"inner":{"count":0}})");
  s.ov = std::vector<int>{};  // an empty list is empty, null or not
  s.any = json::array();      // a value tree is empty only when null
  s.oi = 0;                   // an optional holding zero is not empty
  s.os = "";
  EXPECT_EQ(MustMarshalT(s), R"({"oi":0,"os":"","any":[],"inner":{"count":0}})");
  s = Sparse{};
  s.b = true;
  s.i = -1;
  s.u = 1;
  s.f = 0.5f;
  s.s = "x";
  s.v = {1};
  s.ov = std::vector<int>{2};
  // What matters is whether the container has entries, not what they hold: a map with a single
  // zero value is written.
  s.m = {{"k", 0}};
  s.raw.text = "0";
  EXPECT_EQ(MustMarshalT(s),
            R"({"b":true,"i":-1,"u":1,"f":0.5,"s":"x","v":[1],"ov":[2],"m":{"k":0},"raw":0,"inner":{"count":0}})");
}

TEST(JsonRecords, NullIsNotAnEmptyList) {
  std::optional<std::vector<std::string>> none;
  std::optional<std::vector<std::string>> empty = std::vector<std::string>{};
  EXPECT_EQ(MustMarshalT(none), "null");
  EXPECT_EQ(MustMarshalT(empty), "[]");
  EXPECT_EQ(MustMarshalT(std::vector<std::string>{}), "[]");
  EXPECT_EQ(MustMarshal(json()), "null");
  EXPECT_EQ(MustMarshal(json::array()), "[]");

  // Reading keeps the difference.
  std::optional<std::vector<std::string>> got = std::vector<std::string>{"old"};
  ASSERT_TRUE(JsonUnmarshal("null", got));
  EXPECT_FALSE(got.has_value());
  ASSERT_TRUE(JsonUnmarshal("[]", got));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

struct Base1 {
  std::string id;
  // The default differs from the one in Base2, so a stray write to either copy can be told from an
  // untouched one.
  int shared = 1;
  static JsonFields JsonDecl() {
    return {"Base1", {JsonField<&Base1::id>("id"), JsonField<&Base1::shared>("shared")}};
  }
};
struct Base2 {
  int shared = 2;
  int only2 = 0;
  std::string name;
  static JsonFields JsonDecl() {
    return {"Base2", {JsonField<&Base2::shared>("shared"), JsonField<&Base2::only2>("only2"),
                      JsonField<&Base2::name>("name")}};
  }
};
struct Derived {
  std::string name;
  Base1 b1;
  Base2 b2;
  // JsonEmbed puts the fields of b1 and b2 straight into the outer object, with no nested object
  // around them. Where names collide, the field at the smallest depth wins.
  static JsonFields JsonDecl() {
    return {"Derived", {JsonField<&Derived::name>("name"), JsonEmbed<&Derived::b1>(), JsonEmbed<&Derived::b2>()}};
  }
};

TEST(JsonRecords, EmbeddedRecordsMerge) {
  Derived d;
  d.name = "outer";
  d.b1.id = "i";
  d.b2.name = "shadowed";
  d.b2.only2 = 5;
  // "name" of the outer record shadows Base2's; "shared" is held at one depth by both embedded
  // records and so by neither.
  EXPECT_EQ(MustMarshalT(d), R"({"name":"outer","id":"i","only2":5})");

  Derived r;
  // Reading follows the same rules as writing: "shared" belongs to no field, so it is skipped like
  // an unknown key and both copies keep their defaults of 1 and 2.
  ASSERT_TRUE(JsonUnmarshal(R"({"name":"n","id":"x","only2":3,"shared":9})", r));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.b1.id, "x");
  EXPECT_EQ(r.b2.only2, 3);
  EXPECT_EQ(r.b2.name, "");
  EXPECT_EQ(r.b1.shared, 1);
  EXPECT_EQ(r.b2.shared, 2);
}

// A record declared from outside its definition.
struct Foreign {
  std::string id;
  std::optional<double> score;
};
// The pointer has no name because only its type matters: it selects the field list for Foreign
// without an object being needed.
JsonFields JsonDecl(const Foreign*) {
  return {"Foreign", {JsonField<&Foreign::id>("ID"), JsonField<&Foreign::score>("score,omitempty")}};
}

TEST(JsonRecords, DeclaredByFreeFunction) {
  std::map<std::string, Foreign> m = {{"x", {"a", 2.5}}, {"w", {"b", std::nullopt}}};
  EXPECT_EQ(MustMarshalT(m), R"({"w":{"ID":"b"},"x":{"ID":"a","score":2.5}})");
  std::map<std::string, Foreign> back;
  // "id" finds the field declared as "ID" because case is ignored when no exact name matches, and
  // the integer text 1 is accepted for a double.
  ASSERT_TRUE(JsonUnmarshal(R"({"k":{"id":"lower","score":1}})", back));
  EXPECT_EQ(back["k"].id, "lower");
  EXPECT_EQ(back["k"].score, 1.0);
}

TEST(JsonRecords, RawTextIsCheckedAndCompacted) {
  // Compacting removes blanks between tokens but not inside strings. Raw angle brackets and U+2028
  // are escaped as in ordinary strings, and escapes already present are kept and not doubled.
  JsonRaw raw{"[ \"<b>\" , \"\xE2\x80\xA8\", \"\\u003c\\\"\" ]"};
  EXPECT_EQ(MustMarshalT(raw), R"(["\u003cb\u003e","\u2028","\u003c\""])");
  // Raw text must be exactly one complete value: these are an unfinished object, two values and a
  // word that is no literal. The rest of each message depends on the syntax error, so only its
  // start is compared.
  for (const char* bad : {"{", "1 2", "nope"}) {
    Result<std::string> r = JsonMarshal(JsonRaw{bad});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_THAT(r.error().Text(), ::testing::StartsWith("json: error calling MarshalJSON for type json.RawMessage: "));
  }
  // Reading keeps the value's own text, inner blanks included.
  Rec rec;
  // The blanks around the value are not part of it, but those inside are, and 2.50 keeps its last
  // zero.
  ASSERT_TRUE(JsonUnmarshal(R"({"raw": {"a" : [1, 2.50]} , "zeta":"z"})", rec));
  EXPECT_EQ(rec.raw.text, R"({"a" : [1, 2.50]})");
  // Raw JSON stores the text null, whereas a string field would keep its old value.
  ASSERT_TRUE(JsonUnmarshal(R"({"raw": null})", rec));
  EXPECT_EQ(rec.raw.text, "null");
}

// Converts itself through MarshalJSON and UnmarshalJSON instead of a field list. Its form is a
// JSON string such as "5s", and a negative count refuses to be written.
struct Stamp {
  int seconds = 0;
  Result<std::string> MarshalJSON() const {
    if (seconds < 0) return Fail("negative time");
    return "\"" + std::to_string(seconds) + "s\"";
  }
  Status UnmarshalJSON(std::string_view text) {
    // The length test has to come first, because size() - 2 would wrap around for shorter text.
    // The last character is the closing quote, so the unit letter is the one before it.
    if (text.size() < 3 || text.front() != '"' || text[text.size() - 2] != 's') return Fail("bad stamp " + std::string(text));
    // Three characters are not digits: two quotes and the s. For "12s" with its quotes the size is
    // 5, so substr(1, 2) gives 12.
    seconds = std::stoi(std::string(text.substr(1, text.size() - 3)));
    return {};
  }
};

TEST(JsonRecords, TypesWithTheirOwnForm) {
  std::map<std::string, Stamp> m = {{"a", {5}}};
  EXPECT_EQ(MustMarshalT(m), R"({"a":"5s"})");
  m["a"].seconds = -1;
  // The writer puts its own prefix before the type's message, while the reader passes the message
  // of UnmarshalJSON on unchanged, as the last check of this test shows.
  Result<std::string> r = JsonMarshal(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "json: error calling MarshalJSON: negative time");

  std::vector<Stamp> v;
  ASSERT_TRUE(JsonUnmarshal(R"(["7s", "12s"])", v));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].seconds, 12);
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"([3])", v)), "bad stamp 3");
}

// Uses the string option, which puts a field's JSON form inside a JSON string. It applies to
// numbers, booleans, text and optionals of these.
struct Storage {
  std::int64_t size = 0;
  bool ok = false;
  double ratio = 0;
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<int> list;  // the option means nothing for a list
  static JsonFields JsonDecl() {
    return {"Storage", {JsonField<&Storage::size>("folder_size,string"), JsonField<&Storage::ok>("ok,string"),
                        JsonField<&Storage::ratio>("ratio,string"), JsonField<&Storage::name>("name,string"),
                        JsonField<&Storage::count>("count,omitempty,string"), JsonField<&Storage::list>("list,string")}};
  }
};

TEST(JsonRecords, StringOption) {
  Storage st;
  st.size = 9007199254740993;
  st.ok = true;
  st.ratio = 0.5;
  // Text is encoded twice: first to a JSON string with its brackets and quote escaped, then that
  // result is quoted again, which doubles the backslashes.
  st.name = "<a\">";
  st.list = {1};
  EXPECT_EQ(MustMarshalT(st),
            R"({"folder_size":"9007199254740993","ok":"true","ratio":"0.5","name":"\"\\u003ca\\\"\\u003e\"","list":[1]})");
  // Left out of the first text because the optional was empty; now it is written as the string
  // "3".
  st.count = 3;
  std::string text = MustMarshalT(st);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("count":"3")"));
  Storage back;
  ASSERT_TRUE(JsonUnmarshal(text, back)) << text;
  EXPECT_EQ(back.size, st.size);
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.ratio, 0.5);
  EXPECT_EQ(back.name, st.name);
  EXPECT_EQ(back.count, std::optional<std::uint32_t>(3));

  // Two kinds of failure are kept apart. A value without quotes, or one whose content is no
  // literal for the field, gives the string-option message. Content that is a proper literal but
  // does not suit the field, such as 1.5 for an integer or a quoted string for a bool, gives the
  // ordinary type message.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"folder_size":12})", "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int64"},
      {R"({"folder_size":"12x"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "12x" into int64)"},
      {R"({"folder_size":""})", R"(json: invalid use of ,string struct tag, trying to unmarshal "" into int64)"},
      {R"({"folder_size":"1.5"})", "json: cannot unmarshal number 1.5 into Go struct field Storage.folder_size of type int64"},
      {R"({"name":"plain"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "plain" into string)"},
      {R"({"ok":"\"true\""})", "json: cannot unmarshal string into Go struct field Storage.ok of type bool"},
  };
  for (const Case& c : cases) {
    Storage into;
    // A starting value other than the default shows that a failed read leaves the field as it was.
    into.size = 4;
    EXPECT_EQ(ErrorText(JsonUnmarshal(c.text, into)), c.error) << c.text;
    EXPECT_EQ(into.size, 4) << c.text;
  }
  Storage nulls;
  nulls.size = 4;
  nulls.count = 1;
  // A bare null leaves the plain number at 4, and null inside the quotes still counts as null and
  // clears the optional.
  ASSERT_TRUE(JsonUnmarshal(R"({"folder_size":null,"count":"null"})", nulls));
  EXPECT_EQ(nulls.size, 4);
  EXPECT_FALSE(nulls.count.has_value());
}

// Contains a list of itself, so its field description has to refer back to itself without being
// expanded endlessly. With omitempty a node without kids ends the chain with no "kids" key.
struct Tree {
  std::string name;
  std::vector<Tree> kids;
  static JsonFields JsonDecl() {
    return {"Tree", {JsonField<&Tree::name>("name"), JsonField<&Tree::kids>("kids,omitempty")}};
  }
};

TEST(JsonRecords, RecursiveRecords) {
  Tree t;
  ASSERT_TRUE(JsonUnmarshal(R"({"name":"root","kids":[{"name":"a","kids":[{"name":"a1"}]},{"name":"b"}]})", t));
  ASSERT_EQ(t.kids.size(), 2u);
  ASSERT_EQ(t.kids[0].kids.size(), 1u);
  EXPECT_EQ(t.kids[0].kids[0].name, "a1");
  EXPECT_EQ(MustMarshalT(t), R"({"name":"root","kids":[{"name":"a","kids":[{"name":"a1"}]},{"name":"b"}]})");
}

// ---- Reading --------------------------------------------------------------------------------

TEST(JsonReader, KeysMatchExactlyThenIgnoringCase) {
  Rec r;
  // Unknown keys are skipped together with all they contain. Neither "Hidden" nor "-" reaches the
  // excluded member, which stays 0.
  ASSERT_TRUE(JsonUnmarshal(R"({"ZETA":"upper","Flag":true,"unknown":{"deep":[1,2]},"INNER":{"Count":4},"Hidden":5,"-":6})", r));
  EXPECT_EQ(r.zeta, "upper");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.inner.count, 4);
  EXPECT_EQ(r.hidden, 0);

  // The two names differ only in case, so an exact match has to be tried before the
  // case-insensitive one. "Name" goes to upper directly, and "NAME" matches neither exactly.
  struct Two {
    std::string lower, upper;
    static JsonFields JsonDecl() {
      return {"Two", {JsonField<&Two::lower>("name"), JsonField<&Two::upper>("Name")}};
    }
  };
  Two t;
  ASSERT_TRUE(JsonUnmarshal(R"({"Name":"exact","NAME":"folded"})", t));
  EXPECT_EQ(t.upper, "exact");
  EXPECT_EQ(t.lower, "folded");  // the first declared field with that folded key

  // Folding is Unicode-aware, not only ASCII.
  struct Accent {
    int v = 0;
    static JsonFields JsonDecl() { return {"Accent", {JsonField<&Accent::v>("\xC3\xA9t\xC3\xA9")}}; }
  };
  Accent a;
  ASSERT_TRUE(JsonUnmarshal("{\"\xC3\x89T\xC3\x89\":3}", a));
  EXPECT_EQ(a.v, 3);
}

TEST(JsonReader, WrongTypedFieldReportedWhileOthersFill) {
  Rec r;
  // Set beforehand to show that a field of the wrong type keeps its earlier value.
  r.small = 11;
  // Four values here have the wrong type, but the error is that of the first, "small"; reading
  // goes on so that the later good fields are still filled.
  Status s = JsonUnmarshal(
      R"({"zeta":"z","small":"twelve","flag":true,"big":1.5,"list":["a",2,"c"],"inner":{"count":"x","label":"l"}})", r);
  EXPECT_EQ(ErrorText(s), "json: cannot unmarshal string into Go struct field Rec.small of type int32");
  EXPECT_EQ(r.zeta, "z");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.small, 11);
  EXPECT_EQ(r.big, 0u);
  // The bad element still takes its place in the list as an empty string, so "c" stays at index 2.
  EXPECT_EQ(r.list, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(r.inner.label, "l");

  // Messages quote a number's own spelling when it does not fit a numeric field, but name only the
  // kind when the field is not numeric. 1e2 is refused for an integer although its value is whole.
  // For a nested record the message names the innermost type and the path to the field, as in
  // Inner.inner.count, and for a bad list element or map value it names the element type.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"big":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Rec.big of type uint32"},
      {R"({"small":1e2})", "json: cannot unmarshal number 1e2 into Go struct field Rec.small of type int32"},
      {R"({"small":3000000000})", "json: cannot unmarshal number 3000000000 into Go struct field Rec.small of type int32"},
      {R"({"big":-1})", "json: cannot unmarshal number -1 into Go struct field Rec.big of type uint32"},
      {R"({"mode":300})", "json: cannot unmarshal number 300 into Go struct field Rec.mode of type uint8"},
      {R"({"ratio":1e400})", "json: cannot unmarshal number 1e400 into Go struct field Rec.ratio of type float64"},
      {R"({"zeta":5})", "json: cannot unmarshal number into Go struct field Rec.zeta of type string"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into Go struct field Rec.flag of type bool"},
      {R"({"list":{}})", "json: cannot unmarshal object into Go struct field Rec.list of type []string"},
      {R"({"counts":[1]})", "json: cannot unmarshal array into Go struct field Rec.counts of type map[string]int32"},
      {R"({"counts":{"a":true}})", "json: cannot unmarshal bool into Go struct field Rec.counts of type int32"},
      {R"({"nullable":[1,"x"]})", "json: cannot unmarshal string into Go struct field Rec.nullable of type int32"},
      {R"({"inner":{"count":"x"}})", "json: cannot unmarshal string into Go struct field Inner.inner.count of type int64"},
      {R"({"inner":[]})", "json: cannot unmarshal array into Go struct field Rec.inner of type Inner"},
      {R"({"any":1e400})", "json: cannot unmarshal number 1e400 into Go struct field Rec.any of type float64"},
      {R"({"bytes":"***"})", "illegal base64 data at input byte 0"},
      {R"("text")", "json: cannot unmarshal string into Go value of type Rec"},
  };
  for (const Case& c : cases) {
    Rec into;
    EXPECT_EQ(ErrorText(JsonUnmarshal(c.text, into)), c.error) << c.text;
  }

  // Outside any record there is no field to name, so the message speaks of a Go value instead.
  std::int64_t top = 0;
  EXPECT_EQ(ErrorText(JsonUnmarshal("\"7\"", top)), "json: cannot unmarshal string into Go value of type int64");
  std::vector<Inner> list;
  // The message names the record and field but not the position in the list. Both elements exist
  // afterwards, the first one filled.
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"([{"count":1},{"count":true}])", list)),
            "json: cannot unmarshal bool into Go struct field Inner.count of type int64");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].count, 1);
}

TEST(JsonReader, NumbersIntoFields) {
  struct Nums {
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::int8_t i8 = 0;
    float f = 0;
    double d = 0;
    static JsonFields JsonDecl() {
      return {"Nums", {JsonField<&Nums::i>("i"), JsonField<&Nums::u>("u"), JsonField<&Nums::i8>("i8"),
                       JsonField<&Nums::f>("f"), JsonField<&Nums::d>("d")}};
    }
  };
  Nums n;
  // Each integer is read without going through a double, so 2^53 + 1 and the largest uint64 stay
  // exact. A number too small for a double, 1e-400, becomes 0 and is no error.
  ASSERT_TRUE(JsonUnmarshal(R"({"i":9007199254740993,"u":18446744073709551615,"i8":-128,"f":0.1,"d":1e-400})", n));
  EXPECT_EQ(n.i, 9007199254740993LL);
  EXPECT_EQ(n.u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n.i8, -128);
  EXPECT_EQ(n.f, 0.1f);
  EXPECT_EQ(n.d, 0.0);
  ASSERT_TRUE(JsonUnmarshal(R"({"i":-9223372036854775808,"d":-2.5e-3,"f":3.4028235e38})", n));
  EXPECT_EQ(n.i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.d, -0.0025);
  EXPECT_EQ(n.f, 3.4028235e38f);
  // One past the largest int64 is an error; the value is not clamped or wrapped.
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"({"i":9223372036854775808})", n)),
            "json: cannot unmarshal number 9223372036854775808 into Go struct field Nums.i of type int64");
  // The range is that of the field's own type: 1e39 would fit a double but not a float.
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"({"f":1e39})", n)),
            "json: cannot unmarshal number 1e39 into Go struct field Nums.f of type float32");
  // Integers are judged by spelling, so 1.0 is refused although it equals 1.
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"({"i":1.0})", n)),
            "json: cannot unmarshal number 1.0 into Go struct field Nums.i of type int64");
}

TEST(JsonReader, NullLeavesValuesAndClearsNullables) {
  Rec r;
  r.zeta = "keep";
  r.small = 7;
  r.inner.count = 3;
  r.list = {"x"};
  r.nullable = std::vector<int>{1};
  r.counts = {{"a", 1}};
  r.maybe = 4;
  r.any = 5;
  // Text, numbers and nested records keep what they hold when given null, while lists, maps,
  // optionals and value trees are emptied.
  ASSERT_TRUE(JsonUnmarshal(
      R"({"zeta":null,"small":null,"inner":null,"list":null,"nullable":null,"counts":null,"maybe":null,"any":null})",
      r));
  EXPECT_EQ(r.zeta, "keep");
  EXPECT_EQ(r.small, 7);
  EXPECT_EQ(r.inner.count, 3);
  EXPECT_TRUE(r.list.empty());
  EXPECT_FALSE(r.nullable.has_value());
  EXPECT_TRUE(r.counts.empty());
  EXPECT_FALSE(r.maybe.has_value());
  EXPECT_TRUE(r.any.is_null());
}

TEST(JsonReader, FillsIntoExistingValues) {
  Rec r;
  r.zeta = "untouched";
  r.inner = {1, "old"};
  r.counts = {{"a", 1}};
  r.list = {"x", "y", "z"};
  // The map keeps "a" and gains "b", since reading adds entries to what is there. The failing
  // "maybe" does not stop the other fields from being filled.
  EXPECT_EQ(ErrorText(JsonUnmarshal(R"({"inner":{"count":2},"counts":{"b":2},"list":["n"],"maybe":"bad"})", r)),
            "json: cannot unmarshal string into Go struct field Rec.maybe of type int32");
  EXPECT_EQ(r.zeta, "untouched");
  EXPECT_EQ(r.inner, (Inner{2, "old"}));  // a nested record is filled, not replaced
  EXPECT_EQ(r.counts, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(r.list, std::vector<std::string>{"n"});  // a list is replaced
  EXPECT_FALSE(r.maybe.has_value());                 // a value that failed leaves no optional behind
}

TEST(JsonReader, FirstValueOnly) {
  Inner in;
  // Reading stops at the end of the first value, so the second object and the stray word are not
  // looked at.
  ASSERT_TRUE(JsonUnmarshal(R"({"count":1} {"count":2} trailing)", in));
  EXPECT_EQ(in.count, 1);
  std::int64_t n = 0;
  // The number ends at the first character that cannot belong to it.
  ASSERT_TRUE(JsonUnmarshal("  123abc", n));
  EXPECT_EQ(n, 123);
  Result<json> v = JsonParse("[1]]");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, json::array({1.0}));

  // Callers that must refuse trailing text check the whole document first.
  EXPECT_TRUE(JsonValidate(" {\"a\":[1,2]}\n"));
  EXPECT_EQ(ErrorText(JsonValidate("[1]]")), "invalid character ']' after top-level value");
  EXPECT_EQ(ErrorText(JsonValidate("1 2")), "invalid character '2' after top-level value");
  // Text that stops too early has a message of its own, unlike text with something extra after the
  // value.
  EXPECT_EQ(ErrorText(JsonValidate("[1")), "unexpected end of JSON input");
}

TEST(JsonReader, SyntaxErrors) {
  // Text that ends too soon gives "unexpected end of JSON input"; otherwise the message names the
  // first wrong character and what was being read. In [01] the zero is already a complete number,
  // so the 1 is reported as following an array element.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"count":1)", "unexpected end of JSON input"},
      {R"({"count")", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {R"({"count" 1})", "invalid character '1' after object key"},
      {R"({"count":1 "label":"x"})", "invalid character '\"' after object key:value pair"},
      {"{'count':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {R"({"count":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e3", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"[1e+x]", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\x01\"", R"(invalid character '\x01' in string literal)"},
      {"\"a\tb\"", R"(invalid character '\t' in string literal)"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", R"(invalid character 'G' in \u hexadecimal character escape)"},
      // the offending byte is shown as the Latin-1 character it would be
      {"\xC3\xA9", "invalid character '\xC3\x83' looking for beginning of value"},
      {std::string(1001, '['), "exceeded max depth"},
      {[] {
         // Each repetition opens an object and an array, so this asks for 200,000 levels. The
         // depth limit has to stop it before recursion could use up the stack.
         std::string s;
         for (int k = 0; k < 100000; ++k) s += "{\"a\":[";
         return s;
       }(),
       "exceeded max depth"},
  };
  for (const Case& c : cases) {
    // In {"count":1,} the count is readable before the error appears, yet it must not reach the
    // target: the syntax of the value is settled before anything is assigned. This differs from a
    // wrong type, where the other fields are filled.
    Inner in{5, "kept"};
    EXPECT_EQ(ErrorText(JsonUnmarshal(c.text, in)), c.error) << c.text;
    EXPECT_EQ(in, (Inner{5, "kept"})) << "a syntax error must leave the target untouched: " << c.text;
    Result<json> v = JsonParse(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Text(), c.error);
  }
  // Nesting up to the limit is fine.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(JsonParse(deep).has_value());
  // The outer list is a C++ vector and the levels inside it are value trees; 1000 levels in all
  // are still accepted.
  std::vector<json> into;
  EXPECT_TRUE(JsonUnmarshal(deep, into));
}

// nlohmann's readers keep the same bound: a tree deeper than it would end the program when it
// is copied (a 600 KB message of 100,000 levels did).
TEST(JsonReader, NlohmannReadersRefuseNestingPastTheBound) {
  // Wraps the number 1 in the given number of levels, so nested(2, "[", "]") gives [[1]].
  const auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string s;
    for (int k = 0; k < levels; ++k) s += open;
    s += "1";
    for (int k = 0; k < levels; ++k) s += close;
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  };
  // Only the number of containers open at once counts. The mixed row has 500 pairs, which is
  // exactly 1000 levels, and the 2000 siblings are at most three deep together with the outer
  // array. The string row also holds an escaped quote followed by a brace, so a depth counter that
  // took that quote for the end of the string would go wrong.
  const std::vector<Case> cases = {
      {"1000 arrays", nested(1000, "[", "]"), false},
      {"1001 arrays", nested(1001, "[", "]"), true},
      {"100,000 objects", nested(100000, "{\"a\":", "}"), true},
      {"mixed, at the bound", nested(500, "{\"a\":[", "]}"), false},
      {"brackets inside strings do not count", "[\"" + std::string(5000, '[') + "\\\"{\"]", false},
      {"siblings do not add up", "[" + std::string(2000, ' ') + [] {
         std::string s;
         for (int k = 0; k < 2000; ++k) s += (k ? "," : "") + std::string("[[]]");
         return s;
       }() + "]", false},
  };
  for (const auto& c : cases) {
    // The two wrappers share the limit but report differently: this one returns a discarded value,
    // and NlohmannParse throws parse_error.
    const json got = NlohmannParseOrDiscarded(c.text);
    EXPECT_EQ(got.is_discarded(), c.refused) << c.what;
    if (c.refused) {
      EXPECT_THROW((void)NlohmannParse(c.text), json::parse_error) << c.what;
    } else {
      const json copy = got;  // copies recurse: the bound keeps them on the stack
      EXPECT_EQ(copy, NlohmannParse(c.text)) << c.what;
    }
  }
  // Ordinary syntax errors come back as discarded too, not only excessive depth.
  EXPECT_TRUE(NlohmannParseOrDiscarded("{").is_discarded());
}

TEST(JsonReader, GenericValuesUseDoubles) {
  json v;
  // By default even whole numbers become doubles, so 9007199254740993 is rounded to
  // 9007199254740992. For a repeated key the last value wins.
  ASSERT_TRUE(JsonUnmarshal(R"({"i":1,"big":9007199254740993,"f":2.5,"a":[true,null,"s"],"o":{},"dup":1,"dup":2})", v));
  EXPECT_TRUE(v["i"].is_number_float());
  EXPECT_EQ(v["i"].get<double>(), 1.0);
  EXPECT_EQ(v["big"].get<double>(), 9007199254740992.0);
  EXPECT_EQ(v["a"], json::array({true, nullptr, "s"}));
  EXPECT_EQ(v["o"], json::object());
  EXPECT_EQ(v["dup"].get<double>(), 2.0);
  EXPECT_EQ(MustMarshal(v), R"({"a":[true,null,"s"],"big":9007199254740992,"dup":2,"f":2.5,"i":1,"o":{}})");

  // Exact mode keeps integers that fit 64 bits. 99999999999999999999 is beyond uint64, so it falls
  // back to a double and is written as 100000000000000000000. 1.0 stays a floating-point number
  // even though it is written as 1.
  Result<json> exact = JsonParse(R"([9007199254740993,-5,18446744073709551615,1.0,1e2,99999999999999999999])", JsonNumbers::kExact);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(MustMarshal(*exact), "[9007199254740993,-5,18446744073709551615,1,100,100000000000000000000]");
  EXPECT_TRUE((*exact)[3].is_number_float());
}

TEST(JsonReader, StringDecoding) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\udc00\ud800x")", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\"bad\xFF\xFEok\"", "bad\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"\"\xE2\x80\xA8\"", "\xE2\x80\xA8"},
  };
  for (const Case& c : cases) {
    std::string s;
    ASSERT_TRUE(JsonUnmarshal(c.text, s)) << c.text;
    EXPECT_EQ(s, c.want) << c.text;
  }
}

TEST(JsonReader, BytesFromBase64OrNumbers) {
  std::vector<std::uint8_t> b;
  ASSERT_TRUE(JsonUnmarshal(R"("AAEC+g==")", b));
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0, 1, 2, 250}));
  // A list of numbers is accepted as well as base64, and it replaces the four bytes read before.
  ASSERT_TRUE(JsonUnmarshal("[3, 4]", b));
  EXPECT_EQ(b, (std::vector<std::uint8_t>{3, 4}));
  // Each element has to fit a byte, and 256 is the first value that does not.
  EXPECT_EQ(ErrorText(JsonUnmarshal("[256]", b)), "json: cannot unmarshal number 256 into Go value of type uint8");
}

TEST(JsonRecords, RoundTrip) {
  Rec r;
  // Mixes the characters the writer escapes, so the comparison after reading shows that the
  // escapes are undone exactly.
  r.zeta = "\xE2\x80\xA8<&>\x01";
  r.small = -2;
  r.big = 7;
  r.ratio = 1e-9;
  r.list = {"a"};
  // An empty list rather than no list: the pair [] and null is easily confused on the way through
  // text.
  r.nullable = std::vector<int>{};
  r.counts = {{"\xC3\xA9", 1}, {"Z", 2}};
  r.maybe = 3;
  r.inner = {9, "n"};
  r.any = json{{"x", 1.5}};
  r.raw.text = R"({"k":true})";
  r.bytes = {255};
  r.mode = Mode::kOn;
  std::string text = MustMarshalT(r);
  Rec back;
  ASSERT_TRUE(JsonUnmarshal(text, back)) << text;
  // Comparing the text covers all declared fields at once; hidden and unlisted are left at 0
  // because the text does not carry them.
  EXPECT_EQ(MustMarshalT(back), text);
  EXPECT_EQ(back.zeta, r.zeta);
  EXPECT_EQ(back.nullable, r.nullable);
  EXPECT_EQ(back.mode, Mode::kOn);

  Result<json> v = JsonToValue(r);
  ASSERT_TRUE(v.has_value());
  // The tree made from a record holds integers as such, so -2 can be read back as an int64.
  EXPECT_EQ((*v)["small"].get<std::int64_t>(), -2);
  Rec fromValue;
  ASSERT_TRUE(JsonFromValue(*v, fromValue));
  // The tree keeps its keys sorted, but writing the record again restores the declared order, so
  // the text is the same as the first one.
  EXPECT_EQ(MustMarshalT(fromValue), text);
}

}  // namespace lib_base_json_test
}  // namespace base
