// System built-ins through the evaluator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "parenth/internal/cells.h"
#include "parenth/systems_util.h"
#include "parenth/tests/test_util.h"

namespace parenth {
namespace system_test {

using testing::CapturedStdout;
using testing::Contains;
using testing::EvalCase;
using testing::ReadAll;
using testing::RunEvalCases;
using testing::TempDir;
using testing::Value;

TEST(System, TextAndSymbols) {
  // Strings are joined without their quotes and other values in printed form, with nothing in
  // between: -9223372036854775807, an empty string and 0 run together as -92233720368547758070.
  // With no arguments the result is the text "()", not an empty string.
  RunEvalCases({
      {"(str)", "\"()\""},
      {"(str \"a\" 1 (list 2 3) 'b)", "\"a1(2 3)b\""},
      {"(str \"a\" 2.5)", "\"a2.5\""},
      {"(str -9223372036854775807 \"\" 0 \"{\\\"long enough to leave the short form\\\":\" -1 #t)",
       "\"-92233720368547758070{\\\"long enough to leave the short form\\\":-1#t\""},
      {"(gensym 5)", "gensym expects a string or symbol, but recieved 5.", EvalCase::kErrorContains},
      {"(gensym-naked 5)", "gensym-naked expects a string or symbol, but recieved 5.", EvalCase::kErrorContains},
      {"(eq? (intern \"abc\") 'abc)", "#t"},
      {"(intern 'a)", "intern expects a string, but received a.", EvalCase::kErrorContains},
      {"(symbol? (intern \"a b\"))", "#t"},
  });
  EXPECT_TRUE(Contains(Value("(gensym)"), "GENSYM-"));
  // The counters are per prefix and shared by both built-ins; a fresh prefix starts at 0.
  static int run = 0;
  // The counters outlive a test, so the run number gives a new prefix each time the test is
  // repeated in one process. Without it the numbers expected below would be right only on the
  // first pass.
  const std::string prefix = "sysprobe" + std::to_string(run++);
  EXPECT_EQ(Value("(gensym '" + prefix + ")"), prefix + "-0");
  EXPECT_EQ(Value("(gensym \"" + prefix + "\")"), prefix + "-1");
  EXPECT_EQ(Value("(gensym-naked '" + prefix + ")"), prefix + "-2:");
  // The naked form gives the same cell as the symbol read from the text, so eq? holds. The added n
  // makes this a new prefix, whose count starts at 0 again.
  EXPECT_EQ(Value("(eq? (gensym-naked '" + prefix + "n) '" + prefix + "n-0:)"), "#t");
  // Not entered in the symbol table: interning the same name gives another cell.
  auto sym = ParseAndEvalAllInEnvironment("(gensym '" + prefix + "u)", GlobalEnvironment());
  ASSERT_TRUE(sym);
  EXPECT_EQ(String(*sym), prefix + "u-0");
  EXPECT_NE(sym->get(), Intern(prefix + "u-0"));
}

// A gensym's symbol is freed with its last holder; one that names a binding lives as long as
// the binding does.
TEST(System, GensymSymbolsAreFreedWithTheirLastHolder) {
  auto env = testing::NewTestEnvironment("sys-gensym");
  auto sym = ParseAndEvalAllInEnvironment("(gensym 'freed)", env.get());
  ASSERT_TRUE(sym && *sym);
  EXPECT_FALSE((*sym)->Immortal());
  EXPECT_EQ(internal::RefCountedAccess::Refs(sym->get()).load(), 1u);

  ASSERT_TRUE(env->BindLocallyTo(*sym, IntegerWithValue(42)));
  // This pointer holds no reference. It stays valid after sym is cleared only because the binding
  // made above keeps the symbol alive.
  Data* raw = sym->get();
  *sym = nullptr;
  EXPECT_EQ(internal::RefCountedAccess::Refs(raw).load(), 1u);  // the binding's
  // The lookup goes by the symbol's cell. A symbol interned from the same name would be another
  // cell and would not find this binding.
  auto value = env->ValueOf(raw);
  EXPECT_EQ(String(value), "42");
  env->ForEachBinding([&](const Binding& b) { EXPECT_EQ(SymbolName(b.Sym), SymbolName(raw)); });
}

TEST(System, WriteLineAndWriteLog) {
  ::testing::internal::CaptureStderr();
  Value("(write-line \"x\")");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x\n");
  // The log line goes to standard output with its arguments joined and ends in \r\n, while
  // write-line above goes to standard error and ends in \n.
  EXPECT_EQ(CapturedStdout([] { Value("(write-log \"x\" 1)"); }), "x1\r\n");
}

TEST(System, EvalAndErrors) {
  auto env = testing::NewTestEnvironment("sys-eval");
  // Here e is bound in env, so the cases below have to run in env to find it. It holds x = 41,
  // which is what (eval 'x e) reads.
  Value("(define e (make-top-level-environment \"sys-eval-target\" '(x) '(41)))", env.get());
  // on-error checks a handler only when it needs it: with 5 as the first argument, car in second
  // place goes unnoticed and the third argument is reported. When nothing fails, the optional
  // third function supplies the result, so 7 replaces 5. An error raised while getting the handler
  // itself passes on to the caller.
  RunEvalCases(
      {
          {"(eval (list '+ 1 2))", "3"},
          {"(eval 5)", "5"},
          {"(eval 'x e)", "41"},
          {"(eval 1 2)", "eval expects an environment as it's second argument, but recieved 2.", EvalCase::kErrorContains},
          {"(global-eval '(+ 1 2))", "3"},
          {"(error 'bad)", "bad", EvalCase::kErrorContains},
          {"(string? (on-error (error 'x) (lambda (msg) msg)))", "#t"},
          {"(on-error 5 (lambda (m) 0))", "5"},
          {"(on-error 5 (lambda (m) 0) (lambda () 7))", "7"},
          {"(on-error (error 'x) car)", "on-error requires a function as it's second argument", EvalCase::kErrorContains},
          {"(on-error 5 car car)", "on-error requires a function as it's third argument", EvalCase::kErrorContains},
          {"(on-error (error 'x) (error 'handler-broke))", "handler-broke", EvalCase::kErrorContains},
          {"(load 5)", "Filename must be a string", EvalCase::kErrorContains},
      },
      env.get());
  EXPECT_TRUE(Contains(Value("(on-error (error 'on-error-probe) (lambda (msg) msg))"), "on-error-probe"));
  // The text of a String argument keeps its quotes.
  EXPECT_TRUE(Contains(testing::EvalError("(error \"bad value\")"), "\"bad value\""));
}

TEST(System, PanicIsAFaultNotAnError) {
  // Ordinary errors come back in the returned result, but a panic is thrown as a C++ exception,
  // and on-error does not catch it.
  EXPECT_THROW((void)testing::EvalString("(panic! 'down)"), LispPanic);
  EXPECT_THROW((void)testing::EvalString("(on-error (panic! 'down) (lambda (m) 'caught))"), LispPanic);
}

TEST(System, SleepAndTime) {
  // Only a lower bound is checked for the timed sleep, since a busy machine may take longer than
  // 50 ms. A negative sleep is accepted and returns (), while a fraction is refused.
  RunEvalCases({
      {"(sleep 1.5)", "Number expected, received 1.5", EvalCase::kErrorContains},
      {"(sleep -1)", "()"},
      {"(>= (time (sleep 50)) 50)", "#t"},
      {"(time (error 'inner))", "inner", EvalCase::kErrorContains},
      {"(> (millis) 1700000000000)", "#t"},
  });
}

TEST(System, QuitOutsideTheConsoleDoesNothing) { EXPECT_EQ(Value("(quit)"), "()"); }

TEST(System, LoadEvaluatesInTheGlobalEnvironment) {
  TempDir dir("system");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load reads it.
  std::ofstream(dir / "lib.lsp") << "(define sys-loaded-a 1)\n(define sys-loaded-b (+ sys-loaded-a 1))\n";
  auto env = testing::NewTestEnvironment("sys-load");
  EXPECT_EQ(Value("(load \"" + dir / "lib.lsp" + "\")", env.get()), "2");
  // Read without env: the file was loaded from env, yet its definitions are global.
  EXPECT_EQ(Value("sys-loaded-b"), "2");
  EXPECT_FALSE(testing::EvalString("(load \"" + dir / "missing.lsp" + "\")", env.get()));
}

TEST(System, ProfileWritesAPrivateFile) {
  TempDir dir("system");
  const std::string path = dir / "calls.prof";
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(Value("(profile (car '(1 2)) \"" + path + "\")"), "1");
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The profile must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string lines = ReadAll(path);
  EXPECT_TRUE(Contains(lines, "mode: 'enter type: 'prim name: 'car}")) << lines;
  EXPECT_TRUE(Contains(lines, "mode: 'exit type: 'prim name: 'car}")) << lines;
  EXPECT_TRUE(Contains(testing::EvalError("(profile (+ 1 2) 42)"), "profile requires a string filename, but received 42."));
  EXPECT_TRUE(Contains(testing::EvalError("(profile (+ 1 2) \"" + dir / "no/such/dir" + "\")"), "Profiler: "));
  std::string result;
  // Without a filename the events go to standard output. The capture returns that text, so the
  // value of the expression is carried out through result.
  EXPECT_TRUE(Contains(CapturedStdout([&] { result = Value("(profile (+ 1 2))"); }), "name: '+}"));
  EXPECT_EQ(result, "3");
}

// Waits (bounded) for a file that a started program writes.
std::string WaitForFile(const std::string& path) {
  // At most 500 tries 10 ms apart, about 5 seconds. A file counts as complete only when it ends in
  // a newline, so a half-written one is not returned early; after the last try the caller gets
  // whatever is there.
  for (int i = 0; i < 500; i++) {
    std::string text = ReadAll(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadAll(path);
}

TEST(System, ExecStartsAProgramWithArgumentWords) {
  TempDir dir("system");
  const std::string out = dir / "words";
  const auto cwd = std::filesystem::current_path();
  // Each value is one word: no splitting, quoting or expansion.
  EXPECT_EQ(Value("(exec \"/bin/sh\" \"-c\" \"printf '%s|' \\\"$@\\\" > " + out + "; echo >> " + out +
                  "\" \"sh\" \"a b\" 7 'sym '(1 2) \"$HOME\")"),
            "()");
  // The shell takes "sh" as $0 and the remaining values as its arguments, and printf writes each
  // one followed by a bar. The echo then adds the newline that WaitForFile waits for; the wait is
  // needed because exec does not wait for the program to end.
  EXPECT_EQ(WaitForFile(out), "a b|7|sym|(1 2)|$HOME|\n");
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  RunEvalCases({
      {"(exec 'ls)", "exec requires a string command, but received ls.", EvalCase::kErrorContains},
      {"(exec \"/no/such/program\")", "no such file", EvalCase::kErrorContains},
      {"(exec \"no-such-program-anywhere\")", "no-such-program-anywhere", EvalCase::kErrorContains},
  });
}

}  // namespace system_test
}  // namespace parenth
