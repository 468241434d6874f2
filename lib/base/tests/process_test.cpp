#include "lib/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/testing/thread_runs.h"

namespace base {
namespace process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `script` under sh with standard output captured.
std::unique_ptr<Cmd> Shell(const std::string& script) {
  auto cmd = Command("sh", {"-c", script});
  cmd->Stdout = CmdStream::Capture;
  return cmd;
}

TEST(CmdTest, RunErrorsNameTheExitStatusOrTheSignal) {
  const struct {
    const char* script;
    int code;
    const char* errText;  // nullptr: success
  } cases[] = {
      {"exit 0", 0, nullptr},
      {"exit 3", 3, "exit status 3"},
      {"kill -TERM $$", -1, "signal: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto cmd = Shell(c.script);
    Status st = cmd->Run();
    EXPECT_EQ(cmd->ExitCode(), c.code);
    EXPECT_EQ(ExitCodeOf(st), c.code);
    if (c.errText == nullptr) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.errText);
      ASSERT_NE(st.error().As<ExitError>(), nullptr);
      EXPECT_EQ(st.error().As<ExitError>()->code, c.code);
    }
  }
  auto missing = Command("no-such-program-kv", {});
  ASSERT_TRUE(missing->Err.has_value());
  Status st = missing->Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "exec: \"no-such-program-kv\": executable file not found in $PATH");
  EXPECT_EQ(ExitCodeOf(st), -1);
}

TEST(CmdTest, EnvironmentIsExactlyTheGivenList) {
  setenv("KV_EXEC_PARENT_ONLY", "parent", 1);
  auto cmd = Shell("echo \"[$KV_EXEC_PARENT_ONLY][$ONLY_CHILD]\"");
  cmd->Env = std::vector<std::string>{"ONLY_CHILD=child"};
  ASSERT_TRUE(cmd->Run());
  EXPECT_EQ(cmd->CapturedStdout(), "[][child]\n");
  auto inherited = Shell("echo \"[$KV_EXEC_PARENT_ONLY]\"");
  ASSERT_TRUE(inherited->Run());
  EXPECT_EQ(inherited->CapturedStdout(), "[parent]\n");
  unsetenv("KV_EXEC_PARENT_ONLY");
}

TEST(CmdTest, WorkingFolderIsTheChildsOnly) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path before = fs::current_path();
  auto cmd = Command("pwd", {});
  cmd->Dir = dir.string();
  cmd->Stdout = CmdStream::Capture;
  ASSERT_TRUE(cmd->Run());
  EXPECT_EQ(fs::path(cmd->CapturedStdout().substr(0, cmd->CapturedStdout().size() - 1)), fs::canonical(dir));
  EXPECT_EQ(fs::current_path(), before);

  auto missing = Command("pwd", {});
  missing->Dir = (dir / ("kv-absent-" + std::to_string(getpid()))).string();
  Status st = missing->Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("chdir ", 0), 0u) << st.error().Text();
}

TEST(CmdTest, ChildStartsWithDefaultSignalsAndNoMask) {
  // A parent that ignores SIGPIPE and blocks SIGINT (as our programs do) must not pass either
  // on: a child that inherits an ignored SIGPIPE never stops writing into a closed pipe.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  auto cmd = Shell("grep -E '^Sig(Ign|Blk)' /proc/self/status");
  Status st = cmd->Run();
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(st) << st.error().Text();
  const std::string& out = cmd->CapturedStdout();
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << out;
  EXPECT_EQ(blocked, 0u);
  // The standard signals 1-31 (the C library keeps its own internal ones above them).
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << out;
}

TEST(CmdTest, ChildGetsOnlyTheStandardStreams) {
  // A descriptor of the parent without close-on-exec, as asio leaves its sockets; above the
  // few that ls opens itself, so that they cannot be mistaken for it.
  int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  int inheritable = ::fcntl(null, F_DUPFD, 50);
  ::close(null);
  ASSERT_GE(inheritable, 50);
  auto cmd = Shell("ls /proc/self/fd");
  ASSERT_TRUE(cmd->Run());
  ::close(inheritable);
  // ls itself holds one more descriptor (the listed folder); no other may be open.
  std::istringstream listed(cmd->CapturedStdout());
  std::vector<int> open;
  for (int fd; listed >> fd;) open.push_back(fd);
  std::sort(open.begin(), open.end());  // ls lists them as text ("10" before "2")
  ASSERT_GE(open.size(), 3u) << cmd->CapturedStdout();
  EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 3), (std::vector<int>{0, 1, 2})) << cmd->CapturedStdout();
  EXPECT_LE(open.size(), 4u) << cmd->CapturedStdout();
  EXPECT_EQ(std::count(open.begin(), open.end(), inheritable), 0) << cmd->CapturedStdout();
}

TEST(CmdTest, AnEndedContextRefusesToStart) {
  std::stop_source src;
  src.request_stop();
  auto cmd = Command("true", {});
  cmd->SetContext(src.get_token());
  Status st = cmd->Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
}

TEST(CmdTest, StartedChildCanBeSignalledAndIsReapedWhenDropped) {
  auto cmd = Command("sleep", {"30"});
  ASSERT_TRUE(cmd->Start());
  ASSERT_GT(cmd->Pid(), 0);
  ASSERT_TRUE(cmd->Signal(SIGTERM));
  auto waited = cmd->Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Text(), "signal: terminated");
  EXPECT_EQ(cmd->ExitCode(), -1);
  EXPECT_FALSE(cmd->Kill());  // already reaped: never signals a reused id

  // Dropping an unwaited child hands it to the reaper.
  auto bg = Command("true", {});
  ASSERT_TRUE(bg->Start());
  const pid_t pid = bg->Pid();
  bg.reset();
  bool reaped = false;
  for (int i = 0; i < 100 && !reaped; ++i) {
    std::this_thread::sleep_for(20ms);
    reaped = kill(pid, 0) != 0 && errno == ESRCH;
  }
  EXPECT_TRUE(reaped) << "child " << pid << " left as a zombie";
}

// The reaper sleeps while a dropped child runs (it once looked every 200 ms) and reaps it as
// soon as it ends.
TEST(CmdTest, TheReaperSleepsWhileADroppedChildRunsAndReapsItWhenItEnds) {
  auto long_lived = Command("sleep", {"30"});
  ASSERT_TRUE(long_lived->Start());
  const pid_t pid = long_lived->Pid();
  long_lived.reset();
  std::this_thread::sleep_for(100ms);  // the reaper takes the child over
  const std::uint64_t before = base::RunsOfThreadsNamed("child reaper");
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(base::RunsOfThreadsNamed("child reaper") - before, 1u);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    std::this_thread::sleep_for(10ms);
    reaped = kill(pid, 0) != 0 && errno == ESRCH;
  }
  EXPECT_TRUE(reaped) << "child " << pid << " left as a zombie";
}

TEST(CmdTest, PipeStreamIsReadByTheCaller) {
  auto cmd = Command("sh", {"-c", "echo line1; echo line2"});
  cmd->Stdout = CmdStream::Pipe;
  ASSERT_TRUE(cmd->Start());
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(cmd->StdoutFd(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(cmd->Wait());
  EXPECT_EQ(got, "line1\nline2\n");
}

TEST(CmdTest, StdinTextReachesTheChildWhileItsOutputIsCollected) {
  // Larger than a pipe's buffer both ways: the text must be written while the echo is read.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\n";
  auto cmd = Shell("cat");
  cmd->StdinText = text;
  ASSERT_TRUE(cmd->Run());
  EXPECT_EQ(cmd->CapturedStdout(), text);
}

TEST(CmdTest, StdinTextIgnoredByAnExitingChildNeitherFailsNorRaisesSigpipe) {
  // Under the default SIGPIPE action a write into the closed pipe would end this test program.
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  auto cmd = Shell("exit 0");
  cmd->StdinText = std::string(1 << 20, 'x');
  EXPECT_TRUE(cmd->Run());
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(CmdTest, StdinPipeIsWrittenByTheCallerAndClosedForEndOfInput) {
  auto cmd = Shell("wc -c");
  cmd->Stdin = CmdStream::Pipe;
  ASSERT_TRUE(cmd->Start());
  ASSERT_GE(cmd->StdinFd(), 0);
  EXPECT_TRUE(WriteToPipe(cmd->StdinFd(), std::string(100000, 'y')));
  cmd->CloseStdin();
  EXPECT_EQ(cmd->StdinFd(), -1);
  ASSERT_TRUE(cmd->Wait());
  EXPECT_EQ(std::stoi(cmd->CapturedStdout()), 100000);

  auto gone = Shell("exit 0");
  gone->Stdin = CmdStream::Pipe;
  ASSERT_TRUE(gone->Start());
  int fd = gone->StdinFd();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(WriteToPipe(fd, std::string(1 << 20, 'z')));  // EPIPE, no signal
  EXPECT_TRUE(gone->Wait());
}

}  // namespace process_test
}  // namespace base
