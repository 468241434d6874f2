// The game-state integration files as the running suite writes them: with a Steam folder holding
// one CS:GO install (app 730, its "csgo/cfg" folder), the core's start-up writes the CS:GO file
// naming the hub's public game-event address, and the suite's end removes it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/steam_folder.h"
#include "e2e/support/suite.h"

namespace e2e_game_state_files_test {

namespace fs = std::filesystem;

TEST(E2eGameStateFiles, TheRunningSuiteWritesTheCsGoFileAndItsEndRemovesIt) {
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_gamestate_" + std::to_string(::getpid())));
  ASSERT_TRUE(suite) << suite.error().Text();
  const fs::path home = (*suite)->home() / "steam-home";
  const fs::path game = e2e::LayOutSteamGame(home, 730, "Counter-Strike Global Offensive", "csgo.sh");
  fs::create_directories(game / "csgo/cfg");
  const fs::path file = game / "csgo/cfg/gamestate_integration_kelvara.cfg";
  auto started = (*suite)->StartHub({.extraEnv = {"HOME=" + home.string()}});
  ASSERT_TRUE(started) << started.error().Text();

  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(file); }, std::chrono::seconds(90)))
      << e2e::Read((*suite)->home() / "Logs" / "tova-errorlog.txt");
  const std::string address = (*suite)->PublicAddress();
  ASSERT_FALSE(address.empty());
  const std::string text = e2e::Read(file);
  EXPECT_NE(text.find(" \"uri\" \"http://" + address + "/csgo_game_event\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("\"Kelvara Drevon v 1.0\"\r\n{\r\n", 0), 0u) << text;

  ASSERT_TRUE((*suite)->hub().Signal(SIGINT));
  (void)(*suite)->hub().Wait();
  EXPECT_EQ((*suite)->hub().ExitCode(), 0);
  // The core's shutdown removes it (its core may still be ending when the hub has).
  EXPECT_TRUE(e2e::WaitFor([&] { return !fs::exists(fs::symlink_status(file)); }, std::chrono::seconds(20)))
      << e2e::Read((*suite)->home() / "Logs" / "tova-errorlog.txt");
  EXPECT_TRUE(fs::exists(file.parent_path()));
}

}  // namespace e2e_game_state_files_test
