// The scanner registry and the store scanners that do not run on this platform.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/json.h"
#include "tova/application_library/scanner_service.h"
#include "tova/application_library/scanners/unsupported/unsupported.h"
#include "tova/application_library/tests/fakes.h"

namespace tova_application_library_scanner_service_test {

using namespace tova_application_library_fakes;
namespace sc = ::tova::application_library::scanners;

// Returns null after recording the failure, so each caller asserts the result before using it. The
// scanners are not built here: a test either calls InitializeScanners or adds its own.
std::shared_ptr<al::applicationScannerService> Registry(HubFolder& hub, std::shared_ptr<FakeReporter> reporter) {
  auto made = al::applicationScannerService::NewApplicationScannerServiceWithConfig(
      nullptr, {.db = hub.db, .reporter = std::move(reporter)});
  EXPECT_TRUE(made) << made.error().Text();
  return made ? *made : nullptr;
}

// Runs the real scanners against a machine without the stores. The ids, names and order in want
// are the registry's contract, as the service lists and scans its scanners in that order.
TEST(TovaLibraryScannerRegistry, BuildsTheStoresInOrderAndScansNothingWithoutThem) {
  HubFolder hub("registry");
  auto reporter = std::make_shared<FakeReporter>();
  auto registry = Registry(hub, reporter);
  ASSERT_TRUE(registry);
  // Construction alone adds no scanner; InitializeScanners does. That lets the next test fill a
  // registry with fakes only.
  EXPECT_TRUE(registry->GetScanners().empty());
  ASSERT_TRUE(registry->InitializeScanners());

  // Steam and Battle.net are the stores supported here.
  const std::vector<std::pair<int64_t, std::string>> want = {
      {1, "Steam"}, {4, "Battle.net"},
      {9, "Epic Games Launcher"}, {8, "Ubisoft Connect"}, {7, "Riot Games"}, {2, "EA Origin"}, {10, "Microsoft Store"},
      {11, "Minecraft Launcher"}, {3, "GOG Galaxy"}, {6, "Windows Game Explorer"}, {12, "Magic: The Gathering Arena"},
      {13, "Wargaming.net"}, {14, "Genshin Impact"}, {15, "Escape from Tarkov"}, {16, "EA App"},
      {17, "3D Aim Trainer"}, {18, "Roblox Launcher"}, {19, "Delta Force"},
  };
  // Collected as a vector, not a map, so that the comparison with want also covers the order and a
  // scanner listed twice.
  std::vector<std::pair<int64_t, std::string>> got;
  std::vector<std::string> infos;
  for (const auto& s : registry->GetScanners()) {
    got.emplace_back(s->ScannerID(), s->ScannerName());
    EXPECT_EQ(s->IsScannerSupported(), s->ScannerID() == 1 || s->ScannerID() == 4) << s->ScannerName();
    al::ScannerInfo info = s->GetScannerInfo();
    // Compared as JSON because the text tells a missing path list (null) from an empty one ([]), a
    // difference a check for emptiness would not show.
    infos.push_back(base::JsonMarshal(al::ApplicationScannerInfo{s->ScannerName(), info.installed, info.installPath,
                                                                 info.applicationInstallPaths})
                        .value());
    auto games = s->GamesFromScanner();
    // The one scanner here whose scan returns an error. The others succeed with an empty list, so
    // finding no store is not a failure.
    if (s->ScannerName() == "EA App") {
      ASSERT_FALSE(games);
      EXPECT_EQ(games.error().Text(), "not implemented");
    } else {
      ASSERT_TRUE(games) << s->ScannerName();
      EXPECT_TRUE(games->empty());
    }
  }
  EXPECT_EQ(got, want);
  // The indexes into infos are zero-based places in want: 4 is the fifth entry, Riot Games, 14 is
  // EA App and 15 is 3D Aim Trainer. Moving a store in the order means changing them too.
  EXPECT_EQ(infos[4], R"({"scanner_name":"Riot Games","installed":false,"scanner_install_path":"","application_install_paths":null})");
  EXPECT_EQ(infos[2], R"({"scanner_name":"Epic Games Launcher","installed":false,"scanner_install_path":"","application_install_paths":null})");
  // This scanner says installed although its scan fails, so installed alone does not mean that
  // games can be read from it.
  EXPECT_EQ(infos[14], R"({"scanner_name":"EA App","installed":true,"scanner_install_path":"","application_install_paths":null})");
  EXPECT_EQ(infos[15], R"({"scanner_name":"3D Aim Trainer","installed":false,"scanner_install_path":"","application_install_paths":[]})");

  // No store installed: nothing found, nothing reported.
  EXPECT_TRUE(registry->ScanAllScanners().empty());
  // The "not implemented" error of EA App does not show up here: that scanner is unsupported, and
  // ScanAllScanners passes over it without asking for games.
  EXPECT_TRUE(reporter->reports.empty());
}

// InitializeScanners is not called, so the registry holds just the four fakes below and each
// result can be traced to one of them.
TEST(TovaLibraryScannerRegistry, ScansInOrderSkipsUnsupportedAndReportsAFailureOnce) {
  HubFolder hub("scan");
  auto reporter = std::make_shared<FakeReporter>();
  auto registry = Registry(hub, reporter);
  ASSERT_TRUE(registry);
  auto steam = std::make_shared<FakeScanner>(
      1, "Steam",
      std::vector<al::SimpleScannerGame>{Game("730", "Counter Strike", "/Steam/common/Counter Strike",
                                              "/Steam/common/Counter Strike/csgo.app/Contents/MacOS/csgo")});
  // Holds a game although it is unsupported, so a scan that failed to skip it would return a third
  // game.
  auto off = std::make_shared<FakeScanner>(9, "Epic", std::vector<al::SimpleScannerGame>{Game("x", "X", "/x")});
  off->supported = false;
  // Has a game as well, but the fake returns its failure first, so "w" must not appear in the
  // result.
  auto broken = std::make_shared<FakeScanner>(4, "Battle.net", std::vector<al::SimpleScannerGame>{Game("w", "W", "/w")});
  broken->failure = "disk on fire";
  auto riot = std::make_shared<FakeScanner>(7, "Riot Games",
                                            std::vector<al::SimpleScannerGame>{Game("lol", "League", "C:\\Riot (x86)\\League", "", 7)});
  // The failing scanner stands before Riot Games, so finding the game "lol" shows that one store's
  // failure does not end the scan.
  for (auto& s : {steam, off, broken, riot}) registry->AddScanner(s);

  auto games = registry->ScanAllScanners();
  // Two of the four games remain: "730" from Steam and "lol" from Riot Games. The checks below
  // index the result, so a wrong size ends the test here.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].AppID, "730");
  // Kept as they are (case and blanks), the folder with its slash.
  EXPECT_EQ(games[0].Directory, "/Steam/common/Counter Strike/");
  EXPECT_EQ(games[0].ExecutablePath, "/Steam/common/Counter Strike/csgo.app/Contents/MacOS/csgo");
  // The unsanitized pair keeps the scanner's own text, here without the slash that Directory
  // gains.
  EXPECT_EQ(games[0].UnsanitizedDirectory, "/Steam/common/Counter Strike");
  EXPECT_EQ(games[0].UnsanitizedExecutablePath, "/Steam/common/Counter Strike/csgo.app/Contents/MacOS/csgo");
  // The slash added is a forward one even after a path with backslashes, and "(x86)" is left as it
  // is.
  EXPECT_EQ(games[1].Directory, "C:\\Riot (x86)\\League/");
  // An empty executable stays empty and gets no slash, so it can still be told apart from a real
  // path.
  EXPECT_EQ(games[1].ExecutablePath, "");
  EXPECT_EQ(games[1].Scanner, 7);
  // Shows that support is checked before the games are asked for, not that the games are dropped
  // afterwards.
  EXPECT_EQ(off->calls, 0);

  ASSERT_EQ(reporter->reports.size(), 1u);
  // The text is built from the scanner's name and its own error, "disk on fire", so a report can
  // be read without the tags.
  EXPECT_EQ(reporter->reports[0].text, "Error scanning library games from Battle.net: disk on fire");
  // The id tag is the scanner id as decimal text: 4 becomes "4".
  EXPECT_EQ(reporter->reports[0].tags, (std::map<std::string, std::string>{{"scanning_storefront_id", "4"},
                                                                          {"scanning_storefront_name", "Battle.net"}}));
}

// Each scanner enters a featured game under its own id and the app id the game has in that store.
// A game without an id for the store is left out.
TEST(TovaLibraryScannerRegistry, FeaturedGamesMatchOnTheirStoresField) {
  auto epic = sc::NewEpicScanner(std::make_shared<::platform::registry::darwinRegistryModel>(), &ioutils::Default());
  auto wargaming = sc::NewWargamingScanner(&ioutils::Default(), "/ProgramData");
  ASSERT_TRUE(epic && wargaming);
  al::FeaturedGameInfo fortnite{.Id = 1, .Name = "Fortnite", .EpicAppId = "fn"};
  al::FeaturedGameInfo renamed{.Id = 2, .Name = "Fortnite 2", .EpicAppId = "fn"};
  al::FeaturedGameInfo steamOnly{.Id = 3, .Name = "Portal", .SteamAppId = "400"};
  al::FeaturedGameMap map;
  (*epic)->AddToFeaturedGameMapIfMatching(map, steamOnly);
  // Portal has only a Steam id, so the Epic scanner must not enter it under an empty app id.
  EXPECT_TRUE(map.empty());
  (*epic)->AddToFeaturedGameMapIfMatching(map, fortnite);
  (*epic)->AddToFeaturedGameMapIfMatching(map, renamed);
  ASSERT_EQ(map.size(), 1u);
  // Both Fortnite entries have the key {9, "fn"}, so the later one replaces the earlier and the
  // map keeps one entry. The size is asserted first because operator[] would add a missing key.
  EXPECT_EQ((map[al::ScannerAppIdPair{9, "fn"}]), renamed);
  (*wargaming)->AddToFeaturedGameMapIfMatching(map, fortnite);
  // Fortnite has no id of this scanner's store, so the map still holds just the Epic entry.
  EXPECT_EQ(map.size(), 1u);
}

// The messages are compared letter for letter, so a changed wording has to be changed here too.
// Inside this test Registry is the type of the scanners' registry argument, which hides the helper
// function of the same name.
TEST(TovaLibraryScannerRegistry, ConstructorsRefuseWhatTheyCannotBeWithout) {
  using Registry = sc::Registry;
  auto* fs = &ioutils::Default();
  Registry reg = std::make_shared<::platform::registry::darwinRegistryModel>();
  HubFolder hub("refusals");
  auto reporter = std::make_shared<FakeReporter>();
  // Each case is a function, so its scanner is made inside the loop. Where registry and file
  // system are both null, as in the first Epic case, the text expected is the registry's, which
  // fixes the order of the checks.
  const std::vector<std::pair<std::function<base::Result<sc::Scanner>()>, std::string>> cases = {
      {[] { return sc::NewOriginScanner(nullptr); }, "registry can't be nil when creating originscanner"},
      {[] { return sc::NewGalaxyScanner(nullptr); }, "registry can't be nil when creating galaxyscanner"},
      {[] { return sc::NewWindowsGameExplorerScanner(nullptr); },
       "fregistrys can't be nil when creating windows game explorerscanner"},
      {[] { return sc::NewUPlayScanner(nullptr, nullptr, ""); }, "registry can't be nil when creating UPlayscanner"},
      {[] { return sc::NewEpicScanner(nullptr, nullptr); }, "registry can't be nil when creating epicscanner"},
      {[&] { return sc::NewEpicScanner(reg, nullptr); }, "fs can't be nil when creating epicscanner"},
      {[] { return sc::NewMinecraftScanner(nullptr); }, "registry can't be nil when creating minecraftscanner"},
      {[] { return sc::NewMTGArenaScanner(nullptr); }, "registry can't be nil when creating mtg arenascanner"},
      {[] { return sc::NewWargamingScanner(nullptr, ""); }, "fs can't be nil when creating wargamingscanner"},
      {[] { return sc::NewGenshinImpactScanner(nullptr, nullptr); },
       "registry can't be nil when creating genshin impactscanner"},
      {[&] { return sc::NewGenshinImpactScanner(reg, nullptr); }, "fs can't be nil when creating genshin impactscanner"},
      {[] { return sc::NewEscapeFromTarkovScanner(nullptr); }, "registry can't be nil when creating escape from tarkovscanner"},
      {[] { return sc::NewEaScanner(nullptr); }, "registry can't be nil when creating ea_scanner"},
      {[] { return sc::NewRobloxScanner(nullptr); }, "registry can't be nil when creating robloxscanner"},
      {[] { return sc::NewDeltaForceScanner(nullptr); }, "fs can't be nil when creating delta force scanner"},
      {[&] { return sc::NewAppxScannerWithConfig({.registry = reg, .reporter = reporter}); },
       "db can't be nil when creating appxscanner"},
      {[&] { return sc::NewAppxScannerWithConfig({.db = hub.db, .reporter = reporter}); },
       "registry can't be nil when creating appx scanner"},
      {[&] { return sc::NewAppxScannerWithConfig({.db = hub.db, .registry = reg}); },
       "error reporter can't be nil when creating appxscanner"},
  };
  for (const auto& [make, text] : cases) {
    auto made = make();
    // Stops at the first constructor that succeeds, because the next line reads an error that a
    // success does not have.
    ASSERT_FALSE(made) << text;
    EXPECT_EQ(made.error().Text(), text);
  }
  // A missing file system is not refused by these two.
  EXPECT_TRUE(sc::NewUPlayScanner(reg, nullptr, "/home"));
  EXPECT_TRUE(sc::NewTovaThreedatScanner(nullptr, nullptr));
  // The same configuration with nothing left out is accepted, so each of the three refusals above
  // comes from the one field missing there.
  EXPECT_TRUE(sc::NewAppxScannerWithConfig({.fs = fs, .db = hub.db, .registry = reg, .reporter = reporter}));

  // The registry itself has the same rule. Each of these two calls leaves out one field, and the
  // message names that one.
  EXPECT_EQ(al::applicationScannerService::NewApplicationScannerServiceWithConfig(nullptr, {.reporter = reporter})
                .error()
                .Text(),
            "db can't be nil for the application scanner service");
  EXPECT_EQ(al::applicationScannerService::NewApplicationScannerServiceWithConfig(nullptr, {.db = hub.db}).error().Text(),
            "error reporter can't be nil for the application scanner service");
}

}  // namespace tova_application_library_scanner_service_test
