// Ports, list-directory and the tilde formatter, through the evaluator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "parenth/tests/test_util.h"

namespace parenth {
namespace ports_test {

using testing::CapturedStdout;
using testing::EvalCase;
using testing::ReadAll;
using testing::RunEvalCases;
using testing::TempDir;
using testing::Value;

// A width pads on the right, or on the left with @, and never cuts: "abc" in width 1 stays whole.
// v takes the number from the argument list and so uses up one more argument. A tilde before a
// line break drops the break and the indentation after it; with @ the break stays and only the
// indentation goes. ~a leaves the quotes off a string argument, but strings inside a list keep
// them. The index in an error is where scanning stopped: "~12@" has four characters, so it is 4.
TEST(Format, Directives) {
  RunEvalCases({
      {"(format #f \"~5a|\" \"ab\")", "\"ab   |\""},
      {"(format #f \"~5@a|\" \"ab\")", "\"   ab|\""},
      {"(format #f \"~1a|\" \"abc\")", "\"abc|\""},
      {"(format #f \"~v%\" 2)", "\"\n\n\""},
      {"(format #f \"~%\")", "\"\n\""},
      {"(format #f \"~3~\")", "\"~~~\""},
      {"(format #f \"~#~\")", "\"~\""},
      {"(format #f \"~s\" \"q\")", "\"\\\"q\\\"\""},
      {"(format #f \"~a\" \"q\")", "\"q\""},
      {"(format #f \"~A and ~S\" '(1 \"x\") '(1 \"x\"))", "\"(1 \\\"x\\\") and (1 \\\"x\\\")\""},
      {"(format #f \"~a\")", "\"()\""},
      {"(format #f \"a~\n    b\")", "\"ab\""},
      {"(format #f \"a~@\n  \t  b\")", "\"a\nb\""},
      {"(format #f \"~va|\" 3 'x)", "\"x  |\""},
      {"(format #f \"~va\" \"x\")", "format encountered a size argument mismatch at index 1", EvalCase::kErrorContains},
      {"(format #f \"~#~\" 1 2)", "number of replacements in the control string and number of arguments must be equal",
       EvalCase::kErrorContains},
      {"(format #f \"x\" 1)", "number of replacements in the control string and number of arguments must be equal",
       EvalCase::kErrorContains},
      {"(format #f \"~q\" 1)", "format encountered an unsupported substitution at index 1", EvalCase::kErrorContains},
      {"(format #f \"ab~\")", "format encountered an unsupported substitution at index 3", EvalCase::kErrorContains},
      {"(format #f \"~12@\")", "format encountered an unsupported substitution at index 4", EvalCase::kErrorContains},
      {"(format #f \"~99999999999999999999a\" 1)", "value out of range", EvalCase::kErrorContains},
      {"(format 3 \"x\")", "format expects its second argument be a boolean or port, but was 3", EvalCase::kErrorContains},
      {"(format #f 3)", "format expects its second argument be a string", EvalCase::kErrorContains},
  });
}

// "@" pads only the directive that carries it.
TEST(Format, AtModifierBelongsToItsOwnDirective) {
  // The first field pads x on the left to "  x" and the second pads y on the right to "y  ", so a
  // flag carried over would show as "  x  y|".
  EXPECT_EQ(Value("(format #f \"~@3a~3a|\" \"x\" \"y\")"), "\"  xy  |\"");
  EXPECT_EQ(Value("(format #f \"~@\n  ~a~\n  b\" 1)"), "\"\n1b\"");
}

// With #t the text goes to standard output and the call itself returns the empty list, so the
// output and the value are captured separately.
TEST(Format, Destinations) {
  std::string printed;
  EXPECT_EQ(CapturedStdout([&] { printed = Value("(format #t \"~a-~a\" 1 2)"); }), "1-2");
  EXPECT_EQ(printed, "()");
  TempDir dir("ports");
  const std::string f = dir / "fmt.txt";
  Value("(define fmt-port (open-output-file \"" + f + "\"))");
  EXPECT_EQ(Value("(format fmt-port \"<~a>\" 5)"), "()");
  // Closing comes before the file is read, so the check doesn't depend on buffered output.
  Value("(close-port fmt-port)");
  EXPECT_EQ(ReadAll(f), "<5>");
}

// One environment is passed to every step, because the ports are Lisp variables that later
// expressions look up by name. Closing a port twice is harmless, but writing after the close is an
// error and must leave the file unchanged.
TEST(Ports, WriteAndReadBack) {
  TempDir dir("ports");
  const std::string f = dir / "data.lsp";
  auto env = testing::NewTestEnvironment("ports-rw");
  Value("(define out (open-output-file \"" + f + "\"))", env.get());
  RunEvalCases(
      {
          {"(write '(a \"s\" 1.5) out)", "()"},
          {"(newline out)", "()"},
          {"(write-string \"(b c)\" out)", "()"},
          {"(close-port out)", "()"},
          {"(close-port out)", "()"},
          {"(write-string \"late\" out)", "file already closed", EvalCase::kErrorContains},
      },
      env.get());
  // The rejected "late" is absent, and no line break follows the last write because only newline
  // adds one.
  EXPECT_EQ(ReadAll(f), "(a \"s\" 1.5)\n(b c)");
  Value("(define in (open-input-file \"" + f + "\"))", env.get());
  // The port keeps its position between reads, so each call returns the next expression and the
  // third meets the end. The end marker is an ordinary symbol: quoting __EOF__ satisfies
  // eof-object? too.
  RunEvalCases(
      {
          {"(read in)", "(a \"s\" 1.5)"},
          {"(read in)", "(b c)"},
          {"(eof-object? (read in))", "#t"},
          {"(eof-object? 'x)", "#f"},
          {"(eof-object? '__EOF__)", "#t"},
          {"(close-port in)", "()"},
      },
      env.get());
}

// Both ports are open on the file at once. Appending puts each write at the current end; with
// separate offsets from 0 the second would overwrite the first. Opening without #t empties the
// file.
TEST(Ports, AppendAndTruncate) {
  TempDir dir("ports");
  const std::string f = dir / "log.txt";
  auto env = testing::NewTestEnvironment("ports-append");
  Value("(define a (open-output-file \"" + f + "\" #t))", env.get());
  Value("(define b (open-output-file \"" + f + "\" #t))", env.get());
  Value("(write-string \"one\" a)", env.get());
  Value("(write-string \"two\" b)", env.get());
  Value("(close-port a)", env.get());
  Value("(close-port b)", env.get());
  EXPECT_EQ(ReadAll(f), "onetwo");
  Value("(close-port (open-output-file \"" + f + "\"))", env.get());
  EXPECT_EQ(ReadAll(f), "");
  Value("(define c (open-output-file \"" + f + "\"))", env.get());
  Value("(write-bytes (list->bytearray '(65 0 66)) c)", env.get());
  Value("(close-port c)", env.get());
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  EXPECT_EQ(ReadAll(f), std::string("A\0B", 3));
}

// Where both arguments are wrong, as in (write-bytes 1 2), the first is the one reported. Only
// part of the text is matched, so surrounding context may differ.
TEST(Ports, Errors) {
  RunEvalCases({
      {"(open-input-file 5)", "open-input-port expects its argument to be a string", EvalCase::kErrorContains},
      {"(open-output-file 'x)", "open-output-port expects its argument to be a string", EvalCase::kErrorContains},
      {"(open-input-file \"/no/such/file\")", "open /no/such/file: No such file or directory", EvalCase::kErrorContains},
      {"(close-port 1)", "close-port expects its argument be a port", EvalCase::kErrorContains},
      {"(write-bytes 1 2)", "write expects its first argument to be a bytearray", EvalCase::kErrorContains},
      {"(write-bytes (list->bytearray '(1)) 2)", "write expects its second argument be a port", EvalCase::kErrorContains},
      {"(write 1 2)", "write expects its second argument be a port", EvalCase::kErrorContains},
      {"(write-string 1)", "write-string expects its first argument to be a string", EvalCase::kErrorContains},
      {"(write-string \"a\" 1)", "write-string expects its second argument be a port", EvalCase::kErrorContains},
      {"(newline 1)", "newline expects its argument be a port", EvalCase::kErrorContains},
      {"(read 1)", "read expects its argument be a port", EvalCase::kErrorContains},
  });
}

TEST(Ports, ReadReportsSyntaxErrors) {
  TempDir dir("ports");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Lisp opens it.
  std::ofstream(dir / "bad.lsp") << "(a b";
  Value("(define bad-port (open-input-file \"" + dir / "bad.lsp" + "\"))");
  // Input that ends inside a list must be an error, not the end marker that a read at a clean end
  // gives.
  EXPECT_FALSE(testing::EvalString("(read bad-port)"));
  Value("(close-port bad-port)");
}

TEST(Ports, ListDirectory) {
  TempDir dir("ports");
  // The directory has to exist first, since opening a stream for sub/d.lsp doesn't create it.
  std::filesystem::create_directory(dir / "sub");
  for (const char* name : {"b.lsp", "a.lsp", "c.txt", "sub/d.lsp", "[x].lsp"}) std::ofstream(dir / name) << "x";
  const std::string d = dir.str();
  // Results are sorted by byte, so "[" (0x5B) comes before "a" (0x61). A star doesn't match a
  // slash, which keeps sub/d.lsp out.
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"*.lsp\")"),
            "(\"" + d + "/[x].lsp\" \"" + d + "/a.lsp\" \"" + d + "/b.lsp\")");
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"?.txt\")"), "(\"" + d + "/c.txt\")");
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"*/*.lsp\")"), "(\"" + d + "/sub/d.lsp\")");
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"[ab].lsp\")"), "(\"" + d + "/a.lsp\" \"" + d + "/b.lsp\")");
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"[^ab].*\")"), "(\"" + d + "/c.txt\")");
  // Two rounds of escaping apply: the C++ literal gives Lisp two backslashes, which the reader
  // turns into one, so the pattern sees an escaped, literal bracket.
  EXPECT_EQ(Value("(list-directory \"" + d + "\" \"\\\\[x].lsp\")"), "(\"" + d + "/[x].lsp\")");
  // Without a pattern every direct entry is listed: four files and the directory sub make 5.
  EXPECT_EQ(Value("(length (list-directory \"" + d + "/./sub/..\"))"), "5");
  // A missing directory gives an empty list, while a malformed pattern on the next line is an
  // error.
  EXPECT_EQ(Value("(list-directory \"" + d + "/missing\")"), "()");
  EXPECT_FALSE(testing::EvalString("(list-directory \"" + d + "\" \"[a\")"));
}

}  // namespace ports_test
}  // namespace parenth
