#include "shared/executils/executils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/executils/tests/fake_exec.h"

namespace executils {
namespace executils_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "executils-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

struct ExitCase {
  const char* script;
  int code;
  const char* errText;  // nullptr: success
};

TEST(ExecuteCommandTest, ExitCodesAndRunErrors) {
  const ExitCase cases[] = {
      {"exit 0", 0, nullptr},
      {"exit 3", 3, "exit status 3"},
      {"exit 255", 255, "exit status 255"},
      {"kill -TERM $$", -1, "signal: terminated"},
      {"kill -KILL $$", -1, "signal: killed"},
  };
  ExecModel exec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunResult r = exec.ExecuteCommand("sh", {"-c", c.script});
    EXPECT_EQ(r.exitCode, c.code);
    if (c.errText == nullptr) {
      EXPECT_FALSE(r.err.has_value());
    } else {
      ASSERT_TRUE(r.err.has_value());
      EXPECT_EQ(r.err->Text(), c.errText);
      ASSERT_NE(r.err->As<ExitError>(), nullptr);
      EXPECT_EQ(r.err->As<ExitError>()->code, c.code);
    }
  }
}

TEST(ExecuteCommandTest, MissingProgramNeverRuns) {
  ExecModel exec;
  RunResult r = exec.ExecuteCommand("no-such-program-kv", {});
  EXPECT_EQ(r.exitCode, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(), "exec: \"no-such-program-kv\": executable file not found in $PATH");
  EXPECT_EQ(exec.LookPath("no-such-program-kv").error().Text(), r.err->Text());

  RunResult byPath = exec.ExecuteCommand("/nonexistent/prog", {});
  EXPECT_EQ(byPath.exitCode, -1);
  EXPECT_TRUE(byPath.err.has_value());

  auto sh = exec.LookPath("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->starts_with("/")) << *sh;
}

TEST(ExecuteCommandTest, ArgumentsAreNeverParsedByAShell) {
  ExecModel exec;
  // One argument holding shell syntax reaches the program as it is.
  const std::string tricky = "a b; echo injected $(id) `id` | cat";
  auto out = exec.ExecuteCommandWithOutput("printf", {"%s", tricky});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, tricky);
}

TEST(ExecuteCommandTest, OutputAndStderrAreSeparate) {
  ExecModel exec;
  OutputAndStderr ok = exec.ExecuteCommandWithOutputAndStderr("sh", {"-c", "echo out; echo err >&2"});
  EXPECT_FALSE(ok.err.has_value());
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.errText, "err\n");

  OutputAndStderr bad = exec.ExecuteCommandWithOutputAndStderr("sh", {"-c", "echo out; echo why >&2; exit 2"});
  ASSERT_TRUE(bad.err.has_value());
  EXPECT_EQ(bad.err->Text(), "exit status 2");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.errText, "why\n");

  auto failed = exec.ExecuteCommandWithOutput("sh", {"-c", "echo partial; exit 1"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "exit status 1");

  // Larger than a pipe's buffer on both streams at once: nothing may block.
  OutputAndStderr big = exec.ExecuteCommandWithOutputAndStderr(
      "sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  EXPECT_FALSE(big.err.has_value());
  EXPECT_EQ(big.out.size(), 300000u);
  EXPECT_EQ(big.errText.size(), 200000u);
}

TEST(ExecuteCommandTest, ExecuteCommandWithEnvReplacesOrInherits) {
  setenv("KV_EXEC_PARENT_ONLY", "parent", 1);
  ExecModel exec;
  // A non-empty list replaces the environment, an empty one inherits it.
  TempDir dir;
  const std::string marker = (dir.path() / "env").string();
  RunResult r = exec.ExecuteCommandWithEnv(
      {"ONLY_CHILD=x"}, "/bin/sh", {"-c", "echo \"[$KV_EXEC_PARENT_ONLY][$ONLY_CHILD]\" > " + marker});
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(ReadAll(marker), "[][x]\n");
  r = exec.ExecuteCommandWithEnv({}, "sh", {"-c", "echo \"[$KV_EXEC_PARENT_ONLY]\" > " + marker});
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(ReadAll(marker), "[parent]\n");
  unsetenv("KV_EXEC_PARENT_ONLY");
}

TEST(ExecuteCommandTest, ContextAndDeadlineKillTheChild) {
  ExecModel exec;
  std::stop_source src;
  auto start = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  RunResult r = exec.ExecuteCommandContext(src.get_token(), "sleep", {"30"});
  EXPECT_EQ(r.exitCode, -1);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // An ended context refuses to start anything.
  auto cmd = exec.CommandContext(src.get_token(), "true", {});
  auto st = cmd->Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");

  start = std::chrono::steady_clock::now();
  r = exec.ExecuteCommandWithDeadline(std::chrono::system_clock::now() + 100ms, "sleep", {"30"});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A run that ends before its deadline is unaffected.
  r = exec.ExecuteCommandWithDeadline(std::chrono::system_clock::now() + 30s, "sh", {"-c", "exit 4"});
  EXPECT_EQ(r.exitCode, 4);
}

class OpenProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openScript_ = dir_.path() / "fake-open";
    WriteFile(openScript_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
    fs::permissions(openScript_, fs::perms::owner_all);
  }
  std::string Args() { return ReadAll(dir_.path() / "args"); }
  bool Ran() { return fs::exists(dir_.path() / "args"); }

  TempDir dir_;
  fs::path openScript_;
};

TEST_F(OpenProgramTest, LaunchApplicationPassesArgsOnlyWhenGiven) {
  ExecModel exec(openScript_.string());
  ASSERT_TRUE(exec.LaunchApplication("/Apps/Client.app", {}));
  EXPECT_EQ(Args(), "-a|/Apps/Client.app|");
  ASSERT_TRUE(exec.LaunchApplication("/Apps/Client.app", {"x y", "--flag"}));
  EXPECT_EQ(Args(), "-a|/Apps/Client.app|--args|x y|--flag|");
}

TEST_F(OpenProgramTest, LoadURLAcceptsOnlyWebAddresses) {
  ExecModel exec(openScript_.string());
  for (const char* bad : {"file:///etc/passwd", "HTTP://example.com", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(bad);
    auto st = exec.LoadURL(bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), std::string("Supplied string not a URL: ") + bad);
  }
  EXPECT_FALSE(Ran());
  ASSERT_TRUE(exec.LoadURL("https://example.com/a?b=c"));
  EXPECT_EQ(Args(), "https://example.com/a?b=c|");
}

TEST(HideFileTest, RenamesOnceAndReportsConflicts) {
  TempDir dir;
  ExecModel exec;
  const fs::path plain = dir.path() / "notes.txt";
  const std::string hidden = (dir.path() / ".notes.txt").string();

  auto missing = exec.HideFile(plain.string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "File(s) not found: " + plain.string() + ", " + hidden);

  WriteFile(plain, "x");
  auto first = exec.HideFile(plain.string());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, hidden);
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(hidden));
  // Asking again with the first name finds the hidden file without renaming.
  auto again = exec.HideFile(plain.string());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, hidden);
  // A name that is hidden already is returned as given.
  EXPECT_EQ(*exec.HideFile(hidden), hidden);

  WriteFile(plain, "y");
  auto both = exec.HideFile(plain.string());
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().Text(),
            "Cannot hide file: " + plain.string() + ", destination already exists (" + hidden + ")");
}

TEST(HideFileTest, NameWithoutFolderStaysInTheWorkingFolder) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());  // the test's own working folder, restored below
  WriteFile("plain", "x");
  ExecModel exec;
  auto r = exec.HideFile("plain");
  fs::current_path(before);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, ".plain");
  EXPECT_TRUE(fs::exists(dir.path() / ".plain"));
}

TEST(FakeExecTest, RecordsCallsAndAnswersAsScripted) {
  FakeExec fake;
  IExec& exec = fake;
  fake.SetResult("codesign", RunResult{3, base::Error("exit status 3")});
  fake.SetOutput("ps", OutputAndStderr{"1 init\n", "", std::nullopt});
  EXPECT_EQ(exec.ExecuteCommand("codesign", {"-v", "app"}).exitCode, 3);
  EXPECT_EQ(*exec.ExecuteCommandWithOutput("ps", {"-ax"}), "1 init\n");
  EXPECT_TRUE(exec.LaunchApplication("/Apps/Client.app", {"--deep"}));
  EXPECT_FALSE(exec.LoadURL("file:///x"));
  EXPECT_TRUE(exec.LoadURL("https://example.com"));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].op, "ExecuteCommand");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-v", "app"}));
  EXPECT_EQ(calls[2].program, "/Apps/Client.app");
}

}  // namespace executils_test
}  // namespace executils
