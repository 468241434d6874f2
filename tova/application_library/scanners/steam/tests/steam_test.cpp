// The Steam scanner over a Steam folder laid out in a temporary home folder.
#include "tova/application_library/scanners/steam/steam.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/file.h"
#include "lib/base/log.h"
#include "platform/registry/registry.h"
#include "shared/steam_config_parsing/tests/app_info_writer.h"

namespace steam_scanner_test {

namespace al = ::tova::application_library;
namespace sc = ::tova::application_library::scanners;
namespace fs = std::filesystem;
namespace aw = ::app_info_writer;

// Builds a home folder under /tmp, fills it with manifests and library lists from the folder named
// by KV_TEST_DATA, and checks what the scanner reports about it. The app cache is not a stored
// file: App writes one app's table, AppCache joins several into cache bytes, and the fixture's
// Cache puts them where Steam keeps them. Tests first lay out files through the fixture, then call
// Scanner, which makes a new scanner for each call. Choosing a launch entry and locating the Steam
// folder are tested apart from the fixture, on caches and home folders of their own. KV_TEST_DATA
// must be set, since its value goes straight into a std::string.
std::string Data(const std::string& name) { return std::string(std::getenv("KV_TEST_DATA")) + "/" + name; }

// A file that can't be opened gives an empty string rather than an error, so a misspelt fixture
// name shows up later as a failed expectation.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held before. The stream is a temporary, so it is closed, and the text
// written out, before the function returns.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One launch entry of an app.
struct launch {
  std::string key;
  std::string executable;
  // False leaves out the whole "config" table, which is not the same as a table with nothing in
  // it: app 730 has none, while app 60 has an empty one. Both are expected to run on this
  // platform.
  bool withConfig = true;
  // An empty value writes no key at all, so it stands for an entry that names no system or no word
  // size.
  std::string oslist{}, osarch{};
};

// With no launches the "launch" table is still written, only empty. An app without that table has
// to be built by hand, as app 2 is in LaunchEntryChoiceAndErrors.
std::string App(const std::string& type, const std::vector<launch>& launches) {
  aw::tableWriter w(false, nullptr);
  w.Open("appinfo").Open("common").Str("type", type).Close().Open("config").Open("launch");
  for (const launch& l : launches) {
    w.Open(l.key).Str("executable", l.executable);
    if (l.withConfig) {
      w.Open("config");
      if (!l.oslist.empty()) w.Str("oslist", l.oslist);
      if (!l.osarch.empty()) w.Str("osarch", l.osarch);
      w.Close();
    }
    w.Close();
  }
  // Three of these end launch, config and appinfo; the fourth ends the outermost table, which no
  // Open started. A table therefore takes one Close more than it has Opens.
  w.Close().Close().Close().Close();
  return w.Bytes();
}

// The app cache of the fixture: see the manifests under tests/data.
std::string AppCache() {
  // The types differ in case: "Game" and "DEMO" have to count just as "game" does, while app 30, a
  // tool, is absent from the games expected below. App 50 is left out here, which gives the case
  // of a manifest without cache data.
  return aw::WriteAppInfo(
      aw::k28,
      {
          // 32-bit entry first: the 64-bit one still wins.
          {10,
           App("game", {{"0", "game32.sh", true, "linux", "32"}, {"1", "game64.sh", true, "linux", "64"},
                        {"2", "game.exe", true, "windows", ""}})},
          // 64-bit entry first; key 10 comes before key 2.
          {20, App("Game", {{"10", "bin/twenty64", true, "linux,windows", "64"}, {"2", "bin/twenty32", true, "linux", "32"}})},
          {30, App("tool", {{"0", "tool.sh", false}})},
          // Only a 32-bit entry for this platform.
          {40, App("DEMO", {{"0", "forty.exe", true, "windows"}, {"1", "bin/forty32", true, "linux", "32"}})},
          {730, App("game", {{"0", "cs2.sh", false}})},
          {60, App("game", {{"0", "sixty", true}})},
          {70, App("game", {{"0", "seventy", true}})},
      },
      {});
}

// SetUp writes no app cache, so a test that needs Steam to count as installed must call Cache
// itself. The library list is likewise put in place by each test.
class SteamScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/steam-scanner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    steam_ = home_ / ".local/share/Steam";
    fs::create_directories(steam_ / "steamapps");
    for (const auto& e : fs::directory_iterator(Data("main"))) fs::copy(e.path(), steam_ / "steamapps");
    // This library lies outside the Steam folder, so its games are found only by way of the
    // library list.
    fs::create_directories(home_ / "lib2/steamapps");
    for (const auto& e : fs::directory_iterator(Data("lib2"))) fs::copy(e.path(), home_ / "lib2/steamapps");
  }
  void TearDown() override { fs::remove_all(home_); }

  void LibraryFolders(const std::string& fixture) {
    std::string text = ReadText(Data(fixture));
    // Each search starts again from the beginning, and the loop ends because the home path put in
    // never contains the marker itself. The 6 is the length of "@HOME@".
    for (size_t at; (at = text.find("@HOME@")) != std::string::npos;) text.replace(at, 6, home_.string());
    WriteText(steam_ / "steamapps/libraryfolders.vdf", text);
  }
  void Cache(const std::string& bytes) { WriteText(steam_ / "appcache/appinfo.vdf", bytes); }

  // The registry is there because construction refuses a null one. A failed construction is
  // reported by the expectation before the result is used.
  std::shared_ptr<al::GameLibraryScannerI> Scanner() {
    auto made = sc::NewSteamScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(),
                                    &ioutils::Default(), home_.string());
    EXPECT_TRUE(made);
    return *made;
  }

  fs::path home_, steam_;
};

// The library list alone is enough to locate the Steam folder, but not to call Steam installed.
// The scan then succeeds with no games instead of failing.
TEST_F(SteamScannerTest, NotInstalledWithoutTheAppCache) {
  LibraryFolders("libraryfolders_new.vdf");
  auto scanner = Scanner();
  al::ScannerInfo info = scanner->GetScannerInfo();
  EXPECT_FALSE(info.installed);
  EXPECT_EQ(info.installPath, "");
  // No list at all, which callers can tell from a list that is present but empty.
  EXPECT_FALSE(info.applicationInstallPaths.has_value());
  auto games = scanner->GamesFromScanner();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
  EXPECT_TRUE(scanner->IsScannerSupported());
  EXPECT_EQ(scanner->ScannerID(), 1);
  EXPECT_EQ(scanner->ScannerName(), "Steam");
}

TEST_F(SteamScannerTest, LibraryFolderForms) {
  Cache(AppCache());
  const std::string main = steam_.string() + "/steamapps";
  const std::string lib2 = home_.string() + "/lib2/steamapps";
  // SetUp does not create lib3, so the older form of the list shows that a listed library is
  // reported even when its folder does not exist.
  const std::string lib3 = home_.string() + "/lib3/steamapps";
  struct Case {
    const char* fixture;
    std::vector<std::string> folders;
  } cases[] = {
      {"libraryfolders_new.vdf", {main, lib2}},
      {"libraryfolders_old.vdf", {main, lib2, lib3}},
      // The walk took the first folder before it failed; the older form then finds nothing.
      {"libraryfolders_mixed.vdf", {main, lib2}},
      {"libraryfolders_malformed.vdf", {main}},
      {nullptr, {main}},
  };
  for (const Case& c : cases) {
    // Takes away the list of the case before, so that the last case really runs without one.
    // Removing a file that isn't there is no error.
    fs::remove(steam_ / "steamapps/libraryfolders.vdf");
    if (c.fixture) LibraryFolders(c.fixture);
    al::ScannerInfo info = Scanner()->GetScannerInfo();
    EXPECT_TRUE(info.installed);
    EXPECT_EQ(info.installPath, steam_.string());
    // The vectors are compared in order: Steam's own folder comes first, then the others as
    // listed.
    EXPECT_EQ(info.applicationInstallPaths, std::optional(c.folders)) << (c.fixture ? c.fixture : "none");
  }
}

TEST_F(SteamScannerTest, GamesWithTheirExecutables) {
  Cache(AppCache());
  LibraryFolders("libraryfolders_new.vdf");
  auto games = Scanner()->GamesFromScanner();
  ASSERT_TRUE(games) << games.error().Text();
  const std::string common = steam_.string() + "/steamapps/common/";
  const std::string common2 = home_.string() + "/lib2/steamapps/common/";
  // The rows stand in the order the scan must return them: the main library first, then lib2,
  // which is why 60 follows 730. For app 10 the cache offers game32.sh under key 0 and game64.sh
  // under key 1, and the second is wanted; app 40 has no 64-bit entry, so bin/forty32 is taken.
  struct Want {
    std::string appId, name, directory, executable;
    std::vector<std::string> launchers{};
  } want[] = {
      {"10", "Ten", common + "Ten Game", common + "Ten Game/game64.sh"},
      {"20", "Twenty", common + "Twenty", common + "Twenty/bin/twenty64"},
      {"40", "Forty Demo", common + "Forty", common + "Forty/bin/forty32"},
      // No entry in the app cache: listed without an executable.
      {"50", "Fifty", common + "Fifty", ""},
      {"730", "Counter-Strike 2", common + "Counter-Strike Global Offensive",
       common + "Counter-Strike Global Offensive/cs2.sh", {"hammer_run_map_launcher.exe"}},
      {"60", "Sixty", common2 + "Sixty", common2 + "Sixty/sixty"},
  };
  // Stops the test on a wrong count, since the loop below uses the same index for both lists.
  ASSERT_EQ(games->size(), std::size(want));
  for (size_t i = 0; i < games->size(); ++i) {
    const al::SimpleScannerGame& g = (*games)[i];
    EXPECT_EQ(g.AppID, want[i].appId);
    EXPECT_EQ(g.Name, want[i].name);
    EXPECT_EQ(g.Directory, want[i].directory);
    EXPECT_EQ(g.ExecutablePath, want[i].executable) << g.AppID;
    EXPECT_EQ(g.LauncherExecutables, want[i].launchers);
    EXPECT_EQ(g.ImagePath, "");
    EXPECT_EQ(g.Scanner, 1);
  }
}

// The cache file exists, so Steam counts as installed, and the bad content comes out as an error
// from the scan instead of an empty list.
TEST_F(SteamScannerTest, UnreadableAppCacheFailsTheScan) {
  Cache("not an app cache");
  auto games = Scanner()->GamesFromScanner();
  ASSERT_FALSE(games);
  // The number is the first four bytes of the text, "not ", read as a little-endian integer: 6E 6F
  // 74 20 becomes 0x20746F6E.
  EXPECT_EQ(games.error().Text(), "Error parsing the Steam app info config file: unknown VDF version reading appInfo: 0x20746F6E");
}

TEST(SteamScannerExecutable, LaunchEntryChoiceAndErrors) {
  // Uses k27 where the fixture's cache uses k28, so the tests between them read both forms.
  auto parser = steam_config_parsing::newAppInfoParser(aw::WriteAppInfo(
      aw::k27,
      {
          {1, App("game", {{"0", "", false}})},
          {2, aw::tableWriter(false, nullptr).Open("appinfo").Open("common").Str("type", "game").Close().Close().Close().Bytes()},
          {6, App("game", {})},
          {3, App("game", {{"0", "mac64", true, "macos", "64"}, {"1", "mac32", true, "macos", "32"}})},
          {4, App("game", {{"0", "win.exe", true, "windows", ""}})},
      },
      {}));
  ASSERT_TRUE(parser) << parser.error().Text();
  // An empty error means the call must succeed, perhaps with an empty executable. App 3 has macos
  // entries alone, so on linux it yields "" without failing, and so does app 6 with its empty
  // launch table. App 1 does fail, because its one entry fits any platform but names no
  // executable.
  struct Case {
    std::string appId, platform, executable, error;
  } cases[] = {
      {"1", "linux", "", "single-platform title found but no executable value present for appId 1"},
      {"3", "macos", "mac64", ""},
      {"3", "linux", "", ""},
      {"4", "linux", "", ""},
      {"6", "linux", "", ""},
      {"9", "linux", "", "error calling GetAppMetadata: no app found with ID 9"},
      {"x1", "linux", "", "error parsing appId: strconv.ParseUint: parsing \"x1\": invalid syntax"},
  };
  for (const Case& c : cases) {
    // The platform is passed in, so the macos rows give the same answer on whatever system runs
    // the test.
    auto exe = sc::getRelativeExecutable(**parser, c.appId, c.platform, "64", "32");
    if (c.error.empty()) {
      ASSERT_TRUE(exe) << c.appId << ": " << exe.error().Text();
      EXPECT_EQ(*exe, c.executable) << c.appId << " " << c.platform;
    } else {
      ASSERT_FALSE(exe) << c.appId;
      EXPECT_EQ(exe.error().Text(), c.error);
    }
  }
  // An app without a launch table.
  auto none = sc::getRelativeExecutable(**parser, "2", "linux", "64", "32");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "key config not present");
  // The missing table must not be mistaken for the mark of an app that is not a game, which is
  // told by identity and not by its text.
  EXPECT_FALSE(none.error().SameIdentity(sc::errAppNotAGame()));

  // App 5 has the same empty launch table as app 6 above, so it is the type alone that turns an
  // empty success into errAppNotAGame.
  auto tool = steam_config_parsing::newAppInfoParser(aw::WriteAppInfo(aw::k27, {{5, App("Tool", {})}}, {}));
  ASSERT_TRUE(tool);
  auto notGame = sc::getRelativeExecutableForPlatform(**tool, "5");
  ASSERT_FALSE(notGame);
  EXPECT_TRUE(notGame.error().SameIdentity(sc::errAppNotAGame()));
}

// Where Linux puts Steam: each case lays out some of the places in a fresh home folder.
TEST(SteamFolderLocator, TheFirstPlaceInUseWinsWithItsLinksResolved) {
  struct Place {
    std::string folder;
    bool libraryList = true;  // else only the app cache
    std::string linkTo{};     // a link to this folder of the home instead
  };
  // The order of the places within a case is the order they are created in, not their rank. In
  // "two at once" the Flatpak's folder is made first, yet .local/share/Steam must win.
  struct Case {
    const char* name;
    std::vector<Place> places;
    std::string want;  // relative to the home folder; empty: none found
  } cases[] = {
      {"Debian's package through Valve's link",
       {{".steam/debian-installation"}, {".steam/steam", true, ".steam/debian-installation"}},
       ".steam/debian-installation"},
      {"Debian's package without links", {{".steam/debian-installation"}}, ".steam/debian-installation"},
      {"the Flatpak alone", {{".var/app/com.valvesoftware.Steam/.local/share/Steam"}},
       ".var/app/com.valvesoftware.Steam/.local/share/Steam"},
      {"two at once: the first wins",
       {{".var/app/com.valvesoftware.Steam/.local/share/Steam"}, {".local/share/Steam"}}, ".local/share/Steam"},
      {"the root link before the client's own folder",
       {{".local/share/Steam"}, {"other"}, {".steam/root", true, "other"}}, "other"},
      {"a library list before an app cache alone",
       {{".local/share/Steam", false}, {".var/app/com.valvesoftware.Steam/.local/share/Steam"}},
       ".var/app/com.valvesoftware.Steam/.local/share/Steam"},
      {"an app cache alone", {{".local/share/Steam", false}}, ".local/share/Steam"},
      {"the Snap alone", {{"snap/steam/common/.local/share/Steam"}}, "snap/steam/common/.local/share/Steam"},
      {"the Snap through its link",
       {{"snap/steam/common/.steam/steam", true, "snap/steam/common/.local/share/Steam"},
        {"snap/steam/common/.local/share/Steam", false}},
       "snap/steam/common/.local/share/Steam"},
      {"the Snap's link alone", {{"snap/steam/common/.steam/steam"}}, "snap/steam/common/.steam/steam"},
      {"the Snap after the others", {{"snap/steam/common/.local/share/Steam"}, {".var/app/com.valvesoftware.Steam/.local/share/Steam"}},
       ".var/app/com.valvesoftware.Steam/.local/share/Steam"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    char tmpl[] = "/tmp/steam-places-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path home = tmpl;
    for (const Place& p : c.places) {
      // Makes just the parent, because a link can't be created where a folder already stands.
      fs::create_directories((home / p.folder).parent_path());
      if (!p.linkTo.empty()) {
        // The target need not exist yet: in one Snap case the link is made before the folder it
        // points to.
        fs::create_directory_symlink(home / p.linkTo, home / p.folder);
      } else if (p.libraryList) {
        // A list without entries will do, as finding the folder depends on the file being there
        // and not on its content. The empty app cache below works the same way.
        WriteText(home / p.folder / "steamapps/libraryfolders.vdf", "\"libraryfolders\" {}");
      } else {
        WriteText(home / p.folder / "appcache/appinfo.vdf", "");
      }
    }
    auto got = sc::realSteamPath(std::make_shared<const ::platform::registry::darwinRegistryModel>(), home.string())
                   .getSteamPath();
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, (home / c.want).string()) << c.name;
    }
    fs::remove_all(home);
  }
}

// Steam lists its own folder again, here through the link, and a library twice: each once.
TEST_F(SteamScannerTest, EachLibraryFolderOnce) {
  // Must come before the rename, because Cache writes through steam_. Called later, it would
  // create .local/share/Steam anew and leave the moved folder without a cache.
  Cache(AppCache());
  fs::rename(home_ / ".local", home_ / "debian");
  fs::create_directories(home_ / ".steam");
  fs::create_directory_symlink(home_ / "debian/share/Steam", home_ / ".steam/steam");
  fs::create_directory_symlink(home_ / "lib2", home_ / "lib2-link");
  // Three entries stand for two folders: "0" is Steam's own folder through its link, and "2" is
  // lib2 through another link and with a trailing slash. Comparing the paths as text would keep
  // them all.
  const std::string list = "\"libraryfolders\"\n{\n"
                           "\"0\" { \"path\" \"" + (home_ / ".steam/steam").string() + "\" }\n"
                           "\"1\" { \"path\" \"" + (home_ / "lib2").string() + "\" }\n"
                           "\"2\" { \"path\" \"" + (home_ / "lib2-link/").string() + "\" }\n}\n";
  // Written by full path, since steam_ still names the place from before the rename.
  WriteText(home_ / "debian/share/Steam/steamapps/libraryfolders.vdf", list);
  al::ScannerInfo info = Scanner()->GetScannerInfo();
  ASSERT_TRUE(info.installed);
  EXPECT_EQ(info.installPath, (home_ / "debian/share/Steam").string());
  EXPECT_EQ(info.applicationInstallPaths,
            std::optional(std::vector<std::string>{(home_ / "debian/share/Steam/steamapps").string(),
                                                   (home_ / "lib2/steamapps").string()}));
  auto games = Scanner()->GamesFromScanner();
  ASSERT_TRUE(games);
  // Five games from the main library and one from lib2. Reading lib2 twice would give 7, and the
  // main library twice 11.
  EXPECT_EQ(games->size(), 6u);  // as with the library list of the main fixture: no game twice
}

// A store file past its bound is refused with a line, and so is a name past its bound.
TEST_F(SteamScannerTest, StoreFilesAndNamesPastTheirBoundsAreRefused) {
  Cache(AppCache());
  LibraryFolders("libraryfolders_new.vdf");
  // A sparse file: its size is past the bound, though no byte of it is stored.
  {
    std::ofstream grown(steam_ / "steamapps/libraryfolders.vdf", std::ios::binary | std::ios::app);
  }
  fs::resize_file(steam_ / "steamapps/libraryfolders.vdf", steam_config_parsing::kMaxFileBytes + 1);
  // The app id is 60, a game in the cache, so its type can't be the reason for leaving this entry
  // out. The folder name "Ninety" is what the check below looks for.
  WriteText(steam_ / "steamapps/appmanifest_90.acf",
            "\"AppState\" { \"appid\" \"60\" \"name\" \"" + std::string(steam_config_parsing::kMaxNameBytes + 1, 'n') +
                "\" \"installdir\" \"Ninety\" }");
  auto lines = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("steam-bounds", base::LogLevel::kWarning, lines);
  al::ScannerInfo info = Scanner()->GetScannerInfo();
  // With its list refused, Steam still counts as installed and keeps its own library; lib2 is
  // lost.
  EXPECT_EQ(info.applicationInstallPaths, std::optional(std::vector<std::string>{steam_.string() + "/steamapps"}));
  auto games = Scanner()->GamesFromScanner();
  ASSERT_TRUE(games);
  for (const auto& g : *games) EXPECT_NE(g.Directory, steam_.string() + "/steamapps/common/Ninety");
  // Comes before the filter is removed and the messages are read, so that the check does not
  // depend on lines still on their way to the writer.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("steam-bounds");
  auto logged = [&](const std::string& start) {
    for (const std::string& m : lines->Messages()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // whatever follows in the message is left open.
      if (m.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  // The bounds are spelt out in these texts: 67108864 is 64 * 1024 * 1024, and 1025 is one more
  // than the longest name allowed. Changing either constant means changing the text too.
  EXPECT_TRUE(logged("Not reading the Steam library list: read " + steam_.string() +
                     "/steamapps/libraryfolders.vdf: larger than 67108864 bytes"));
  EXPECT_TRUE(logged("Ignoring a name of 1025 bytes in " + steam_.string() + "/steamapps/appmanifest_90.acf"));

  // Left until last, because the scans above need a readable app cache.
  fs::resize_file(steam_ / "appcache/appinfo.vdf", steam_config_parsing::kMaxFileBytes + 1);
  auto refused = Scanner()->GamesFromScanner();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), base::ErrFileTooLarge())) << refused.error().Text();
}

TEST(SteamScannerConstruction, RefusesMissingDependencies) {
  auto noRegistry = sc::NewSteamScanner(nullptr, &ioutils::Default(), "/home/x");
  ASSERT_FALSE(noRegistry);
  EXPECT_EQ(noRegistry.error().Text(), "registry can't be nil when creating steamscanner");
  auto noFs = sc::NewSteamScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(), nullptr, "/x");
  ASSERT_FALSE(noFs);
  EXPECT_EQ(noFs.error().Text(), "fs can't be nil when creating steamscanner");

  // Construction does not need a Steam folder to be present; a home folder without one is
  // accepted.
  auto scanner = sc::NewSteamScanner(std::make_shared<const ::platform::registry::darwinRegistryModel>(),
                                     &ioutils::Default(), "/x");
  ASSERT_TRUE(scanner);
  // The first game has no Steam id and must leave the map as it was. The second is filed under the
  // pair of scanner id and app id, not under its own Id of 2.
  al::FeaturedGameMap map;
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 1, .Name = "Dota"});
  EXPECT_TRUE(map.empty());
  (*scanner)->AddToFeaturedGameMapIfMatching(map, {.Id = 2, .Name = "Dota 2", .SteamAppId = "570"});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, (al::ScannerAppIdPair{1, "570"}));
  EXPECT_EQ(map.begin()->second.Id, 2);
}

}  // namespace steam_scanner_test
