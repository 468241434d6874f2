// The JSON bridges as hosts use them: text and value trees to Lisp data and back.
#include "parenth/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth {
namespace parenth_json_test {

std::string Printed(const base::Result<DataPtr>& v) { return v ? String(*v) : "error: " + v.error().Text(); }

class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLisp(); }

  // Data read from text, unevaluated.
  static DataPtr Read(std::string_view text) {
    auto v = Parse(text);
    EXPECT_TRUE(v) << (v ? "" : v.error().Text());
    return v ? *v : nullptr;
  }

  // The value of Lisp text (frame constructors, alist, string built-ins), for the encoders.
  DataPtr Lisp(std::string_view text) {
    auto v = ParseAndEvalInEnvironment(text, env_.get());
    EXPECT_TRUE(v) << (v ? "" : v.error().Text());
    return v ? *v : nullptr;
  }

  testing::TestEnvironment env_ = testing::NewTestEnvironment("json");
};

TEST_F(JsonTest, NumbersWholeAreExactIntegersOthersFloats) {
  struct Case {
    const char* text;
    const char* printed;
    std::uint8_t type;
  };
  const Case cases[] = {
      {"1", "1", IntegerType},
      {"1.0", "1", IntegerType},
      {"-0.0", "0", IntegerType},
      {"1e2", "100", IntegerType},
      {"1.5", "1.5", FloatType},
      {"0.1", "0.1", FloatType},
      // Beyond 2^53: read exactly, not through a double.
      {"9007199254740993", "9007199254740993", IntegerType},
      {"-9223372036854775808", "-9223372036854775808", IntegerType},
      // Whole but outside the 64-bit range: a Float, never a wrapped or undefined Integer.
      {"1e20", "", FloatType},
      {"18446744073709551615", "", FloatType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto v : {JsonStringToLisp(c.text), JsonStringToLispWithFrames(c.text)}) {
      ASSERT_TRUE(v) << v.error().Text();
      ASSERT_NE(*v, nullptr);
      EXPECT_EQ((*v)->Type, c.type);
      if (c.type == FloatType && *c.printed == '\0') {
        EXPECT_EQ(FloatValue(*v), static_cast<float>(std::stod(c.text)));
      } else {
        EXPECT_EQ(String(*v), c.printed);
      }
    }
  }
  // Past the largest float by less than half a unit in its last place (as its own shortest text
  // 3.4028235e38 is) the nearest float is still the largest one; from there on it is infinite.
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, float> edges[] = {
      {"3.4028235e38", kMax}, {"-3.4028235e38", -kMax}, {"3.4028236e38", kInf}, {"-1e39", -kInf}};
  for (const auto& [text, want] : edges) {
    SCOPED_TRACE(text);
    auto v = JsonStringToLisp(text);
    ASSERT_TRUE(v) << v.error().Text();
    ASSERT_NE(*v, nullptr);
    EXPECT_EQ((*v)->Type, FloatType);
    EXPECT_EQ(FloatValue(v->get()), want);
  }
}

TEST_F(JsonTest, AlistFamilyObjectsArraysAndNull) {
  auto v = JsonStringToLisp(R"({"b":[true,null,2.5,"x"],"a":{"c":false}})");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ((*v)->Type, AlistType);
  EXPECT_EQ(String(*v), R"((("a" . (("c" . #f))) ("b" . (#t () 2.5 "x"))))");
  auto b = Assoc(StringWithValue("b"), *v);
  ASSERT_TRUE(b && *b != nullptr);

  // Members in the byte order of their names; of a repeated name the last one stands. Past
  // sixteen members too.
  std::string wide = "{";
  for (int i = 20; i > 0; --i) wide += "\"k" + std::to_string(i % 10) + "\":" + std::to_string(i) + ",";
  wide += "\"K\":0}";
  const std::pair<std::string, const char*> orders[] = {
      {R"({"b":1,"a":2,"b":3,"B":4})", R"((("B" . 4) ("a" . 2) ("b" . 3)))"},
      {R"({"\u00e9":1,"z":2})", "((\"z\" . 2) (\"\u00e9\" . 1))"},
      {wide, R"((("K" . 0) ("k0" . 10) ("k1" . 1) ("k2" . 2) ("k3" . 3) ("k4" . 4) ("k5" . 5) ("k6" . 6) ("k7" . 7) ("k8" . 8) ("k9" . 9)))"},
  };
  for (const auto& [text, printed] : orders) {
    auto o = JsonStringToLisp(text);
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(String(*o), printed) << text;
  }

  EXPECT_TRUE(NilP(*JsonStringToLisp("{}")));
  EXPECT_TRUE(NilP(*JsonStringToLisp("[]")));
  EXPECT_EQ(*JsonStringToLisp("null"), nullptr);
}

TEST_F(JsonTest, FrameFamilyObjectsBecomeFrames) {
  auto v = JsonStringToLispWithFrames(R"({"a":1,"b":[true,2.5],"n":null,"e":{},"l":[]})");
  ASSERT_TRUE(v) << v.error().Text();
  FrameMap* f = FrameValue(*v);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(String(f->Get("a:")), "1");
  EXPECT_EQ(String(f->Get("b:")), "(#t 2.5)");
  EXPECT_TRUE(f->HasSlot("n:"));
  EXPECT_EQ(f->Get("n:"), nullptr);
  ASSERT_NE(FrameValue(f->Get("e:")), nullptr);
  EXPECT_EQ(FrameValue(f->Get("e:"))->Size(), 0u);
  EXPECT_TRUE(NilP(f->Get("l:")));
  EXPECT_EQ(f->Get("l:")->Type, ConsCellType);
}

TEST_F(JsonTest, MalformedTextFailsInBothFamilies) {
  for (const char* text : {"", "{", "[1,", "{\"a\" 1}", "tru"}) {
    SCOPED_TRACE(text);
    auto a = JsonStringToLisp(text);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Text(), std::string("Badly formed json: '") + text + "'");
    EXPECT_FALSE(JsonStringToLispWithFrames(text));
  }
}

TEST_F(JsonTest, AlistFamilyEncoding) {
  // Floats and Booleans are kept; frames and functions have no form here.
  EXPECT_EQ(LispToJsonString(Alist(Read("((b . 2.5) (a . 1) (t . #t))"))), R"({"a":1,"b":2.5,"t":true})");
  EXPECT_EQ(LispToJsonString(Read("(1 x \"y\")")), R"([1,"x","y"])");
  EXPECT_EQ(LispToJsonString(Lisp("{a: 1}")), R"("")");
  EXPECT_EQ(LispToJsonString(AlistCons(AlistCellCons(Intern("a"), IntegerWithValue(1)),
                                               AlistCons(AlistCellCons(Intern("a"), IntegerWithValue(2)), nullptr))), R"({"a":2})");
  EXPECT_EQ(LispToJsonString(Alist(Read("((5 . 1))"))), R"({"":1})");
  EXPECT_EQ(LispToJsonString(Intern("a:")), R"("a:")");
  EXPECT_EQ(LispToJsonString(nullptr), "null");
  EXPECT_EQ(LispToJsonString(EmptyCons()), "[]");
}

TEST_F(JsonTest, FrameFamilyEncoding) {
  DataPtr f = Lisp("{b: 2 a: 1 p*: {x: 1.5} t: #f}");
  FrameValue(f)->Set("f:", FunctionWithValue(MakeFunction("f", nullptr, Read("(1)"), Ref<SymbolTableFrame>(env_.get()))));
  EXPECT_EQ(LispWithFramesToJsonString(f), R"({"a":1,"b":2,"p*":{"x":1.5},"t":false})");
  EXPECT_EQ(LispWithFramesToJsonString(Lisp("[1 2]")), "[1,2]");
  EXPECT_EQ(LispWithFramesToJsonString(Alist(Read("((a . 1))"))), R"("")");
  EXPECT_EQ(LispWithFramesToJsonString(Lisp("{s: \"<a&b>\xE2\x80\xA8\\\"\"}")),
            R"({"s":"\u003ca\u0026b\u003e\u2028\""})");
  EXPECT_EQ(LispWithFramesToJsonString(Lisp("{s: (string-upcase \"\xff\")}")), "{\"s\":\"\xEF\xBF\xBD\"}");
  // A NaN Float cannot be written: the empty text, never a partial document.
  EXPECT_EQ(LispWithFramesToJsonString(FloatWithValue(std::numeric_limits<float>::quiet_NaN())), "");
  EXPECT_EQ(LispWithFramesToJsonString(FloatWithValue(1e-7f)), "1e-7");
}

TEST_F(JsonTest, FrameThatHoldsItselfIsCutOff) {
  DataPtr f = Lisp("{a: 1}");
  FrameValue(f)->Set("me*:", f);
  ASSERT_NE(FrameValue(f), nullptr);
  EXPECT_EQ(LispWithFramesToJsonString(f), R"({"a":1,"me*":null})");
  FrameValue(f)->Remove("me*:");  // break the cycle so the test frees what it made
}

TEST_F(JsonTest, CanonicalTextRoundTrips) {
  const std::string frames = R"({"a":[1,2.5,"x\"y\\\n\u003c",[],{"c":true}],"b":null,"d":{},"n":-9007199254740993})";
  auto f = JsonStringToLispWithFrames(frames);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(LispWithFramesToJsonString(*f), frames);
  EXPECT_EQ(base::JsonMarshal(LispWithFramesToJson(*f)).value(), frames);

  const std::string alist = R"({"a":[1,2.5,"\u0026"],"b":null,"c":{"d":false}})";
  auto a = JsonStringToLisp(alist);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(LispToJsonString(*a), alist);

  // The value-tree entry points agree with the text ones.
  auto tree = base::JsonParse(alist, base::JsonNumbers::kExact).value();
  EXPECT_EQ(LispToJson(JsonToLisp(tree)), tree);
}

TEST_F(JsonTest, DeepNestingIsCutOffNotOverflowed) {
  DataPtr list = IntegerWithValue(1);
  for (int i = 0; i < 5000; ++i) list = Cons(list, nullptr);
  const std::string text = LispWithFramesToJsonString(list);
  EXPECT_TRUE(text.starts_with("[[[["));
  EXPECT_NE(text.find("null"), std::string::npos);
  EXPECT_EQ(text.find('1'), std::string::npos);
  // A list whose tail leads back into itself ends too.
  DataPtr ring = Read("(1 2 3)");
  SetCdr(Cddr(ring), ring);
  EXPECT_EQ(LispToJsonString(ring), "[1,2,3]");
  SetCdr(Cddr(ring), Cdr(ring));
  EXPECT_EQ(LispToJsonString(ring), "[1,2,3]");
  SetCdr(Cddr(ring), nullptr);
}

struct Settings {
  std::int64_t a = 0;
  std::string b;
  std::int64_t C = 7;
  std::int64_t skipped = 3;
  static base::JsonFields JsonDecl() {
    return {"Settings",
            {base::JsonField<&Settings::a>("a,omitempty"), base::JsonField<&Settings::b>("b"),
             base::JsonField<&Settings::C>("C"), base::JsonField<&Settings::skipped>("-")}};
  }
};

TEST_F(JsonTest, HostRecordsBecomeFrames) {
  auto v = JsonToLispWithFrames(Settings{});
  ASSERT_TRUE(v) << v.error().Text();
  FrameMap* f = FrameValue(*v);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 2u);
  EXPECT_EQ(String(f->Get("b:")), R"("")");
  EXPECT_EQ(String(f->Get("C:")), "7");
}

TEST_F(JsonTest, TransformJsonAppliesToValuesAsTheyAre) {
  auto double21 = TransformJson(Read("(lambda (v p) (* v 2))"), IntegerWithValue(21), nullptr);
  EXPECT_EQ(Printed(double21), "42");
  // A list value is data, not a call.
  auto first = TransformJson(Read("(lambda (v p) v)"), Read("(1 2)"), IntegerWithValue(0));
  EXPECT_EQ(Printed(first), "(1 2)");
  EXPECT_FALSE(TransformJson(Read("(car 5)"), nullptr, nullptr));
}

}  // namespace parenth_json_test
}  // namespace parenth
