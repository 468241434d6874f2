// The Riot Games scanner: unsupported here, and its settings-file lookup over fixture folders.
#include "tova/application_library/scanners/riot/riot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace riot_scanner_test {

namespace al = ::tova::application_library;
namespace sc = ::tova::application_library::scanners;

// Checks the scanner object and the settings lookup separately. The first test gives the scanner a
// file system whose overridden calls each record a failure, which shows that its answers need no
// file access. The second calls the free lookup functions with the default file system, because
// the scanner itself would return an empty list before reading anything. Its fixture folders lie
// under the folder named by KV_TEST_DATA, which must be set before the tests run.
std::string Data(const std::string& name) { return std::string(std::getenv("KV_TEST_DATA")) + "/" + name; }

// A file system that fails the test when it is touched.
class untouchedFs final : public ioutils::IUtils {
 public:
  base::Result<std::string> ReadFile(std::string_view p) override { return Touched(p); }
  base::Status SaveFile(std::string_view p, std::string_view, mode_t) override {
    // ADD_FAILURE marks the test as failed without leaving the function, so a value still has to
    // be returned.
    ADD_FAILURE() << "touched " << p;
    return {};
  }
  base::Result<std::string> ReadFileAsString(std::string_view p) override { return Touched(p); }
  base::Result<ioutils::FileInfo> Lstat(std::string_view p) override {
    ADD_FAILURE() << "touched " << p;
    return base::Fail("touched");
  }
  base::Result<std::string> Readlink(std::string_view p) override { return Touched(p); }
  base::Result<std::string> EvalSymlinks(std::string_view p) override { return Touched(p); }

 private:
  // Shared by the overrides that return a string; the path in the message shows which access was
  // unexpected.
  base::Result<std::string> Touched(std::string_view p) {
    ADD_FAILURE() << "touched " << p;
    return base::Fail("touched");
  }
};

TEST(RiotScanner, UnsupportedAndNotInstalledWithoutTouchingFiles) {
  untouchedFs fs;
  auto scanner = sc::NewRiotScanner(&fs, "C:\\ProgramData");
  ASSERT_TRUE(scanner);
  EXPECT_FALSE((*scanner)->IsScannerSupported());
  EXPECT_EQ((*scanner)->ScannerID(), 7);
  EXPECT_EQ((*scanner)->ScannerName(), "Riot Games");
  al::ScannerInfo info = (*scanner)->GetScannerInfo();
  EXPECT_FALSE(info.installed);
  EXPECT_EQ(info.installPath, "");
  EXPECT_FALSE(info.applicationInstallPaths);
  auto games = (*scanner)->GamesFromScanner();
  // Not being installed is a success with no games, not an error.
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());

  al::FeaturedGameMap map;
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 1});
  // The first game has no Riot id, so nothing may be stored for it.
  EXPECT_TRUE(map.empty());
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 2, .RiotAppId = "League of Legends"});
  EXPECT_EQ(map.count(al::ScannerAppIdPair{7, "League of Legends"}), 1u);

  auto refused = sc::NewRiotScanner(nullptr, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "fs can't be nil when creating riotscanner");
  // Only success is checked, so the test holds whether or not PROGRAMDATA is set.
  EXPECT_TRUE(sc::NewRiotScannerWithOsProgramData(&fs));
}

TEST(RiotScanner, GamesFromSettingsFiles) {
  // The expected games are compared even when fails is true, because the walk returns what it
  // found before the error. That is why "bad_yaml" expects both one game and a failure.
  // "empty_file" fails on its contents, while "no_such_folder" succeeds with nothing because each
  // settings file is simply missing.
  struct Case {
    const char* folder;
    std::vector<std::pair<std::string, std::string>> games;  // app id, name
    std::vector<std::string> directories;
    bool fails;
  } cases[] = {
      {"one_game", {{"valorant", "VALORANT"}}, {"/games/Riot Games/VALORANT/live"}, false},
      // The second row has no install path: no entry, no error.
      {"missing_key", {{"League of Legends", "League of Legends"}}, {"/games/League of Legends"}, false},
      // Bad YAML on the second row ends the walk with what came before.
      {"bad_yaml", {{"League of Legends", "League of Legends"}}, {"/games/League of Legends"}, true},
      {"empty_file", {}, {}, true},
      {"no_such_folder", {}, {}, false},
  };
  for (const Case& c : cases) {
    auto [games, st] = sc::RiotGamesInFolder(ioutils::Default(), Data(c.folder));
    EXPECT_EQ(!st, c.fails) << c.folder;
    // Fatal, so that a wrong count cannot make the loop index past the expected lists.
    ASSERT_EQ(games.size(), c.games.size()) << c.folder;
    for (size_t i = 0; i < games.size(); ++i) {
      EXPECT_EQ(games[i].AppID, c.games[i].first);
      EXPECT_EQ(games[i].Name, c.games[i].second);
      EXPECT_EQ(games[i].Directory, c.directories[i]);
      // The table holds no relative executable, so the executable path equals the directory.
      EXPECT_EQ(games[i].ExecutablePath, c.directories[i]);
      EXPECT_EQ(games[i].Scanner, 7);
    }
  }
  auto path = sc::getRiotGamePath(ioutils::Default(), "valorant", Data("one_game"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/games/Riot Games/VALORANT/live");
  // A settings file that cannot be read (a folder here) fails, unlike a missing one.
  auto unreadable = sc::getRiotGamePath(ioutils::Default(), "valorant", Data("unreadable"));
  EXPECT_FALSE(unreadable);
  // The same fixture folder gives the opposite result for a product that has no settings file in
  // it: success with an empty path.
  auto missing = sc::getRiotGamePath(ioutils::Default(), "bacon", Data("unreadable"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "");
}

}  // namespace riot_scanner_test
