/*
 * Pins the printed text of runtime values, built directly with the C++ constructors instead of
 * being read from Lisp source. Two printers are compared: String gives the form with quotes and
 * escapes, PrintString the bare text. The fixture initialises the interpreter once, before the
 * first test, because some cases need the global environment and its bindings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "parenth/callable.h"
#include "parenth/data.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/port.h"

namespace parenth {
namespace print_test {

class PrintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLisp(); }
};

// The digits are the fewest that read back as the same 32-bit float. Exponent form starts below
// 1e-4 and at 1e6. A finite result without a decimal point gets ".0" at its end, after the
// exponent too, so 1000000 prints as 1e+06.0 while 1234567 already has its point.
TEST_F(PrintTest, FloatForms) {
  struct FloatCase {
    float f;
    const char* text;
  };
  const FloatCase cases[] = {
      {1.5f, "1.5"},
      {2.5f, "2.5"},
      {3.0f, "3.0"},
      {7.0f, "7.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05.0"},
      {0.000123f, "0.000123"},
      {123456.0f, "123456.0"},
      {1000000.0f, "1e+06.0"},
      {1234567.0f, "1.234567e+06"},
      {100000.0f, "100000.0"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "1.6777216e+07"},
      {-2.5e-10f, "-2.5e-10"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45.0"},
      {std::numeric_limits<float>::infinity(), "+inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::nanf(""), "nan"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(FloatString(c.f), c.text);
    EXPECT_EQ(String(FloatWithValue(c.f)), c.text);
  }
}

// A null pointer, an empty cell and the value of nil all print alike. A null Car is shown as an
// element only when something follows it, as in (() 1).
TEST_F(PrintTest, ListForms) {
  EXPECT_EQ(String(nullptr), "()");
  EXPECT_EQ(String(EmptyCons()), "()");
  EXPECT_EQ(String(GlobalEnvironment()->ValueOf(Intern("nil"))), "()");
  EXPECT_EQ(String(Cons(nullptr, nullptr)), "()");
  EXPECT_EQ(String(Cons(nullptr, Cons(IntegerWithValue(1), nullptr))), "(() 1)");
  // A list whose Cdr is an association list prints it after a dot.
  DataPtr alist = AlistCons(AlistCellCons(Intern("k"), IntegerWithValue(1)), nullptr);
  EXPECT_EQ(String(Cons(Intern("a"), alist)), "(a . ((k . 1)))");
  EXPECT_EQ(String(AlistCellCons(Intern("a"), nullptr)), "(a . ())");
  EXPECT_EQ(String(AlistCons(nullptr, nullptr)), "()");
  // The Cdr ending in an empty list cell is a proper end.
  EXPECT_EQ(String(Cons(Intern("a"), EmptyCons())), "(a)");
}

TEST_F(PrintTest, StringForms) {
  DataPtr s = StringWithValue("a\"b");
  EXPECT_EQ(String(s), "\"a\\\"b\"");
  // Six characters: two outer quotes, a, the backslash, the escaped quote and b. The next cases
  // show that backslashes and line breaks are not escaped.
  EXPECT_EQ(String(s).size(), 6u);
  EXPECT_EQ(PrintString(s), "a\"b");
  EXPECT_EQ(String(StringWithValue("back\\slash\nline")), "\"back\\slash\nline\"");
  // An invalid byte becomes U+FFFD; valid multi-byte text is kept.
  EXPECT_EQ(String(StringWithValue("x\xFFy\xE2\x82\xAC")), "\"x\xEF\xBF\xBDy\xE2\x82\xAC\"");
  EXPECT_EQ(PrintString(Intern("sym")), "sym");
  EXPECT_EQ(PrintString(IntegerWithValue(-12)), "-12");
}

TEST_F(PrintTest, RecordForms) {
  auto fn = MakeRef<Function>();
  fn->Name = "greet";
  EXPECT_EQ(String(FunctionWithValue(fn)), "<function: greet>");
  auto m = MakeRef<Macro>();
  m->Name = "when";
  EXPECT_EQ(String(MacroWithValue(m)), "<macro: when>");
  auto p = MakeRef<PrimitiveFunction>();
  p->Name = "car";
  EXPECT_EQ(String(PrimitiveWithValue(p)), "<prim: car>");
  EXPECT_EQ(String(EnvironmentWithValue(GlobalEnvironment())), "<environment: SystemGlobal>");
  EXPECT_EQ(String(PortWithValue(MakeRef<Port>("/tmp/out.txt", nullptr))), "<port: /tmp/out.txt>");
  EXPECT_EQ(String(LispTrue()), "#t");
  EXPECT_EQ(String(LispFalse()), "#f");
  EXPECT_EQ(String(IntegerWithValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");

  EXPECT_EQ(String(ByteArrayWithValue({1, 2, 255})), "[1 2 255]");
  EXPECT_EQ(String(ByteArrayWithValue({})), "[]");

  auto obj = std::make_shared<int>(5);
  char expected[96];
  // The text of %p differs between platforms, so the expected string is formatted from the live
  // object's own address.
  std::snprintf(expected, sizeof expected, "<opaque Host object of type Atomic : %p>", static_cast<void*>(obj.get()));
  EXPECT_EQ(String(ObjectWithTypeAndValue("Atomic", obj)), expected);
}

// Slots are added out of order to show the sorting, which goes by byte: "B:" precedes "a:". A slot
// holding null prints as the empty list, and a null frame prints like an empty one.
TEST_F(PrintTest, FramesPrintWithSortedSlots) {
  auto f = MakeRef<FrameMap>();
  f->Set("b:", IntegerWithValue(2));
  f->Set("a:", IntegerWithValue(1));
  f->Set("B:", StringWithValue("up"));
  f->Set("n:", nullptr);
  EXPECT_EQ(String(FrameWithValue(f)), "{B: \"up\" a: 1 b: 2 n: ()}");
  EXPECT_EQ(String(FrameWithValue(MakeRef<FrameMap>())), "{}");
  EXPECT_EQ(String(FrameWithValue(nullptr)), "{}");
}

}  // namespace print_test
}  // namespace parenth
