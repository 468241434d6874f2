/*
 * Checks the reader by feeding it source text and comparing the printed values, node types or
 * error messages that come back. ReadPrint and ReadAllPrint turn a read error into a string as
 * well, so a plain table of input and expected text can serve both outcomes. Later tests go below
 * or around them, to the tokenizer, a file port, the evaluating entry points and a thread with a
 * small stack. The tests share one initialised interpreter, and paths such as data/sample.lisp are
 * relative, so the working directory must hold the data directory.
 */
#include "parenth/reader.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/internal/tokenizer.h"
#include "parenth/port.h"

namespace parenth {
namespace reader_test {

class ReaderTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one, so whatever a test leaves
  // in the global environment stays there for those after it.
  static void SetUpTestSuite() { InitLisp(); }
};

// A null value, an empty input and a lone comment come back as "()" alike, so a case that expects
// "()" does not show which of them was read.
std::string ReadPrint(std::string_view text) {
  auto v = Parse(text);
  if (!v) return "error: " + v.error().Text();
  return String(*v);
}

// On an error the result is that one error entry; expressions read before it are dropped. A test
// that needs them has to call ParseAll with its own vector.
std::vector<std::string> ReadAllPrint(std::string_view text) {
  std::vector<std::string> out;
  auto all = ParseAll(text);
  if (!all) {
    out.push_back("error: " + all.error().Text());
    return out;
  }
  for (const DataPtr& v : *all) out.push_back(String(v));
  return out;
}

// For read errors, out holds the bare message and the test adds the "error: " prefix that
// ReadPrint puts in front.
struct Case {
  const char* in;
  const char* out;
};

// Read, then print: the text each form has on the console.
TEST_F(ReaderTest, ReadsAndPrintsForms) {
  // The printed text is not always the input. In strings, \n becomes a line feed, \t just loses
  // its backslash, and printing escapes quotes but not backslashes. A bytearray of literals is
  // built while reading, with -1 wrapping to 255, but a symbol or list inside it turns the whole
  // into a list->bytearray call, as its value is known only at evaluation. Floats switch to an
  // exponent at 1000000 and at 0.00001, and ".0" is added when the text has no period: 1e+06
  // prints as 1e+06.0, while 1.234567e+06 stays as it is.
  const Case cases[] = {
      {"(a . b)", "(a . b)"},
      {"(a b . c)", "(a b . c)"},
      {"(a .b)", "(a .b)"},
      {"( . x)", "x"},
      {"(a (b c) ())", "(a (b c) ())"},
      {"()", "()"},
      {"'x", "'x"},
      {"'()", "'()"},
      {"(quote x y)", "'x"},
      {"(quote)", "'()"},
      {"(quote . x)", "(quote . x)"},
      {"`(a ,b ,@c)", "(quasiquote (a (unquote b) (unquote-splicing c)))"},
      {R"("a\"b")", R"("a\"b")"},
      {R"("a\nb")", "\"a\nb\""},
      {R"("a\tb")", R"("atb")"},
      {R"("a\\b")", R"("a\b")"},
      {R"("")", R"("")"},
      {"\"h\xC3\xA9llo\"", "\"h\xC3\xA9llo\""},
      {"-5", "-5"},
      {"42", "42"},
      {"0x1F", "31"},
      {"#xff", "255"},
      {"#b101", "5"},
      {"1.5", "1.5"},
      {"3.", "3.0"},
      {"-2.25", "-2.25"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05.0"},
      {"123456.0", "123456.0"},
      {"1000000.0", "1e+06.0"},
      {"1234567.0", "1.234567e+06"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"[1 2 255]", "[1 2 255]"},
      {"[]", "[]"},
      {"[-1 0]", "[255 0]"},
      {"[1 x]", "(list->bytearray (list 1 x))"},
      {"[1 (f 2)]", "(list->bytearray (list 1 (f 2)))"},
      {"{a: 1}", "(make-frame a: 1)"},
      {"{}", "(make-frame)"},
      {"#t", "#t"},
      {"#f", "#f"},
      {")", ")"},
      {"+5", "+5"},
      {".5", ".5"},
      {"<-ch", "<-ch"},
      {"(a ; comment\n b)", "(a b)"},
      {"; only a comment", "()"},
      {"", "()"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadPrint(c.in), c.out) << "input: " << c.in;
}

// A token ends at the first character that cannot continue it, and the next one starts right
// there, with no separator needed.
TEST_F(ReaderTest, SplitsTokensAsSpecified) {
  using V = std::vector<std::string>;
  // A number takes one period at most. The rest starts with a period, which makes .3 a symbol and
  // not a float.
  EXPECT_EQ(ReadAllPrint("1.2.3"), (V{"1.2", ".3"}));
  // A minus begins a negative number only at the start of a token, so this is two integers and not
  // a subtraction.
  EXPECT_EQ(ReadAllPrint("1-2"), (V{"1", "-2"}));
  EXPECT_EQ(ReadAllPrint("0X1F"), (V{"0", "X1F"}));
  EXPECT_EQ(ReadAllPrint("- 5"), (V{"-", "5"}));
  EXPECT_EQ(ReadAllPrint("1a"), (V{"1", "a"}));
  // #t is complete after two characters; what follows becomes a symbol.
  EXPECT_EQ(ReadAllPrint("#true"), (V{"#t", "rue"}));
  // The last value is a list of three symbols, although it prints just like a pair.
  EXPECT_EQ(ReadAllPrint("a.b x: (a .\nb)"), (V{"a.b", "x:", "(a . b)"}));
  // No-break space separates; a superscript digit inside a symbol is part of it.
  EXPECT_EQ(ReadAllPrint("a\xC2\xA0" "b x\xC2\xB2"), (V{"a", "b", "x\xC2\xB2"}));
  // A closing parenthesis without an open list is a value of its own and does not end the read.
  EXPECT_EQ(ReadAllPrint("a ) b"), (V{"a", ")", "b"}));
}

TEST_F(ReaderTest, AtomsHaveTheirKinds) {
  struct KindCase {
    const char* in;
    std::uint8_t type;
  };
  const KindCase cases[] = {
      {"-5", IntegerType}, {"3.", FloatType}, {"+5", SymbolType}, {".5", SymbolType},
      {"\"s\"", StringType}, {"[1]", BoxedObjectType}, {"x:", SymbolType}, {"#t", BooleanType},
  };
  for (const KindCase& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    // The empty list is a null pointer, so a successful parse alone does not allow reading Type.
    ASSERT_NE(v->get(), nullptr) << c.in;
    EXPECT_EQ((*v)->Type, c.type) << c.in;
  }
  // Booleans and symbols are shared nodes, so these checks compare pointers and would fail on an
  // equal copy.
  EXPECT_EQ(Parse("#t")->get(), LispTrue());
  EXPECT_EQ(Parse("#f")->get(), LispFalse());
  EXPECT_EQ(Parse("abc")->get(), Intern("abc"));
  EXPECT_TRUE(NakedP(*Parse("x:")));
  EXPECT_EQ(FloatValue(*Parse("0.1")), 0.1f);  // nearest 32-bit float
  // Only a period followed by a space is the dot of a pair; before a line feed it is a symbol.
  EXPECT_EQ(Length(*Parse("(a . b)")), 2);
  EXPECT_EQ(Length(*Parse("(a .\nb)")), 3);
}

// Printed forms that are reader syntax read back as equal values and print the same again.
TEST_F(ReaderTest, PrintedFormsRoundTrip) {
  const char* forms[] = {
      "(a . b)", "(1 (2 . 3) \"q\\\"uote\" #t #f)", "'x", "(a b . c)", "[0 1 254 255]",
      "(1.5 3.0 -0.0 1e-05.0)", "(x: y:: <-ch ch<-)", "((a . 1) (b . 2))", "\"multi\nline\"",
  };
  for (const char* form : forms) {
    auto first = Parse(form);
    ASSERT_TRUE(first) << form;
    const std::string printed = String(*first);
    auto again = Parse(printed);
    ASSERT_TRUE(again) << printed;
    // The second reading is compared with the first, not with the form, which may itself print
    // differently.
    EXPECT_TRUE(IsEqual(*first, *again)) << form << " printed as " << printed;
    EXPECT_EQ(String(*again), printed);
  }
  // Floats with exponent forms read back through their printed text.
  for (float f : {1e6f, 1e-5f, 1234567.f, 3.f, 0.1f, 16777216.f}) {
    const std::string printed = FloatString(f);
    // ParseAll is needed because a text with an exponent does not read as one number. For such
    // values the test asks only that reading succeeds; 3.f and 0.1f, printed without an exponent,
    // get to the value check.
    auto back = ParseAll(printed);
    ASSERT_TRUE(back);
    // "1e+06.0" is not reader syntax for a float; the digits before the exponent are.
    if (printed.find('e') == std::string::npos) {
      ASSERT_EQ(back->size(), 1u) << printed;
      EXPECT_EQ(FloatValue((*back)[0]), f) << printed;
    }
  }
}

// A printed frame reads back as the constructor of an equal frame, slots in sorted order.
TEST_F(ReaderTest, PrintedFrameReadsAsItsConstructor) {
  auto f = MakeRef<FrameMap>();
  // Set before a: on purpose, so that the expected order can come only from sorting.
  f->Set("b:", Parse("(x . y)").value());
  f->Set("a:", IntegerWithValue(1));
  const std::string printed = String(FrameWithValue(f));
  EXPECT_EQ(printed, "{a: 1 b: (x . y)}");
  EXPECT_EQ(ReadPrint(printed), "(make-frame a: 1 b: (x . y))");
}

TEST_F(ReaderTest, ReportsReadErrors) {
  // Edge cases worth knowing: after the dot of a pair exactly one expression may follow; 256 is
  // refused in a bytearray although -1 is accepted; sixteen F digits exceed the signed 64-bit
  // range; and a superscript two at the start of a token is taken for a number and fails, while
  // inside a symbol it is accepted.
  const Case cases[] = {
      {"\"abc", "Unexpected EOF (unterminated string)"},
      {"(a \"b", "Unexpected EOF (unterminated string)"},
      {"\"ends in backslash\\", "Unexpected EOF (unterminated string)"},
      {"'", "Unexpected EOF (expected an expression after ')"},
      {"(a '", "Unexpected EOF (expected an expression after ')"},
      {",@", "Unexpected EOF (expected an expression after ,@)"},
      {"(a b", "Unexpected EOF (expected closing parenthesis)"},
      {"((a)", "Unexpected EOF (expected closing parenthesis)"},
      {"(a . ", "Unexpected EOF (expected closing parenthesis)"},
      {"(a . b c)", "Expected ')'"},
      {"[1 2", "Unexpected EOF (expected closing bracket)"},
      {"{a: 1", "Unexpected EOF (expected closing brace)"},
      {"[256]", "Numeric literals in a bytearray must be bytes. Encountered 256."},
      {"[1.5]", "Bytearray elements must be numbers, symbols, or lists (function calls). Encountered 1.5."},
      {"[\"s\"]", "Bytearray elements must be numbers, symbols, or lists (function calls). Encountered \"s\"."},
      {"#q", "Illegal character: #q"},
      {"|", "Illegal character: 124"},
      {"(1 |)", "Illegal character: 124"},
      {"0x", "Invalid Hexadecimal literal: "},
      {"#xZZ", "Invalid Hexadecimal literal: "},
      {"99999999999999999999", "Integer literal out of range: 99999999999999999999"},
      {"0xFFFFFFFFFFFFFFFF", "Hexadecimal literal out of range: FFFFFFFFFFFFFFFF"},
      {"\xC2\xB2", "Invalid Integer literal: \xC2\xB2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadPrint(c.in), std::string("error: ") + c.out) << "input: " << c.in;
}

// The tokenizer does not move past an illegal token, so the 1 behind it is never reached. A loop
// over ParseExpression must stop at the first error, or it would get the same one forever.
TEST_F(ReaderTest, IllegalTokenStaysInHand) {
  auto t = NewTokenizerFromString("#q 1");
  bool eof = false;
  auto first = t->ParseExpression(&eof);
  auto second = t->ParseExpression(&eof);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().Text(), "Illegal character: #q");
  EXPECT_EQ(second.error().Text(), "Illegal character: #q");
}

TEST_F(ReaderTest, ParseAllKeepsWhatWasReadBeforeAnError) {
  std::vector<DataPtr> out;
  auto st = ParseAll("a (b) \"c", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Unexpected EOF (unterminated string)");
  // The failed call leaves a and (b) in the caller's vector, so a caller must look at the status
  // and not at the size.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(String(out[1]), "(b)");
  // A () between expressions is an expression like any other for ParseAll.
  EXPECT_EQ(ReadAllPrint("a () b"), (std::vector<std::string>{"a", "()", "b"}));
}

TEST_F(ReaderTest, ReadsExpressionsOneByOneFromAPort) {
  std::FILE* f = std::fopen("data/sample.lisp", "rb");
  ASSERT_NE(f, nullptr);
  auto port = MakeRef<Port>("data/sample.lisp", f);
  std::vector<std::string> got;
  // Six reads for four expressions: the last two show that the end of the file is reported again
  // on each further read.
  for (int i = 0; i < 6; ++i) {
    auto v = ParseObjectFromFileInEnv(port.get(), GlobalEnvironment());
    ASSERT_TRUE(v) << v.error().Text();
    got.push_back(String(*v));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"(define answer 42)", "'quoted", "\"text with \\\"quotes\\\"\"",
                                           "[1 2 3]", "__EOF__", "__EOF__"}));
  // The end marker is the interned symbol itself, so callers can compare pointers, and source text
  // that spells __EOF__ gives the same node.
  EXPECT_EQ(Parse("__EOF__")->get(), EofSymbol());
}

TEST_F(ReaderTest, ReadFileGivesTextOrTheSystemError) {
  auto text = ReadFile("data/sample.lisp");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("(define answer 42)"), std::string::npos);
  auto missing = ReadFile("data/no-such-file.lisp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open data/no-such-file.lisp: no such file or directory");
  auto processed = ProcessFileInEnvironment("data/no-such-file.lisp", GlobalEnvironment());
  ASSERT_FALSE(processed);
  // The file's open error is passed on unchanged, with the path already in it.
  EXPECT_EQ(processed.error().Text(), missing.error().Text());
}

// The read loop of the evaluating entry points: a top-level () or the end of input stops it
// before anything is evaluated, a read error is returned as it is.
TEST_F(ReaderTest, EvaluatingEntryPointsStopBeforeEvaluationWhereTheyShould) {
  SymbolTableFrame* global = GlobalEnvironment();
  auto empty = ParseAndEvalAllInEnvironment("() (define b 2)", global);
  ASSERT_TRUE(empty);
  // Stopping at () counts as success with a null value, so a caller cannot take null for a
  // failure.
  EXPECT_EQ(empty->get(), nullptr);
  auto comment = ParseAndEvalAllInEnvironment("  ; nothing here\n", global);
  ASSERT_TRUE(comment);
  auto readError = ParseAndEvalAllInEnvironment("(a b", global);
  ASSERT_FALSE(readError);
  EXPECT_EQ(readError.error().Text(), "Unexpected EOF (expected closing parenthesis)");
  auto single = ParseAndEvalInEnvironment("()", global);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->get(), nullptr);
}


// Nesting deeper than the reader allows is a read error naming the line, on every entry point,
// never a stack overflow; nesting that real sources use still reads.
TEST_F(ReaderTest, DeepNestingIsAReadErrorNamingTheLine) {
  const std::string deep(20000, '(');
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {deep, "Expression nested too deeply at line 1"},
      {std::string(20000, '{'), "Expression nested too deeply at line 1"},
      {"(a\n b\n" + std::string(20000, '['), "Expression nested too deeply at line 3"},
      {std::string(20000, '\'') + "x", "Expression nested too deeply at line 1"},
      {"(list " + std::string(3000, '(') + "\n" + std::string(9000, '('), "Expression nested too deeply at line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto parsed = Parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.want);
  }
  auto evaluated = ParseAndEvalAllInEnvironment("(define fine 1)\n" + deep, GlobalEnvironment());
  ASSERT_FALSE(evaluated);
  EXPECT_EQ(evaluated.error().Text(), "Expression nested too deeply at line 2");

  std::string nested = std::string(1000, '(') + std::string(1000, ')');
  auto ok = Parse(nested);
  ASSERT_TRUE(ok);
  EXPECT_EQ(String(*ok), nested);
}

// A task with a small stack reads as deep as any other: the depth limit, not the stack, ends a
// deep read, and input within it is read whole.
TEST_F(ReaderTest, ASmallStackReadsToTheSameDepthLimit) {
  // The thread writes got and the main thread compares it after the join. The fatal ASSERT macros
  // need a function returning void, so they cannot be used inside the thread function.
  struct Case {
    std::string text;
    std::string want;  // the error, or how many lists deep the read value is
    std::string got;
  };
  std::vector<Case> cases = {
      {std::string(20000, '('), "Expression nested too deeply at line 1", ""},
      {"(list " + std::string(3000, '(') + "\n" + std::string(9000, '('), "Expression nested too deeply at line 2", ""},
      {std::string(9000, '(') + "1" + std::string(9000, ')'), "9000 deep", ""},
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread offers no way to choose a stack size, so the test uses pthreads directly.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    for (Case& c : *static_cast<std::vector<Case>*>(p)) {
      auto parsed = Parse(c.text);
      if (!parsed) {
        c.got = parsed.error().Text();
        continue;
      }
      int depth = 0;
      // Walks down the first elements in a loop, so that measuring the depth uses no stack of its
      // own. For ((1)) it counts 2.
      for (const Data* d = parsed->get(); IsConsKind(d); d = Car(d)) ++depth;
      c.got = std::to_string(depth) + " deep";
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &cases), 0);
  // The join must come before got is read and before cases goes out of scope, since the thread
  // works on that vector through a pointer.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.text.substr(0, 12);
}

}  // namespace reader_test
}  // namespace parenth
