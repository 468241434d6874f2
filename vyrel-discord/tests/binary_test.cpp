// The real program: no command line, no environment of its own; a signal ends it with 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shared/executils/executils.h"

namespace vyrel_discord_binary_test {

TEST(DiscordBridgeBinary, AnInterruptEndsItWithOne) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto cmd = executils::Default().Command(VYREL_DISCORD_BINARY, {});
    cmd->Stdout = executils::Stream::Capture;
    cmd->Stderr = executils::Stream::Capture;
    ASSERT_TRUE(cmd->Start());
    // Past its start-up: the signal task is waiting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(cmd->Signal(sig));
    (void)cmd->Wait();
    EXPECT_EQ(cmd->ExitCode(), 1) << sig << "\n" << cmd->CapturedStdout() << cmd->CapturedStderr();
  }
}

}  // namespace vyrel_discord_binary_test
