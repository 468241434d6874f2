// A Steam installation in the Linux layout enters the library through the running hub: the hub
// runs with its home folder at a test folder holding a Steam folder, and the core's readiness
// scans it.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/steam_folder.h"
#include "e2e/support/suite.h"
#include "shared/application_scanning/application_scanning.h"

namespace e2e_steam_library_test {

namespace fs = std::filesystem;

// The Steam folder under `home`: one game, app 440, with a Linux launch entry.
void LayOutSteam(const fs::path& home) { (void)e2e::LayOutSteamGame(home, 440, "Team Fortress 2", "hl2.sh"); }

// Looks a game up by its unique identifier. The result points into `games`, so it is valid only
// while that value lives unchanged; null means that `games` is no array or that no entry matches.
const nlohmann::json* Find(const nlohmann::json& games, const std::string& uid) {
  if (!games.is_array()) return nullptr;
  for (const auto& g : games) {
    // The object check comes first because value() throws on any other JSON type. An entry without
    // the key reads as "" and so doesn't match "1_440".
    if (g.is_object() && g.value("unique_identifier", "") == uid) return &g;
  }
  return nullptr;
}

TEST(E2eSteamLibrary, AnInstalledSteamGameEntersTheLibraryAndKeepsItsId) {
  // The process id in the folder name keeps runs at the same time apart.
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_steam_" + std::to_string(::getpid())));
  ASSERT_TRUE(suite) << suite.error().Text();
  const fs::path home = (*suite)->home() / "steam-home";
  LayOutSteam(home);
  auto started = (*suite)->StartHub({.extraEnv = {"HOME=" + home.string()}});
  ASSERT_TRUE(started) << started.error().Text();
  auto client = e2e::DesktopClient::Connect(**suite);
  ASSERT_TRUE(client) << client.error().Text();

  const std::string gameFolder = (home / ".local/share/Steam/steamapps/common/Team Fortress 2").string();
  nlohmann::json first;
  std::string lastBody;
  // The core's readiness scans the library.
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto listed = (*client)->Get("/scannedGames");
        if (!listed || listed->status != 200) return false;
        // Kept outside the lambda so that a timeout can print the last listing received.
        lastBody = listed->body;
        // With exceptions off, a malformed body parses to a discarded value, which fails the
        // object check and leads to another poll.
        const nlohmann::json body = nlohmann::json::parse(listed->body, nullptr, false);
        if (!body.is_object()) return false;
        const nlohmann::json games = body.value("scannedGames", nlohmann::json());
        const nlohmann::json* g = Find(games, "1_440");
        if (!g) return false;
        // A copy, since `g` points into `games`, which ends with this call.
        first = *g;
        return true;
      },
      std::chrono::seconds(60)))
      << lastBody << "\n" << e2e::Read((*suite)->home() / "Logs" / "tova-errorlog.txt");
  EXPECT_EQ(first["name"], "Team Fortress 2");
  // The expected path goes through the sanitizer too, so both sides have the same form.
  EXPECT_EQ(first["exe_path"], ::application_scanning::SanitizeApplicationPath(gameFolder + "/hl2.sh", false));

  auto rescan = (*client)->Do("POST", "/scanForApplications", R"({})");
  ASSERT_TRUE(rescan) << rescan.error().Text();
  ASSERT_EQ(rescan->status, 200) << rescan->body;
  // Read once, without polling: the game must be listed as soon as the rescan has answered.
  auto listed = (*client)->Get("/scannedGames");
  ASSERT_TRUE(listed) << listed.error().Text();
  const nlohmann::json relisted = nlohmann::json::parse(listed->body, nullptr, false);
  ASSERT_TRUE(relisted.is_object()) << listed->body;
  const nlohmann::json* again = Find(relisted["scannedGames"], "1_440");
  ASSERT_NE(again, nullptr) << listed->body;
  // A rescan that dropped the game and added it again under a new id would fail here.
  EXPECT_EQ((*again)["id"], first["id"]);
}

}  // namespace e2e_steam_library_test
