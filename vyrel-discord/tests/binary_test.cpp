// The real program: no command line, no environment of its own; a signal ends it with 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "shared/executils/executils.h"

namespace vyrel_discord_binary_test {

TEST(DiscordBridgeBinary, AnInterruptEndsItWithOne) {
  // Folders of the test's own, with a held token so that the bridge keeps running.
  char tmpl[] = "/tmp/bridge-binary-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "data" / "kelvara-tova");
  std::ofstream(dir / "data" / "kelvara-tova" / "discordTokens.json") << R"({"access_token":"held"})";
  for (int sig : {SIGINT, SIGTERM}) {
    auto cmd = executils::Default().Command(VYREL_DISCORD_BINARY, {});
    cmd->Env = std::vector<std::string>{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string()};
    cmd->Stdout = executils::Stream::Capture;
    cmd->Stderr = executils::Stream::Capture;
    ASSERT_TRUE(cmd->Start());
    // Past its start-up: the signal task is waiting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(cmd->Signal(sig));
    (void)cmd->Wait();
    EXPECT_EQ(cmd->ExitCode(), 1) << sig << "\n" << cmd->CapturedStdout() << cmd->CapturedStderr();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "kelvara-tova" / "Logs" / "discord_logs.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace vyrel_discord_binary_test
