// String built-ins, run as Lisp text through the evaluator.
#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth {
namespace parenth_strings_test {

using testing::EvalCase;
using testing::RunEvalCases;

// Splitting keeps empty fields, so "a,,b," has four: a, an empty one, b, and an empty one after
// the last comma. An empty separator splits into characters instead, and é stays whole although it
// takes two bytes in UTF-8. Joining with no separator or with nil puts the parts directly
// together.
TEST(StringsTest, SplitAndJoin) {
  // A row pairs Lisp text with the printed form of its result, so string results keep their
  // quotes. With kErrorContains the second text is a part of the expected error message.
  RunEvalCases({
      {R"((string-split "a,,b," ","))", R"(("a" "" "b" ""))"},
      {R"((string-split "" ","))", R"((""))"},
      {R"((string-split "" ""))", "()"},
      {R"((string-split "abc" ""))", R"(("a" "b" "c"))"},
      {R"((string-split "é!" ""))", R"(("é" "!"))"},
      {R"((string-split "a--b" "--"))", R"(("a" "b"))"},
      {R"((string-split "a b" 'x))", "string-split requires a string separater but was given x.", EvalCase::kErrorContains},
      {R"((string-split 5 ","))", "string-split requires a string", EvalCase::kErrorContains},
      {R"((string-join (list)))", R"("")"},
      {R"((string-join (list "a" "b" "c")))", R"("abc")"},
      {R"((string-join (list "a" "b") ", "))", R"("a, b")"},
      {R"((string-join (list "a" "b") nil))", R"("ab")"},
      {R"((string-join (list "a" 'b)))", "string-join requires a list of strings but b was in the list.",
       EvalCase::kErrorContains},
      {R"((string-join "a"))", R"(string-join requires a list of strings to be joined but was given "a".)",
       EvalCase::kErrorContains},
      {R"((string-join (list "a") 5))", "string-join requires a string separater but was given 5.", EvalCase::kErrorContains},
  });
}

// The second argument of a trim is a set of characters, not a prefix or suffix: with "xy",
// "xxhixy" loses x and x on the left, then y and x on the right. Case changes work character by
// character: ß has no single upper-case character and stays, and capitalizing also lowers
// everything after the first character, later words included.
TEST(StringsTest, TrimsAndCase) {
  // The first row is an ordinary literal, not a raw one, so that the tab, newline and other
  // control characters reach the Lisp string as themselves.
  RunEvalCases({
      {"(string-trim \" \t\n hi \r\n\v\f\")", R"("hi")"},
      {R"((string-trim "xxhixy" "xy"))", R"("hi")"},
      {R"((string-trim "yhy" "xy"))", R"("h")"},
      {R"((string-trim-left "  hi  "))", R"("hi  ")"},
      {R"((string-trim-right "  hi  "))", R"("  hi")"},
      {R"((string-trim 'a))", "string-trim requires a string but was given a.", EvalCase::kErrorContains},
      {R"((string-trim-left "a" 5))", "string-trim requires a string set of trim characters but was given 5.",
       EvalCase::kErrorContains},
      {R"((string-upcase "straße ǆ é"))", R"("STRAßE Ǆ É")"},
      {R"((string-downcase "ÀB"))", R"("àb")"},
      {R"((string-capitalize "hELLO wORLD"))", R"("Hello world")"},
      {R"((string-capitalize ""))", R"("")"},
      {R"((string-capitalize "éA"))", R"("éa")"},
      {R"((string-upcase 'a))", "string-upcase requires a string but was given a.", EvalCase::kErrorContains},
      {R"((string-capitalize! 5))", "string-capitalize! requires a string but was given 5.", EvalCase::kErrorContains},
  });
}

// Defining b as a makes both names share one string cell. The plain form returns a new string and
// leaves a at "abc", while a form ending in ! rewrites the cell, so a change made through either
// name shows through the other.
TEST(StringsTest, BangFormsChangeTheSharedCell) {
  // The rows depend on their order: each one sees the definitions and changes of the rows before
  // it.
  RunEvalCases({
      {R"((define a "abc"))", R"("abc")"},
      {"(define b a)", R"("abc")"},
      {"(string-upcase a)", R"("ABC")"},
      {"a", R"("abc")"},
      {"(string-upcase! a)", R"("ABC")"},
      {"b", R"("ABC")"},
      {"(string-downcase! b)", R"("abc")"},
      {"(string-capitalize! a)", R"("Abc")"},
      {"b", R"("Abc")"},
  });
}

// Lengths and substring positions count bytes: "éa" is 2 + 1 = 3 long, and positions 0 to 1 of "é"
// cut out half a character. Start and end may both equal the length, which gives an empty string;
// for "abc", 3 is accepted and 4 is refused. A float such as 1.0 is refused even when it is whole.
TEST(StringsTest, LengthAndSubstrings) {
  RunEvalCases({
      {R"((string-length "éa"))", "3"},
      {R"((string-null? ""))", "#t"},
      {R"((string-null? " "))", "#f"},
      {R"((string-length 'a))", "string-length requires a string but was given a.", EvalCase::kErrorContains},
      {R"((substring "abc" 3 3))", R"("")"},
      {R"((substring "abc" 0 2))", R"("ab")"},
      {R"((string-length (substring "é" 0 1)))", "1"},
      {R"((substring "abc" 1 4))", "substring requires end < length of the string.", EvalCase::kErrorContains},
      {R"((substring "abc" 4 4))", "substring requires start < length of the string.", EvalCase::kErrorContains},
      {R"((substring "abc" 2 1))", "substring requires start <= end.", EvalCase::kErrorContains},
      {R"((substring "abc" 1.0 2))", "substring requires integer start but was given 1.0.", EvalCase::kErrorContains},
      {R"((substring "abc" 1 'x))", "substring requires integer end but was given x.", EvalCase::kErrorContains},
      {R"((substring "abc" -1 2))", "substring requires a start of 0 or more", EvalCase::kErrorContains},
      {R"((substring "abc" 0 -2))", "substring requires an end of 0 or more", EvalCase::kErrorContains},
      {R"((substring 'abc 0 1))", "substring requires a string but was given abc.", EvalCase::kErrorContains},
      {R"((substring? "" "abc"))", "#t"},
      {R"((substring? "bc" "abc"))", "#t"},
      {R"((substring? "cb" "abc"))", "#f"},
      {R"((string-prefix? "he" "hello"))", "#t"},
      {R"((string-prefix? "hello!" "hello"))", "#f"},
      {R"((string-suffix? "lo" "hello"))", "#t"},
      {R"((string-suffix? "he" "hello"))", "#f"},
      {R"((substring? 'a "abc"))", "substring? requires strings but was given a.", EvalCase::kErrorContains},
      {R"((string-prefix? "a" 5))", "string-prefix? requires a string but was given 5.", EvalCase::kErrorContains},
      {R"((string-suffix? 5 "a"))", "string-suffix? requires a string but was given 5.", EvalCase::kErrorContains},
  });
}

// Plain comparisons go by byte value, so "Z" (90) sorts before "a" (97), and a text sorts before a
// longer one that it begins. The ci forms ignore case outside ASCII too: "a" comes before "B"
// there, although 97 is greater than 66.
TEST(StringsTest, Comparisons) {
  RunEvalCases({
      {R"((string<? "abc" "abd"))", "#t"},
      {R"((string<? "ab" "abc"))", "#t"},
      {R"((string<? "abc" "ab"))", "#f"},
      {R"((string<? "Z" "a"))", "#t"},
      {R"((string<? "z" "é"))", "#t"},  // bytes compare unsigned
      {R"((string=? "ABC" "abc"))", "#f"},
      {R"((string-ci=? "ABC" "abc"))", "#t"},
      {R"((string-ci=? "ÉTÉ" "été"))", "#t"},
      {R"((string-ci<? "a" "B"))", "#t"},
      {R"((string>? "b" "a"))", "#t"},
      {R"((string-ci>? "B" "a"))", "#t"},
      {R"((string<=? "a" "a"))", "#t"},
      {R"((string-ci<=? "A" "a"))", "#t"},
      {R"((string>=? "a" "b"))", "#f"},
      {R"((string-ci>=? "b" "A"))", "#t"},
      {R"((string=? 'a "a"))", "string=? requires a string but was given a.", EvalCase::kErrorContains},
      {R"((string-ci<? "a" 'b))", "string-ci<? requires a string but was given b.", EvalCase::kErrorContains},
  });
}

// The parsed expression is returned as data and not evaluated: the result is the list (+ 1 2), not
// 3, and the text after it is ignored.
TEST(StringsTest, ParseReadsTheFirstExpressionOnly) {
  RunEvalCases({
      {R"((parse "(+ 1 2) 3"))", "(+ 1 2)"},
      {R"((parse "x"))", "x"},
      {"(parse 5)", "parse requires its argument to be a string but it was 5", EvalCase::kErrorContains},
      {R"((parse "(1 2"))", "", EvalCase::kErrorContains},
  });
}

}  // namespace parenth_strings_test
}  // namespace parenth
