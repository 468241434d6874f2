// The real program: no command line, no environment of its own; a signal ends it with 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "shared/executils/executils.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace vyrel_discord_binary_test {

// A home of the test's own: its runtime folder, and the data folder with a held token (so that
// the bridge keeps running once it has an application id).
std::filesystem::path MakeHome() {
  char tmpl[] = "/tmp/bridge-binary-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return {};
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "data" / "kelvara-tova");
  std::ofstream(dir / "data" / "kelvara-tova" / "discordTokens.json") << R"({"access_token":"held"})";
  return dir;
}

// The bridge in that home, its output caught.
std::unique_ptr<executils::Cmd> Bridge(const std::filesystem::path& dir) {
  auto cmd = executils::Default().Command(VYREL_DISCORD_BINARY, {});
  cmd->Env = std::vector<std::string>{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                      "XDG_DATA_HOME=" + (dir / "data").string()};
  cmd->Stdout = executils::Stream::Capture;
  cmd->Stderr = executils::Stream::Capture;
  return cmd;
}

TEST(DiscordBridgeBinary, AnInterruptEndsItWithOne) {
  const std::filesystem::path dir = MakeHome();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir / "data" / "kelvara-tova" / "discordSettings.json") << R"({"applicationId":"42"})";
  for (int sig : {SIGINT, SIGTERM}) {
    auto cmd = Bridge(dir);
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

// The built bridge carries the application id it was configured with (KV_DISCORD_APPLICATION_ID),
// its own and not the core's: its hand-shake says it, or, configured without one, it dials
// nothing, says why and ends with 0.
TEST(DiscordBridgeBinary, ItsHandshakeCarriesTheConfiguredApplicationId) {
  const std::filesystem::path dir = MakeHome();
  ASSERT_FALSE(dir.empty());
  vyrel_discord_testing::FakeIpcDiscord discord((dir / "run" / "discord-ipc-0").string());
  ASSERT_TRUE(discord.Listening());
  auto cmd = Bridge(dir);
  ASSERT_TRUE(cmd->Start());
  const std::string configured = KV_DISCORD_APPLICATION_ID;
  const auto log = dir / "data" / "kelvara-tova" / "Logs" / "discord_logs.txt";
  if (configured.empty()) {
    (void)cmd->Wait();
    EXPECT_EQ(cmd->ExitCode(), 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("INFO Discord bridge off: no Discord application id is set\n"), std::string::npos) << text;
    EXPECT_EQ(discord.Connections(), 0);
  } else {
    ASSERT_TRUE(discord.WaitForCommand("AUTHENTICATE"));
    EXPECT_EQ(discord.Handshake()["client_id"], configured);
    ASSERT_TRUE(cmd->Signal(SIGTERM));
    (void)cmd->Wait();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace vyrel_discord_binary_test
