// The debugger's prompt read from a scripted standard input: its commands, their messages and
// the state they leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "parenth/debugger.h"
#include "parenth/parenth.h"
#include "parenth/repl.h"

namespace parenth {
namespace debugger_commands_test {

namespace fs = std::filesystem;

struct DebuggerOutput {
  std::string out;
  std::string err;
};

// Feeds `input` to the debugger's standard input (a file, so lines are read without the line
// editor) and collects both output streams.
DebuggerOutput RunDebugger(const std::string& input, SymbolTableFrame* env) {
  const fs::path file = fs::temp_directory_path() / ("parenth-debugger-input-" + std::to_string(::getpid()));
  {
    std::ofstream f(file, std::ios::binary);
    f << input;
  }
  EXPECT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  DebugRepl(env);
  std::fflush(stdout);
  std::fflush(stderr);
  DebuggerOutput result;
  result.out = ::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  fs::remove(file);
  return result;
}

class DebuggerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLisp();
    ResetState();
    env_ = NewSymbolTableFrameBelow(GlobalEnvironment(), "dbg-test");
    env_->Previous = GlobalEnvironment();
    env_->PushCurrentCode("Eval (g 1)");
  }
  void TearDown() override { ResetState(); }

  static void ResetState() {
    DebuggerState& s = Debugger();
    ClearDebuggerStepping();
    (void)s.TakeForcedReturnValue();
    s.SetBreakOnError(false);
    s.SetEvalTrace(false);
    for (const std::string& name : s.EntryBreakNames()) s.RemoveEntryBreak(name);
  }

  // Binds a user function named `name` in the test environment.
  void BindFunction(const std::string& name) {
    auto fn = MakeRef<Function>();
    fn->Name = name;
    ASSERT_TRUE(env_->BindLocallyTo(Intern(name), FunctionWithValue(fn)).has_value());
  }

  Ref<SymbolTableFrame> env_;
};

TEST_F(DebuggerCommands, MessagesOfCommandsThatStay) {
  struct Case {
    const char* input;
    const char* reply;  // what follows the header and the first prompt, up to the next prompt
  } cases[] = {
      {":f", "Missing frame number.\n"},
      {":f 1 2", "Missing frame number.\n"},
      {":f x", "Bad frame number: 'x'. parsing \"x\": invalid syntax\n"},
      {":f 1x", "Bad frame number: '1x'. parsing \"1x\": invalid syntax\n"},
      {":f 99999999999999999999",
       "Bad frame number: '99999999999999999999'. parsing \"99999999999999999999\": value out of range\n"},
      {":f -1", "Invalid frame selected.\n"},
      {":f 99", "Invalid frame selected.\n"},
      {":e", "Missing on/off.\n"},
      {":e on off", "Missing on/off.\n"},
      {":e maybe", "on/off expected.\n"},
      {":t", "Missing on/off.\n"},
      {":t yes", "on/off expected.\n"},
      {":(+ nosuch", "No such function\n"},
      {":(- nosuch", "No such function\n"},
      {":(+ car", "No such function\n"},
      {":(+", "Missing function name.\n"},
      {":zz", ""},
      {":", ""},
      {":r (", "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    DebuggerOutput got = RunDebugger(std::string(c.input) + "\n:c\n", env_.get());
    const std::string head = "Eval (g 1)\nD> ";
    ASSERT_EQ(got.out.substr(0, head.size()), head);
    std::string rest = got.out.substr(head.size());
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(rest.substr(rest.size() - 3), "D> ");
    rest.resize(rest.size() - 3);
    if (std::string(c.reply) == "Error: ") {
      EXPECT_EQ(rest.rfind("Error: ", 0), 0u) << rest;
    } else {
      EXPECT_EQ(rest, c.reply);
    }
  }
  // None of these changed a switch.
  EXPECT_FALSE(Debugger().BreakOnError());
  EXPECT_FALSE(Debugger().EvalTrace());
  EXPECT_TRUE(Debugger().EntryBreakNames().empty());
  EXPECT_FALSE(Debugger().HasForcedReturnValue());
}

TEST_F(DebuggerCommands, OnOffSwitches) {
  RunDebugger(":e on\n:t on\n:c\n", env_.get());
  EXPECT_TRUE(Debugger().BreakOnError());
  EXPECT_TRUE(Debugger().EvalTrace());
  RunDebugger(":e off\n:t off\n:c\n", env_.get());
  EXPECT_FALSE(Debugger().BreakOnError());
  EXPECT_FALSE(Debugger().EvalTrace());
}

TEST_F(DebuggerCommands, FrameDumpsAndStack) {
  ASSERT_TRUE(env_->BindLocallyTo(Intern("x"), IntegerWithValue(7)).has_value());
  DebuggerOutput frame0 = RunDebugger(":f 0\n:c\n", env_.get());
  EXPECT_EQ(frame0.out, "Eval (g 1)\nD> Eval (g 1)\n   x => 7\n\nD> ");

  // Frame 1 is the caller: the global environment, whose built-ins are left out.
  DebuggerOutput frame1 = RunDebugger(":f 1\n:c\n", env_.get());
  EXPECT_EQ(frame1.out.rfind("Eval (g 1)\nD> Unknown code\n", 0), 0u) << frame1.out;
  EXPECT_EQ(frame1.out.find("car =>"), std::string::npos);

  DebuggerOutput stack = RunDebugger(":b\n:c\n", env_.get());
  EXPECT_EQ(stack.out, "Eval (g 1)\nD> Frame 0: Eval (g 1)\nFrame 1: Unknown code\n\nD> ");
  EXPECT_EQ(stack.err, "\n");
}

TEST_F(DebuggerCommands, Summary) {
  DebuggerOutput got = RunDebugger(":?\n:c\n", env_.get());
  const std::string head =
      "Eval (g 1)\nD> Kelvara/Parenth Debugger\n---------------------------\n:(+ func  - debug on entry to func\n";
  EXPECT_EQ(got.out.substr(0, head.size()), head);
  EXPECT_NE(got.out.find(":u        - continue until the enclosing environment frame is returned to\n\nD> "),
            std::string::npos);
  // Header, dashes, fourteen help lines and the empty line.
  std::size_t lines = 0;
  for (char ch : got.out) lines += ch == '\n';
  EXPECT_EQ(lines, 1u + 2u + 14u + 1u);
}

TEST_F(DebuggerCommands, LeavingCommands) {
  // :s leaves with a step pending; nothing after it is read.
  DebuggerOutput step = RunDebugger(":s\n:e on\n", env_.get());
  EXPECT_EQ(step.out, "Eval (g 1)\nD> ");
  EXPECT_TRUE(Debugger().StepPending());
  EXPECT_FALSE(Debugger().BreakOnError());

  // :c clears what :s and :u set.
  Debugger().SetWatchEnvironment(env_);
  RunDebugger(":c\n", env_.get());
  EXPECT_FALSE(Debugger().StepPending());
  EXPECT_EQ(Debugger().WatchEnvironment(), nullptr);

  // :u watches this environment, unless it has no parent.
  EXPECT_EQ(RunDebugger(":u\n", env_.get()).out, "Eval (g 1)\nD> ");
  EXPECT_EQ(Debugger().WatchEnvironment(), env_);
  ClearDebuggerStepping();
  DebuggerOutput top = RunDebugger(":u\n:c\n", GlobalEnvironment());
  EXPECT_EQ(top.out, "Unknown code\nD> Already at top frame.\nD> ");
  EXPECT_EQ(Debugger().WatchEnvironment(), nullptr);

  // The end of input leaves as :c does.
  Debugger().SetStepPending(true);
  EXPECT_EQ(RunDebugger("\n\n", env_.get()).out, "Eval (g 1)\nD> D> D> ");
  EXPECT_FALSE(Debugger().StepPending());
}

TEST_F(DebuggerCommands, EntryBreakpointsByName) {
  BindFunction("f");
  BindFunction("h");
  DebuggerOutput got = RunDebugger(":(+ f\n:(+ h\n:(- h\n:(- h\n:(\n:c\n", env_.get());
  EXPECT_EQ(got.out, "Eval (g 1)\nD> D> D> D> D> f\nD> ");
  EXPECT_EQ(Debugger().EntryBreakNames(), std::vector<std::string>{"f"});
}

TEST_F(DebuggerCommands, QuitOutsideTheConsoleStays) {
  ASSERT_FALSE(Debugger().ConsoleActive());
  EXPECT_EQ(RunDebugger(":q\n:c\n", env_.get()).out, "Eval (g 1)\nD> D> ");
}

TEST_F(DebuggerCommands, RepeatedLinesEnterTheHistoryOnce) {
  const fs::path file = fs::temp_directory_path() / ("parenth-debugger-history-" + std::to_string(::getpid()));
  RunDebugger(":zz\n:zz\n\n:zz\n:f\n:zz\n:c\n", env_.get());
  WriteHistoryToFile(file.string());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(file);
  // The end of the history as written: the lines above, a repeat (even across an empty line)
  // kept once.
  EXPECT_NE(text.str().find(":zz\n:f\n:zz\n:c\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find(":zz\n:zz\n"), std::string::npos) << text.str();
}

}  // namespace debugger_commands_test
}  // namespace parenth
