// A game coming to the front in the installed suite under an X server: the suite started through
// the launcher with a Steam folder holding CS2 (app 730, its "game/csgo/cfg" folder), a window of
// a program installed as the game's executable made active. The launcher tells the core, which
// writes the game's game-state file again; the hub's own detection makes the game the running one,
// tells the client of the application change, and deploys a profile bound to the game when the
// game comes to the front again.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/steam_folder.h"
#include "platform/workspace/testing/x11_testing.h"

namespace foreground_game_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using J = nlohmann::json;

constexpr const char* kChange = "foregroundAppChangeData";

class ForegroundGameE2E : public e2e::ClientRoadTest {
 protected:
  ForegroundGameE2E() : e2e::ClientRoadTest("e2e_foreground") {}

  void BeforeHubStarts() override {
    auto x = platform::x11_testing::Xvfb::Start();
    if (!x) GTEST_SKIP() << x.error().Text();
    x_ = std::move(*x);
    // A copy, not a link: the launcher finds its bundle from /proc/self/exe.
    const fs::path bundle = suite_->home().parent_path() / "OrvaneLauncher.app";
    std::error_code ec;
    fs::copy(fs::path(BUILD_DIR) / "OrvaneLauncher.app", bundle, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << "copying the launcher's bundle: " << ec.message();
    home_ = suite_->home() / "steam-home";
    game_ = e2e::LayOutSteamGame(home_, 730, "Counter-Strike Global Offensive", "game/cs2.sh");
    fs::create_directories(game_ / "game/csgo/cfg");
    hubOptions_.startedThrough = (bundle / "Contents" / "MacOS" / "OrvaneLauncher").string();
    hubOptions_.extraArgs = {"-enableDebugLog"};
    hubOptions_.extraEnv = {"HOME=" + home_.string(), "DISPLAY=" + x_->Display(),
                            "KELVARA_TOVA=" + (suite_->home() / "install" / "bin" / "tova").string()};
  }

  std::unique_ptr<platform::x11_testing::Xvfb> x_;
  fs::path home_;
  fs::path game_;
};

TEST_F(ForegroundGameE2E, AGameInFrontRewritesItsGameStateFileBecomesTheRunningGameAndBringsItsProfile) {
  const fs::path file = game_ / "game/csgo/cfg/gamestate_integration_kelvara.cfg";
  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  // Written at the core's start; the launcher's notifier registers once the core has.
  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(file); }, 90s)) << "the core wrote no CS2 file";
  ASSERT_TRUE(e2e::WaitFor([&] {
    return e2e::Read(log).find("Setting input region from client to: ") != std::string::npos;
  }, 60s)) << "the launcher's notifier did not reach the core";
  fs::remove(file);

  // The hub's detection knows the games its library scan found: the game comes to the front
  // once the scan has listed it.
  std::string listed;
  ASSERT_TRUE(e2e::WaitFor([&] {
    auto games = client_->Get("/scannedGames");
    if (!games || games->status != 200) return false;
    listed = games->body;
    return listed.find("\"1_730\"") != std::string::npos;
  }, 90s)) << "the library scan did not list the game: " << listed;

  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  const fs::path program = game_ / "game/bin/linuxsteamrt64/cs2";
  fs::create_directories(program.parent_path());
  fs::copy_file(WINDOW_HELPER, program);
  auto window = platform::x11_testing::WindowHelper::Start(program.string(), x_->Display());
  ASSERT_TRUE(window) << window.error().Text();

  // The core heard the launcher.
  EXPECT_TRUE(e2e::WaitFor([&] { return fs::exists(file); }, 60s)) << "the core did not rewrite the CS2 file";
  // The hub's own detection told the client, and found the game in its library.
  auto change = (*sock)->WaitForEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", [&](const J& e) {
    return e.contains(kChange) && e[kChange].value("path", "") == program.string();
  });
  ASSERT_TRUE(change) << change.error().Text();
  EXPECT_EQ((*change)[kChange]["pid"], (*window)->Pid()) << change->dump();
  EXPECT_EQ((*change)[kChange]["hwnd"], (*window)->Window()) << change->dump();
  auto [status, running] = Ask("GET", "/loadouts/runningGame");
  EXPECT_EQ(status, 200);
  const std::string uid = running.value("runningGame", "");
  ASSERT_FALSE(uid.empty()) << running.dump();

  // A profile bound to the game, with profiles switched on: the game coming back to the front
  // after another program deploys it.
  EXPECT_EQ(Ask("POST", "/settings", R"({"key":"loadoutsEligible","value":true})").first, 200);
  auto [enabled, none] = Ask("POST", "/loadouts/profiles/enable");
  ASSERT_EQ(enabled, 200) << none.dump();
  auto [made, profile] = Ask("POST", "/loadouts/withGame", J{{"uid", uid}, {"name", "Counter-Strike 2"}}.dump());
  ASSERT_EQ(made, 200) << profile.dump();
  const fs::path other = suite_->home().parent_path() / "bin" / "editor";
  fs::create_directories(other.parent_path());
  fs::copy_file(WINDOW_HELPER, other);
  auto desktop = platform::x11_testing::WindowHelper::Start(other.string(), x_->Display());
  ASSERT_TRUE(desktop) << desktop.error().Text();
  ASSERT_TRUE((*sock)->WaitForEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", [&](const J& e) {
    return e.contains(kChange) && e[kChange].value("path", "") == other.string();
  }));
  ASSERT_TRUE(platform::x11_testing::SetActiveWindow(x_->Display(), (*window)->Window()));
  auto deployed = (*sock)->WaitForEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", [&](const J& e) {
    return e.value("profileName", "") == "Counter-Strike 2";
  });
  ASSERT_TRUE(deployed) << deployed.error().Text();
  EXPECT_EQ((*deployed)["hasLoadoutChange"], true) << deployed->dump();
  EXPECT_EQ((*deployed)[kChange]["path"], program.string()) << deployed->dump();
}

// What the logs of the suite's home hold, in bytes.
std::uintmax_t LogBytes(const fs::path& home) {
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    if (e.is_regular_file() && e.path().parent_path().filename() == "Logs") bytes += e.file_size();
  }
  return bytes;
}

// One X client of the user's display floods it with foreground changes (the game, another program
// and "no window" in turn, as fast as the X server takes them): the suite follows the window left
// in front at once, the hub's and the core's resident memory and open descriptors come back near
// where they were before the flood, and the logs grow by little.
TEST_F(ForegroundGameE2E, AFloodOfForegroundChangesLeavesMemoryDescriptorsAndLogsNearWhereTheyWere) {
  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  ASSERT_TRUE(e2e::WaitFor([&] {
    return e2e::Read(log).find("Setting input region from client to: ") != std::string::npos;
  }, 90s)) << "the launcher's notifier did not reach the core";
  const auto hubs = e2e::Children(suite_->hub().Pid(), suite_->hubProgram());
  ASSERT_EQ(hubs.size(), 1u);
  const auto cores = e2e::Children(hubs[0], suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);
  const int hub = hubs[0], core = cores[0];

  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  const fs::path program = game_ / "game/bin/linuxsteamrt64/cs2";
  const fs::path other = suite_->home().parent_path() / "bin" / "editor";
  for (const fs::path& p : {program, other}) {
    fs::create_directories(p.parent_path());
    fs::copy_file(WINDOW_HELPER, p);
  }
  auto game = platform::x11_testing::WindowHelper::Start(program.string(), x_->Display());
  ASSERT_TRUE(game) << game.error().Text();
  auto editor = platform::x11_testing::WindowHelper::Start(other.string(), x_->Display());
  ASSERT_TRUE(editor) << editor.error().Text();
  auto inFront = [&](const fs::path& p) {
    return (*sock)->WaitForEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", [&](const J& e) {
      return e.contains(kChange) && e[kChange].value("path", "") == p.string();
    });
  };
  ASSERT_TRUE(inFront(other));
  std::this_thread::sleep_for(2s);  // what the change set going settles

  struct Level {
    std::int64_t kib;
    int fds;
  };
  auto level = [](int pid) { return Level{e2e::ResidentKiB(pid), e2e::OpenDescriptors(pid)}; };
  const Level hubBefore = level(hub), coreBefore = level(core);
  ASSERT_GT(hubBefore.kib, 0);
  ASSERT_GT(coreBefore.fds, 0);
  const std::uintmax_t logsBefore = LogBytes(suite_->home());

  auto changes = platform::x11_testing::FloodActiveWindow(x_->Display(), {(*game)->Window(), 0, (*editor)->Window()}, 5s);
  ASSERT_TRUE(changes) << changes.error().Text();
  EXPECT_GT(*changes, 5000);
  // The suite follows the display at once afterwards.
  ASSERT_TRUE(platform::x11_testing::SetActiveWindow(x_->Display(), (*game)->Window()));
  ASSERT_TRUE(inFront(program)) << "after " << *changes << " changes";

  // Within a bound a user would not notice, memory and descriptors are back near where they were.
  auto near = [](const Level& now, const Level& before) {
    return now.kib <= before.kib + before.kib / 4 + 32 * 1024 && now.fds <= before.fds + 16;
  };
  Level hubAfter{}, coreAfter{};
  EXPECT_TRUE(e2e::WaitFor([&] {
    hubAfter = level(hub);
    coreAfter = level(core);
    return near(hubAfter, hubBefore) && near(coreAfter, coreBefore);
  }, 30s)) << "hub " << hubBefore.kib << " KiB, " << hubBefore.fds << " fds before, " << hubAfter.kib << " KiB, "
           << hubAfter.fds << " fds after; core " << coreBefore.kib << " KiB, " << coreBefore.fds << " fds before, "
           << coreAfter.kib << " KiB, " << coreAfter.fds << " fds after";
  EXPECT_EQ(e2e::Children(suite_->hub().Pid(), suite_->hubProgram()), hubs);
  EXPECT_EQ(e2e::Children(hub, suite_->coreProgram()), cores);
  // The debug log is on here: a few lines a change set would still be far below this.
  const std::uintmax_t grown = LogBytes(suite_->home()) - logsBefore;
  EXPECT_LT(grown, 512u * 1024) << grown << " bytes of log for " << *changes << " changes";
}

}  // namespace foreground_game_test
