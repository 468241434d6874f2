// The launcher program in a test bundle whose scripts and client record what they were given:
// start and stop scripts, the reopen signal, and a second launcher.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/process.h"

namespace tova::scripts::macos::launcher {
namespace launcher_program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/launcher-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    const fs::path contents = dir_ / "OrvaneLauncher.app/Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    fs::create_directories(contents / "Helpers");
    // A copy, not a link: the launcher finds its bundle from /proc/self/exe.
    fs::copy_file(ORVANE_LAUNCHER_PROGRAM, contents / "MacOS/OrvaneLauncher");
    log_ = dir_ / "record.log";
    WriteScript(contents / "Resources/launchOrvaneCore.sh",
                "{ echo \"start $#\"; for a in \"$@\"; do echo \"arg $a\"; done; } >> '" + log_.string() + "'\n");
    WriteScript(contents / "Resources/stopOrvaneCore.sh", "echo stop >> '" + log_.string() + "'\n");
    WriteScript(contents / "Helpers/Kelvara Tova Client.app", "echo client >> '" + log_.string() + "'\n");
  }

  void TearDown() override {
    for (auto& p : running_) {
      if (!p->Exited()) {
        (void)p->Kill();
        (void)p->Wait();
      }
    }
    fs::remove_all(dir_);
  }

  static void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }

  base::Cmd& Launch(std::vector<std::string> args) {
    const std::string program = (dir_ / "OrvaneLauncher.app/Contents/MacOS/OrvaneLauncher").string();
    args.insert(args.begin(), program);
    auto cmd = std::make_unique<base::Cmd>(program, std::move(args));
    cmd->Env = std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "HOME=" + dir_.string(),
                                        std::string("PATH=") + KV_OPEN_PROGRAM_DIR + ":/usr/bin:/bin"};
    cmd->Stdout = base::CmdStream::Capture;
    cmd->Stderr = base::CmdStream::Capture;
    EXPECT_TRUE(cmd->Start());
    running_.push_back(std::move(cmd));
    return *running_.back();
  }

  std::vector<std::string> Lines() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Waits until the record holds `count` lines.
  std::vector<std::string> LinesWhen(std::size_t count) const {
    for (int i = 0; i < 1000 && Lines().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return Lines();
  }

  // The launcher serves its port once it has come up: the socket file is there.
  void WaitForPort() const {
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "run/com.kelvara.orvane.app.port"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path dir_, log_;
  std::vector<std::unique_ptr<base::Cmd>> running_;
};

TEST_F(LauncherProgramTest, WithoutArgumentsTheStartScriptGetsNoneAndQuittingRunsTheStopScriptOnce) {
  base::Cmd& launcher = Launch({});
  EXPECT_EQ(LinesWhen(1), (std::vector<std::string>{"start 0"}));
  ASSERT_TRUE(launcher.Signal(SIGTERM));
  EXPECT_TRUE(launcher.Wait());
  EXPECT_EQ(launcher.ExitCode(), 0);
  // No session bus here: one INFO line says what is off.
  const std::string said = launcher.CapturedStderr();
  const std::string off = "[INFO] tray icon and desktop notifications off: no session bus (";
  EXPECT_NE(said.find(off), std::string::npos) << said;
  EXPECT_EQ(said.find("[INFO]", said.find(off) + 1), std::string::npos) << said;
  // The session's log keeps standard error; the line is not written a second time elsewhere.
  EXPECT_EQ(launcher.CapturedStdout(), "");
  EXPECT_EQ(LinesWhen(2), (std::vector<std::string>{"start 0", "stop"}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(LauncherProgramTest, InstallerArgumentsReachTheStartScriptInOrder) {
  base::Cmd& launcher = Launch({"launchFromInstaller", "second one"});
  EXPECT_EQ(LinesWhen(3), (std::vector<std::string>{"start 2", "arg launchFromInstaller", "arg second one"}));
  ASSERT_TRUE(launcher.Signal(SIGINT));
  EXPECT_TRUE(launcher.Wait());
  EXPECT_EQ(LinesWhen(4).back(), "stop");
}

TEST_F(LauncherProgramTest, TheReopenSignalOpensTheClientAndASecondLauncherAsksTheFirstToOpenIt) {
  base::Cmd& first = Launch({});
  EXPECT_EQ(LinesWhen(1), (std::vector<std::string>{"start 0"}));
  WaitForPort();
  ASSERT_TRUE(first.Signal(SIGUSR1));
  EXPECT_EQ(LinesWhen(2), (std::vector<std::string>{"start 0", "client"}));

  base::Cmd& second = Launch({"ignored"});
  EXPECT_TRUE(second.Wait());
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_EQ(LinesWhen(3), (std::vector<std::string>{"start 0", "client", "client"}));

  ASSERT_TRUE(first.Signal(SIGTERM));
  EXPECT_TRUE(first.Wait());
  EXPECT_EQ(LinesWhen(4).back(), "stop");
}

}  // namespace launcher_program_test
}  // namespace tova::scripts::macos::launcher
