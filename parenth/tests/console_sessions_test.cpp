// Whole console sessions, scripted on standard input: what the console and its debugger print
// for a break, a step, a trace, an error and a dump inside nested calls. Each session runs twice,
// once with every body on the tree walk and once with the bodies analysed (called often enough
// first), and prints the same both times. And a break set from another task while a loop runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "parenth/debug_hooks.h"
#include "parenth/debugger.h"
#include "parenth/internal/analysed.h"
#include "parenth/parenth.h"
#include "parenth/repl.h"
#include "parenth/testing.h"

namespace parenth {
namespace console_sessions_test {

namespace fs = std::filesystem;

// Three nested calls; `warm` calls them often enough for their bodies to be analysed.
constexpr const char* kDefinitions =
    "(define (leaf x) (* x 2))\n"
    "(define (mid x) (let ((y (+ x 1))) (+ 1 (leaf y))))\n"
    "(define (top x) (if (> x 0) (mid x) 0))\n"
    "(define (peek x) (debug) x)\n"
    "(define (look x) (mid (peek x)))\n"
    "(define (warm) (do ((i 0 (+ i 1))) ((== i 40) i) (top 1) (look 1)))\n"
    "(define (arm x) (add-debug-on-entry leaf) (mid x))\n";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the console on `input` in a child process (the console ends the process at the end of
// its input) and gives what it wrote to standard output after the definitions.
std::string Session(const std::string& input, bool walk) {
  // The child runs this test again from its start, and only the statement of its own session:
  // the files are named by the parent's id (passed on in the environment) and a count of the
  // test's sessions, and written inside.
  static int sessions[2] = {0, 0};
  if (std::getenv("PARENTH_CONSOLE_TEST_OWNER") == nullptr) {
    ::setenv("PARENTH_CONSOLE_TEST_OWNER", std::to_string(::getpid()).c_str(), 1);
  }
  const std::string tag = std::string(std::getenv("PARENTH_CONSOLE_TEST_OWNER")) + (walk ? "-walk-" : "-analysed-") +
                          std::to_string(++sessions[walk ? 1 : 0]);
  const fs::path in = fs::temp_directory_path() / ("parenth-console-in-" + tag);
  const fs::path out = fs::temp_directory_path() / ("parenth-console-out-" + tag);
  const fs::path history = fs::temp_directory_path() / ("parenth-console-history-" + tag);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          std::ofstream f(in, std::ios::binary);
          // `warm` runs while the debugger would stop at `debug`: its stops are continued.
          f << kDefinitions << "(warm)\n";
          for (int i = 0; i < 40; ++i) f << ":c\n";
          f << "(quote start)\n" << input;
        }
        InitLisp();
        if (std::freopen(in.c_str(), "r", stdin) == nullptr || std::freopen(out.c_str(), "w", stdout) == nullptr) {
          std::_Exit(3);
        }
        // The profiler's switch sends every body to the tree walk without printing anything.
        if (walk) internal::SetWalkBit(internal::kWalkForProfiler, true);
        Repl(history.string());
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = ReadAll(out);
  fs::remove(in);
  fs::remove(out);
  fs::remove(history);
  const std::string start = "==> start\n> ";
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "<no start>: " + text;
  return text.substr(at + start.size());
}

struct Case {
  const char* name;
  const char* input;  // console lines and the debugger's commands, in the order they are read
  const char* want;   // what follows the prompt after "(quote start)"
};

class ConsoleSessions : public ::testing::TestWithParam<bool> {};

TEST_P(ConsoleSessions, PrintTheSameOnTheTreeWalkAndOnAnalysedBodies) {
  const Case cases[] = {
      {"break in a function, its stack and its frame",
       "(add-debug-on-entry leaf)\n(top 3)\n:b\n:f 1\n:c\n(remove-debug-on-entry leaf)\n",
       "==> (\"leaf\")\n> Eval (leaf y)\nD> Frame 0: Eval (leaf y)\n"
       "Frame 1: Eval (let ((y (+ x 1))) (+ 1 (leaf y)))\nFrame 2: Eval (mid x)\nFrame 3: Eval (top 3)\n\n"
       "D> Eval (let ((y (+ x 1))) (+ 1 (leaf y)))\n   x => 3\n\nD> ==> 9\n> ==> ()\n> \n\ngoodbye\n\n"},
      {"step through a function",
       "(add-debug-on-entry leaf)\n(top 2)\n:s\n:s\n:s\n:c\n(remove-debug-on-entry leaf)\n",
       "==> (\"leaf\")\n> Eval (leaf y)\nD> Eval y\nD> Eval (* x 2)\nD> Eval *\nD> ==> 7\n> ==> ()\n> \n\n"
       "goodbye\n\n"},
      {"trace of nested calls",
       "(lisp-trace 1)\n(top 1)\n(lisp-trace ())\n",
       "==> #t\n>   1: -> (top 1)\n  1: -> top\n  1: <- <function: top>\n  1: -> 1\n  1: <- 1\n"
       "  2: --> (if (> x 0) (mid x) 0)\n  2: --> if\n  2: <-- <prim: if>\n  2: --> (> x 0)\n  2: --> >\n"
       "  2: <-- <prim: >>\n  2: --> x\n  2: <-- 1\n  2: --> 0\n  2: <-- 0\n  2: <-- #t\n  2: --> (mid x)\n"
       "  2: --> mid\n  2: <-- <function: mid>\n  2: --> x\n  2: <-- 1\n"
       "  3: ---> (let ((y (+ x 1))) (+ 1 (leaf y)))\n  3: ---> let\n  3: <--- <prim: let>\n"
       "  3: ---> (+ x 1)\n  3: ---> +\n  3: <--- <prim: +>\n  3: ---> x\n  3: <--- 1\n  3: ---> 1\n"
       "  3: <--- 1\n  3: <--- 2\n  4: ----> (+ 1 (leaf y))\n  4: ----> +\n  4: <---- <prim: +>\n"
       "  4: ----> 1\n  4: <---- 1\n  4: ----> (leaf y)\n  4: ----> leaf\n  4: <---- <function: leaf>\n"
       "  4: ----> y\n  4: <---- 2\n  5: -----> (* x 2)\n  5: -----> *\n  5: <----- <prim: *>\n"
       "  5: -----> x\n  5: <----- 2\n  5: -----> 2\n  5: <----- 2\n  5: <----- 4\n  4: <---- 4\n"
       "  4: <---- 5\n  3: <--- 5\n  2: <-- 5\n  2: <-- 5\n  1: <- 5\n==> 5\n>   1: -> (lisp-trace ())\n"
       "  1: -> lisp-trace\n  1: <- <prim: lisp-trace>\n  1: -> ()\n  1: <- ()\n  1: <- #f\n==> #f\n> \n\n"
       "goodbye\n\n"},
      {"error inside nested calls",
       "(top \"a\")\n",
       "Error in evaluation: \nEvaling (top \"a\"). In 'top': \nEvaling (if (> x 0) (mid x) 0). \n"
       "Evaling (> x 0). Number expected, received \"a\"\n> \n\ngoodbye\n\n"},
      {"error inside nested calls, with the debugger",
       "(debug-on-error 1)\n(mid \"a\")\n:b\n:c\n(debug-on-error ())\n",
       "==> #t\n> ERROR!  Number expected, received \"a\"\nEval (+ x 1)\nD> Frame 0: Eval (+ x 1)\n"
       "Frame 1: Eval (mid \"a\")\n\nD> ERROR!  Number expected, received ()\nEval (* x 2)\nD> ==> #f\n"
       "D> Error in evaluation: \nEvaling (mid \"a\"). In 'mid': \n"
       "Evaling (let ((y (+ x 1))) (+ 1 (leaf y))). \nEvaling (+ 1 (leaf y)). Number expected, received ()\n"
       "> \n\ngoodbye\n\n"},
      {"debug inside nested calls",
       "(look 4)\n:b\n:c\n",
       "Debugger\nEval (debug)\nD> Frame 0: Eval (debug)\nFrame 1: Eval (peek x)\nFrame 2: Eval (look 4)\n\n"
       "D> ==> 11\n> \n\ngoodbye\n\n"},
      {"a break set by a running function",
       "(arm 2)\n:b\n:c\n(remove-debug-on-entry leaf)\n",
       "Eval (leaf y)\nD> Frame 0: Eval (leaf y)\nFrame 1: Eval (let ((y (+ x 1))) (+ 1 (leaf y)))\n"
       "Frame 2: Eval (mid x)\nFrame 3: Eval (arm 2)\n\nD> ==> 7\n> ==> ()\n> \n\ngoodbye\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Session(c.input, GetParam()), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConsoleSessions, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "TreeWalk" : "Analysed"; });

// A break set from another task stops a loop at its next call of the function, and the loop's
// bodies ran from their analysis until then, with the console active.
TEST(ConsoleBreaks, SetWhileALoopRunsStopAtItsNextCall) {
  InitLisp();
  static std::atomic<std::int64_t> ticks{0};
  static bool registered = [] {
    MakePrimitiveFunction("console-test-tick", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      ticks.fetch_add(1);
      return EmptyCons();
    });
    return true;
  }();
  (void)registered;
  DebuggerState& dbg = Debugger();
  dbg.SetConsoleActive(true);
  testing::TestEnvironment env = testing::NewTestEnvironment("console-loop");
  ASSERT_TRUE(testing::EvalString("(define stop #f)"
                                  "(define (tick i) (console-test-tick) (+ i 1))"
                                  "(define (inner i) (if stop i (tick i)))"
                                  "(define (run) (do ((i 0 (inner i))) (stop i)))",
                                  env.get())
                  .has_value());

  static std::atomic<std::int64_t> ticksAtBreak{-1};
  static std::string header;
  static SymbolTableFrame* loopEnv = nullptr;
  loopEnv = env.get();
  const DebugReplFn saved = dbg.DebugReplHook.exchange([](SymbolTableFrame* at) {
    ticksAtBreak = ticks.load();
    header = at->CurrentCodeString();
    Debugger().RemoveEntryBreak("tick");
    (void)testing::EvalString("(set! stop #t)", loopEnv);
  });
  ticks = 0;
  std::thread loop([&] { (void)testing::EvalString("(run)", env.get()); });
  while (ticks.load() < 200) std::this_thread::yield();
  Function* inner = FunctionValue(env->ValueOf(Intern("inner")));
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner->Analysed.load(), nullptr) << "the console took the tree walk";
  dbg.AddEntryBreak("tick");
  const std::int64_t ticksWhenSet = ticks.load();
  loop.join();
  dbg.DebugReplHook.store(saved);
  dbg.SetConsoleActive(false);
  EXPECT_GE(ticksAtBreak.load(), ticksWhenSet);
  EXPECT_LE(ticksAtBreak.load(), ticksWhenSet + 1);
  EXPECT_EQ(header, "Eval (tick i)");
}

}  // namespace console_sessions_test
}  // namespace parenth
