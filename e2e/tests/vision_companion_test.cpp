// The vision companion as the running hub drives it: with a stand-in companion in the
// installation's cvvyrel folder, the hub registers the supported games with it once, right after
// its servers start, sorted, with the hub's log and address-file paths; the main API's two
// companion routes start it for a game with the voice package first, and stop it.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/client_road.h"
#include "lib/base/strings.h"

namespace vision_companion_test {

namespace fs = std::filesystem;

class VisionCompanionE2E : public e2e::ClientRoadTest {
 protected:
  VisionCompanionE2E() : e2e::ClientRoadTest("e2e_vision") {}
  void BeforeHubStarts() override {
    const fs::path folder = suite_->hubProgram().parent_path() / "cvvyrel";
    fs::create_directories(folder);
    const fs::path companion = folder / "KelvaraCVVyrel.exe";
    std::ofstream(companion) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << runs().string() << "'\n";
    fs::permissions(companion, fs::perms::owner_all);
  }
  fs::path runs() const { return suite_->home() / "companion-runs.txt"; }
};

TEST_F(VisionCompanionE2E, TheHubRegistersTheSortedGamesOnce) {
  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(runs()) && !e2e::Read(runs()).empty(); }))
      << "the hub did not run the companion";
  const std::string home = suite_->home().string();
  EXPECT_EQ(e2e::Read(runs()),
            "--register APEX_LEGENDS BATTLEFIELD_6 BRAWLHALLA CALL_OF_DUTY DESTINY_2 DIABLO_IV ESCAPE_FROM_TARKOV "
            "FALL_GUYS FORTNITE GENSHIN_IMPACT HELLDIVERS_2 MARVEL_RIVALS OVERWATCH POE2 PUBG RAINBOW_SIX_SIEGE "
            "ROCKET_LEAGUE STREET_FIGHTER_6 VALORANT VOICE_DETECT --loglevel INFO --logpath " +
                home + "/Logs/cvvyrel-log.txt --coreprops-path " + home + "/coreProps.json\n");
}

TEST_F(VisionCompanionE2E, TheMainApiStartsAndStopsTheCompanion) {
  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(runs()) && !e2e::Read(runs()).empty(); }));
  auto started = client_->Post("/cvVyrel/start", R"({"gameName":"Valorant"})");
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->status, 200);
  EXPECT_EQ(started->body, "{}");
  const std::string home = suite_->home().string();
  const std::string start = "--input-audio-mic dev://mic --input-audio-chat dev://chat --loglevel INFO --logpath " + home +
                            "/Logs/cvvyrel-log.txt --coreprops-path " + home +
                            "/coreProps.json --package-options {} --packages VOICE_DETECT Valorant\n";
  ASSERT_TRUE(e2e::WaitFor([&] { return base::strings::HasSuffix(e2e::Read(runs()), start); })) << e2e::Read(runs());

  auto stopped = client_->Post("/cvVyrel/stop", "");
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(stopped->body, "{}");
  ASSERT_TRUE(e2e::WaitFor([&] { return base::strings::HasSuffix(e2e::Read(runs()), start + "--stop\n"); }))
      << e2e::Read(runs());
}

}  // namespace vision_companion_test
