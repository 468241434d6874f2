// The Battle.net scanner with a temporary home folder and a stand-in `mdfind` on the search path,
// run through the real shell.
#include "tova/application_library/scanners/blizzard/blizzard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"

namespace blizzard_scanner_test {

namespace al = ::tova::application_library;
namespace sc = ::tova::application_library::scanners;
namespace fs = std::filesystem;

// Runs the scanner against a throwaway home folder and a shell script named mdfind placed first on
// PATH, so each fixture test controls what the search prints and how it exits. The fixture's
// helpers write the files the script reads, and the script writes its arguments back for the tests
// to compare. Output and Launcher have to be called before the scan they are meant to influence.
// PATH is process-wide state, changed in SetUp and put back in TearDown. Constructor refusals and
// featured-game matching need none of this and are tested without the fixture.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BlizzardScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blizzard-scanner-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "bin");
    // The stand-in prints the prepared output and records its arguments.
    const fs::path mdfind = root_ / "bin/mdfind";
    // The script exits with the number in the status file, or with 0 when a test wrote none. The
    // temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(mdfind) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root_ / "args").string() << "\"\ncat \""
                          << (root_ / "output").string() << "\"\nexit \"$(cat \"" << (root_ / "status").string()
                          << "\" 2>/dev/null || echo 0)\"\n";
    ::chmod(mdfind.c_str(), 0755);
    // The value is copied before setenv, which may invalidate the pointer getenv returned. The old
    // entries stay behind the new one because the script itself needs cat.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(root_);
  }
  // Text goes out byte for byte with no newline added, so a test decides whether the last line is
  // terminated.
  void Output(const std::string& text) { std::ofstream(root_ / "output", std::ios::binary) << text; }
  void Launcher() { fs::create_directories(home_ / "Library/Application Support/Battle.net"); }

  std::shared_ptr<al::GameLibraryScannerI> Scanner() {
    auto made = sc::NewBlizzardScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(),
                                       &ioutils::Default(), &executils::Default(), home_.string());
    EXPECT_TRUE(made);
    return *made;
  }

  fs::path root_, home_;
  std::string oldPath_;
};

TEST_F(BlizzardScannerTest, WithoutTheLauncherFolderNothingRuns) {
  // A valid path is prepared on purpose: if the scanner ran the search despite the missing folder,
  // a game would appear below.
  Output("/Applications/Game.app\n");
  auto scanner = Scanner();
  al::ScannerInfo info = scanner->GetScannerInfo();
  EXPECT_FALSE(info.installed);
  EXPECT_EQ(info.installPath, "");
  EXPECT_FALSE(info.applicationInstallPaths);
  auto games = scanner->GamesFromScanner();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
  // The script creates this file whenever it runs, so its absence shows that no search was
  // started.
  EXPECT_FALSE(fs::exists(root_ / "args"));
  // Support does not depend on installation: the scanner is supported even while the launcher is
  // missing.
  EXPECT_TRUE(scanner->IsScannerSupported());
  EXPECT_EQ(scanner->ScannerID(), 4);
  EXPECT_EQ(scanner->ScannerName(), "Battle.net");
}

TEST_F(BlizzardScannerTest, OutputLinesToGames) {
  Launcher();
  // Five of these fourteen lines survive. The launcher's own applications, the map editor,
  // anything under Application Support or a Versions folder and the empty line are dropped. "Game
  // Launcher.app" goes while "my launcher.app" stays, so that match is case-sensitive.
  Output(
      "/Applications/Game/Play/Game.app\n"
      "/Applications/Battle.net.app\n"
      "/Applications/Blizzard Agent.app\n"
      "/Applications/Blizzard App Helper.app\n"
      "/Applications/Blizzard Error Reporter.app\n"
      "/Applications/Game Launcher.app\n"
      "/Applications/Map Editor.app\n"
      "/Users/x/Library/Application Support/Tool.app\n"
      "/Applications/Game/Versions/1/Old.app\n"
      "/Applications/Other/Plain Binary\n"
      "/Applications/Lower/my launcher.app\n"
      "Bare.app\n"
      "\n"
      "/Volumes/Two/Game.app\n");
  auto scanner = Scanner();
  al::ScannerInfo info = scanner->GetScannerInfo();
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.installPath, (home_ / "Library/Application Support/Battle.net").string());
  EXPECT_FALSE(info.applicationInstallPaths);

  auto games = scanner->GamesFromScanner();
  ASSERT_TRUE(games) << games.error().Text();
  // The name is the last path element less ".app", and the directory is what precedes it:
  // "Bare.app" has no slash and gives an empty directory. Both "Game" entries stay, because equal
  // names in different folders are not merged.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Game", "/Applications/Game/Play"}, {"Plain Binary", "/Applications/Other"},
      {"my launcher", "/Applications/Lower"}, {"Bare", ""}, {"Game", "/Volumes/Two"},
  };
  // A fatal check, since the loop below indexes both lists by the same position.
  ASSERT_EQ(games->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*games)[i].AppID, want[i].first);
    EXPECT_EQ((*games)[i].Name, want[i].first);
    EXPECT_EQ((*games)[i].Directory, want[i].second);
    EXPECT_EQ((*games)[i].ExecutablePath, "");
    EXPECT_EQ((*games)[i].Scanner, 4);
  }
  // mdfind got the query as its one argument.
  EXPECT_EQ(ReadText(root_ / "args"),
            "kMDItemCFBundleIdentifier == '*net.battle*'c || kMDItemCFBundleIdentifier == '*Blizzard*'c\n");
  EXPECT_EQ(sc::BlizzardQueryCommand().size(), 99u);
}

TEST_F(BlizzardScannerTest, EmptyOutputAndFailedQuery) {
  Launcher();
  Output("");
  // A search that succeeds but prints nothing is an empty list, not an error.
  auto games = Scanner()->GamesFromScanner();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());

  Output("/Applications/Game.app\n");
  // The script still prints a valid path before it exits with 3, so the failure asserted below can
  // come only from the exit status, and the printed path is not reported as a game.
  std::ofstream(root_ / "status") << "3";
  auto failed = Scanner()->GamesFromScanner();
  EXPECT_FALSE(failed);
}

TEST(BlizzardScannerConstruction, RefusesMissingDependencies) {
  auto noRegistry = sc::NewBlizzardScanner(nullptr, &ioutils::Default(), &executils::Default(), "/h");
  ASSERT_FALSE(noRegistry);
  EXPECT_EQ(noRegistry.error().Text(), "registry can't be nil when creating blizzardscanner");
  auto noFs = sc::NewBlizzardScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(), nullptr,
                                     &executils::Default(), "/h");
  ASSERT_FALSE(noFs);
  EXPECT_EQ(noFs.error().Text(), "fs can't be nil when creating blizzardscanner");
  // A null command runner is accepted at construction, unlike a null registry or file system;
  // matching featured games does not need it.
  auto scanner = sc::NewBlizzardScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(),
                                        &ioutils::Default(), nullptr, "/h");
  ASSERT_TRUE(scanner);
  al::FeaturedGameMap map;
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 1, .SteamAppId = "1"});
  // The first game has just a Steam id, so this scanner leaves the map alone.
  EXPECT_TRUE(map.empty());
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 2, .BlizzardAppId = "Pro"});
  EXPECT_EQ(map.count(al::ScannerAppIdPair{4, "Pro"}), 1u);
}

}  // namespace blizzard_scanner_test
