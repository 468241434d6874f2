// The general built-ins through Lisp text, the clipboard over a fake clipboard program and the
// pipe writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/utils/builtins.h"
#include "core/utils/clipboard.h"
#include "core/utils/pipe_cmd.h"
#include "lib/base/log.h"
#include "parenth/parenth.h"
#include "parenth/repl.h"
#include "parenth/testing.h"

namespace core::utils {
namespace general_builtins_test {

namespace fs = std::filesystem;
using parenth::testing::EvalCase;

class Logs {
 public:
  Logs() { base::DefaultLogger().AddFilter("general test", base::LogLevel::kFinest, recorder_); }
  ~Logs() { base::DefaultLogger().RemoveFilter("general test"); }
  std::vector<std::string> Matching(const std::string& part) {
    base::DefaultLogger().Flush(std::chrono::seconds(2));
    std::vector<std::string> out;
    for (auto& m : recorder_->Messages()) {
      if (m.find(part) != std::string::npos) out.push_back(m);
    }
    return out;
  }
  std::vector<std::string> All() {
    base::DefaultLogger().Flush(std::chrono::seconds(2));
    return recorder_->Messages();
  }

 private:
  std::shared_ptr<base::RecordingLogWriter> recorder_ = std::make_shared<base::RecordingLogWriter>();
};

// The interpreter's own log lines (LogPrintf), kept for the whole test program.
std::mutex interpreterLogMu;
std::vector<std::string>& InterpreterLog() {
  static auto* lines = [] {
    auto* v = new std::vector<std::string>();
    parenth::AddLog([v](const std::string& text) {
      std::lock_guard g(interpreterLogMu);
      v->push_back(text);
    });
    return v;
  }();
  return *lines;
}

class GeneralBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCoreBuiltins(fs::temp_directory_path().string());
    (void)InterpreterLog();
    env_ = parenth::testing::NewTestEnvironment("general");
    dir_ = fs::temp_directory_path() / ("general-builtins-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    parenth::SetInteractiveMode(false);
    fs::remove_all(dir_);
  }
  static bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 300 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  }
  parenth::testing::TestEnvironment env_;
  fs::path dir_;
};

TEST_F(GeneralBuiltinsTest, ExecOnlyAtTheConsole) {
  const std::string target = (dir_ / "made").string();
  const std::string call = "(exec \"touch\" (list \"" + target + "\"))";
  EXPECT_THAT(parenth::testing::EvalError(call, env_.get()), ::testing::EndsWith(" exec is only usable in interactive mode."));
  parenth::SetInteractiveMode(true);
  // In a sandbox it stays refused, console or not.
  auto sandbox = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "sandbox");
  ASSERT_TRUE(parenth::testing::EvalString("(restrict-environment)", sandbox.get()));
  EXPECT_THAT(parenth::testing::EvalError(call, sandbox.get()),
              ::testing::EndsWith(" The exec primitive is restricted from execution in this environment\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(target));

  // The argument items are evaluated once more, in the caller's environment.
  ASSERT_TRUE(parenth::testing::EvalString("(define where \"" + target + "\")", env_.get()));
  EXPECT_EQ(*parenth::testing::EvalString("(exec 'touch '(where))", env_.get()), "()");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(target); }));

  const EvalCase cases[] = {
      {"(exec 5 '())", "exec expected a symbol or string, but was given 5", EvalCase::kErrorContains},
      {"(exec \"touch\" \"x\")", "exec expected a list of arguments, but was given \"x\"", EvalCase::kErrorContains},
      {"(exec \"touch\" '(1))", "exec args must be a symbol or string, but was given 1", EvalCase::kErrorContains},
      {"(exec \"touch\" '((error \"bad arg\")))", "bad arg", EvalCase::kErrorContains},
      {"(exec \"touch\")", "Wrong number of args", EvalCase::kErrorContains},
      // A program that cannot start is no error: nothing waits for it.
      {"(exec \"" + (dir_ / "no-such-program").string() + "\" '())", "()"},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

TEST_F(GeneralBuiltinsTest, RandIntn) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto v = parenth::testing::EvalString("(rand-intn 3)", env_.get());
    ASSERT_TRUE(v);
    seen.insert(*v);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(*parenth::testing::EvalString("(rand-intn 1)", env_.get()), "0");
  const EvalCase cases[] = {
      {"(rand-intn 0)", "rand-intn requires the range max argument to be a positive integer", EvalCase::kErrorContains},
      {"(rand-intn -5)", "rand-intn requires the range max argument to be a positive integer", EvalCase::kErrorContains},
      {"(rand-intn 2.5)", "rand-intn requires the range max argument to be an integer", EvalCase::kErrorContains},
      {"(rand-intn \"4\")", "rand-intn requires the range max argument to be an integer", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

TEST_F(GeneralBuiltinsTest, MapWithNilOnError) {
  {
    std::lock_guard g(interpreterLogMu);
    InterpreterLog().clear();
  }
  ASSERT_TRUE(parenth::testing::EvalString("(define (pick a b) (if (== a 2) (error \"two\") (+ a b)))", env_.get()));
  ASSERT_TRUE(parenth::testing::EvalString("(define ring (list 1 2)) (set-cdr! (cdr ring) ring) #t", env_.get()));
  const EvalCase cases[] = {
      {"(map-with-nil-on-error pick '(1 2 3) '(10 20 30 40 50))", "(11 () 33)"},
      // The items are not evaluated again.
      {"(map-with-nil-on-error (lambda (x) x) '((+ 1 2) b))", "((+ 1 2) b)"},
      {"(map-with-nil-on-error pick '() '(1))", "()"},
      {"(length (map-with-nil-on-error (lambda () 1)))", "30000"},
      {"(length (map-with-nil-on-error (lambda (x) x) ring))", "30000"},
      {"(map-with-nil-on-error car '((1)))", "map-with-nil-on-error needs a function as its first argument, but got",
       EvalCase::kErrorContains},
      {"(map-with-nil-on-error pick '(1) 5)", "map-with-nil-on-error needs lists as its other arguments, but got 5.",
       EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
  // Straight again: the interpreter never frees a circular list.
  ASSERT_TRUE(parenth::testing::EvalString("(set-cdr! (cdr ring) ()) #t", env_.get()));
  std::lock_guard g(interpreterLogMu);
  const auto& log = InterpreterLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("Returning nil in map-with-nil-on-error because of error: "); }),
            1);
}

TEST_F(GeneralBuiltinsTest, DevourButLogError) {
  Logs logs;
  const EvalCase cases[] = {
      {"(devour-but-log-error (error \"bad\") 0)", "0"},
      {"(devour-but-log-error (error \"bad\") (+ 1 2))", "(+ 1 2)"},  // the fallback as written
      {"(devour-but-log-error (error \"bad\"))", "()"},
      {"(devour-but-log-error (+ 1 2) 0)", "3"},
      {"(devour-but-log-error)", "Wrong number of args", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
  auto lines = logs.Matching("Error devoured by devour-but-log-error: ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("bad"), std::string::npos);
  EXPECT_NE(lines[0].find("\r\nStack trace:\r\n\t"), std::string::npos);
  const auto stackLines = std::count(lines[0].begin(), lines[0].end(), '\t');
  EXPECT_GE(stackLines, 1);
  EXPECT_LE(stackLines, 21);
}

TEST_F(GeneralBuiltinsTest, DevourButLogPanic) {
  Logs logs;
  const EvalCase cases[] = {
      {"(devour-but-log-panic (error \"bad\"))", "()"},
      {"(devour-but-log-panic (error \"bad\") 4)", "()"},
      {"(devour-but-log-panic (* 2 3) 4)", "6"},
      {"(devour-but-log-panic (panic! \"boom\") (fallback))", "(fallback)"},
      {"(devour-but-log-panic (panic! \"boom\"))", "()"},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
  EXPECT_TRUE(logs.Matching("devour-but-log-error").empty());
  auto lines = logs.Matching("Run-time panic devoured by devour-but-log-panic: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("boom"), std::string::npos);
  EXPECT_NE(lines[0].find("Stack trace:"), std::string::npos);
}

class ClipboardTest : public GeneralBuiltinsTest {};

TEST_F(ClipboardTest, TextReachesTheClipboardProgramUpToTheNulAndNeverTheLog) {
  // A fake xclip first on PATH keeps its arguments and input beside it.
  const fs::path fake = dir_ / "xclip";
  std::ofstream(fake) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string() << "\ncat > " << (dir_ / "input").string()
                      << "\n";
  ::chmod(fake.c_str(), 0700);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.string() + ":" + oldPath).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", ":99", 1);
  Logs logs;
  darwinClipboardModel clipboard(platform::pasteboard::FromEnvironment());
  const std::string text("hunter2 macro\0tail", 18);
  auto st = clipboard.SetClipboardText(text);
  ::setenv("PATH", oldPath.c_str(), 1);
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  std::ifstream in(dir_ / "input", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "hunter2 macro");
  std::ifstream args(dir_ / "args");
  std::string argLine;
  std::getline(args, argLine);
  EXPECT_EQ(argLine, "-selection clipboard");
  for (const auto& line : logs.All()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(ClipboardTest, RefusedTextIsAnError) {
  struct Refusing final : platform::pasteboard::Pasteboard {
    int AddTextToPasteboard(const char*) override { return 0; }
  };
  auto st = darwinClipboardModel(std::make_shared<Refusing>()).SetClipboardText("x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "AddTextToPasteboard failed");
  auto memory = std::make_shared<platform::pasteboard::MemoryPasteboard>();
  ASSERT_TRUE(darwinClipboardModel(memory).SetClipboardText("kept"));
  EXPECT_EQ(memory->Text(), "kept");
}

TEST(PipeCmd, EveryWriteFails) {
  auto st = PipeCmd().Write("companion-pipe", {1, 2, 3});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "PipeCmd.Write not implemented on Darwin");
}

}  // namespace general_builtins_test
}  // namespace core::utils
