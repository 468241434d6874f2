// The application scanning service with fake scanners, settings, host and relay, on a hub
// database file, with a stand-in "sips" on the search path that records its arguments.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/executils/executils.h"
#include "tova/application_library/service.h"
#include "tova/application_library/tests/fakes.h"

namespace tova_application_library_service_test {

using namespace tova_application_library_fakes;
using ::loadouts::CondensedLibraryGame;

// A file that can't be opened reads as an empty string, so a missing icon shows up as a failed
// comparison.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// hub is declared first and so destroyed last, after the fakes. The service gets a plain pointer
// to events, so a service must not outlive the fixture; the tests keep theirs in local variables.
class TovaLibraryService : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(hub.dir / "bin");
    {
      // The stream lives in its own block, so the script is written out and closed before it is
      // made executable and run.
      std::ofstream sips(hub.dir / "bin" / "sips");
      // The script appends each argument on its own line, so a second run would show as extra
      // lines. Its loop leaves the last argument, the output path, in a variable, and "png" is
      // written there, so the service finds the file it asked for.
      sips << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (hub.dir / "sips.args").string()
           << "\"\nfor last; do :; done\nprintf png > \"$last\"\n";
    }
    fs::permissions(hub.dir / "bin" / "sips", fs::perms::owner_all);
    // PATH may be unset, and a std::string must not be built from null, so that case is kept as
    // empty text. The fixture's folder is put in front, so its sips is found before one installed
    // on the machine.
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", ((hub.dir / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  // PATH belongs to the whole process, so without this later tests would search a folder that has
  // been deleted.
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  // The fake scanner is added after construction. It therefore comes behind the registry's own
  // scanners, and a scan started by the constructor does not reach it. Each call registers another
  // handler with events.
  std::shared_ptr<al::service> Make() {
    al::ApplicationScannerConfig config;
    config.db = hub.db;
    config.broadcaster = relay;
    config.reporter = reporter;
    config.applicationIconsDirectory = (hub.dir / "icons").string();
    auto made = al::service::NewServiceWithConfig(nullptr, settings, &events, subApps, config);
    EXPECT_TRUE(made) << made.error().Text();
    if (!made) return nullptr;
    (*made)->Scanners().AddScanner(steam);
    return *made;
  }
  // A bundle folder with an Info.plist naming its icon file.
  fs::path Bundle(const std::string& path, const std::string& icon) {
    // Only the folder and its Info.plist are made, not the icon file itself; the sips of the tests
    // never opens its input. The icon's name is written as given, with or without an extension.
    fs::path bundle = hub.dir / path;
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<dict>\n\t<key>CFBundleIconFile</key>\n\t<string>" << icon << "</string>\n</dict>\n";
    return bundle;
  }
  // Maps the rows by unique identifier. A failed read is recorded and gives an empty map. Looking
  // up a missing key with [] gives a blank entry, so a check for an empty or false field says
  // something only once the row is known to exist.
  std::map<std::string, CondensedLibraryGame> Stored(al::service& s) {
    std::map<std::string, CondensedLibraryGame> out;
    auto games = s.GetScannedGames();
    EXPECT_TRUE(games) << games.error().Text();
    for (auto& g : games.value_or(std::vector<CondensedLibraryGame>{})) out[g.UniqueIdentifier] = g;
    return out;
  }

  HubFolder hub{"service"};
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
  std::shared_ptr<FakeReporter> reporter = std::make_shared<FakeReporter>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeSubApps> subApps = std::make_shared<FakeSubApps>();
  FakeEvents events;
  std::shared_ptr<FakeScanner> steam = std::make_shared<FakeScanner>(1, "Steam");
  std::string oldPath_;
};

// Follows one library through several scans: grouping, icons, a repeated scan, a game that
// disappears and its return.
TEST_F(TovaLibraryService, GroupsByFolderMakesIconsOnceAndBroadcastsTheLibrary) {
  auto s = Make();
  ASSERT_TRUE(s);
  const fs::path bundle = Bundle("Steam/common/Half Life/Half Life.app", "HL.icns");
  std::ofstream(hub.dir / "store.jpg") << "store image";
  std::ofstream(hub.dir / "storeimage") << "no extension";
  // The two Half Life folders differ only in the closing slash and must still count as one.
  steam->SetGames({
      // One folder listed twice: one entry, the first's identity, the second's executable.
      Game("70", "Half Life", (hub.dir / "Steam/common/Half Life").string(), "", 1, ""),
      Game("70dup", "Half Life copy", (hub.dir / "Steam/common/Half Life/").string(),
           (bundle / "Contents/MacOS/hl").string()),
      Game("220", "Store Pic", (hub.dir / "Steam/common/Store Pic").string(), "", 1, (hub.dir / "store.jpg").string()),
      Game("9", "AC/DC", (hub.dir / "Steam/common/ACDC").string(), "", 1, (hub.dir / "store.jpg").string()),
      Game("10", "..", (hub.dir / "Steam/common/dots").string(), "", 1, (hub.dir / "storeimage").string()),
  });
  // The argument asks for icons; the scan further down passes false.
  s->ScanApplicationLibrary(true);

  auto stored = Stored(*s);
  // Five games were listed, but two share a folder, so four entries are left. This also gives
  // meaning to the empty image checks below, which a missing row would pass.
  ASSERT_EQ(stored.size(), 4u);
  // The key is the scanner id, an underscore and the store's app id: 1 and "70" give "1_70".
  const CondensedLibraryGame& hl = stored["1_70"];
  EXPECT_EQ(hl.Name, "Half Life");
  // The first listing has no executable, so the second one's is taken while name and identifier
  // stay the first's.
  EXPECT_EQ(hl.ExecutablePath, (bundle / "Contents/MacOS/hl").string());
  EXPECT_EQ(hl.ImagePath, (hub.dir / "icons" / "HalfLife.png").string());
  // The whole record is compared, so sips ran exactly once in this scan, for the bundle. The icon
  // file is the game's name without its blank: "Half Life" becomes HalfLife.png.
  EXPECT_EQ(Read(hub.dir / "sips.args"), "-s\nformat\npng\n" + (bundle / "Contents/Resources/HL.icns").string() +
                                             "\n--resampleHeightWidth\n50\n50\n--out\n" +
                                             (hub.dir / "icons" / "HalfLife.png").string() + "\n");
  // A store image is copied under the game's name and keeps its extension, without going through
  // sips.
  EXPECT_EQ(stored["1_220"].ImagePath, (hub.dir / "icons" / "StorePic.jpg").string());
  EXPECT_EQ(Read(hub.dir / "icons" / "StorePic.jpg"), "store image");
  // Names that cannot be a file of the icon folder get no icon, and nothing is written.
  EXPECT_EQ(stored["1_9"].ImagePath, "");
  EXPECT_EQ(stored["1_10"].ImagePath, "");
  std::vector<std::string> icons;
  for (auto& e : fs::directory_iterator(hub.dir / "icons")) icons.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, (std::vector<std::string>{"HalfLife.png", "StorePic.jpg"}));
  // The listing above covers the icon folder; this looks one level up for a folder made from the
  // slash in "AC/DC".
  EXPECT_FALSE(fs::exists(hub.dir / "AC"));

  auto sent = relay->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "EVENT_APPLICATIONS_SCANNED");
  EXPECT_EQ(sent[0].second["applications"].size(), 4u);

  // A second scan copies and extracts nothing again, even when the store's image changed;
  // without icons asked for, the stored paths stay.
  std::ofstream(hub.dir / "store.jpg") << "newer image";
  s->ScanApplicationLibrary(true);
  EXPECT_EQ(Read(hub.dir / "icons" / "StorePic.jpg"), "store image");
  // The record is deleted, so its existence after the next scan would mean that sips had run
  // again.
  fs::remove(hub.dir / "sips.args");
  s->ScanApplicationLibrary(false);
  EXPECT_FALSE(fs::exists(hub.dir / "sips.args"));
  EXPECT_EQ(Stored(*s)["1_70"].ImagePath, (hub.dir / "icons" / "HalfLife.png").string());
  // Each scan broadcasts once, even when it changed nothing: three scans, three messages.
  EXPECT_EQ(relay->Sent().size(), 3u);

  // A game no longer found keeps its row with "uninstalled" and comes back with its id.
  const std::string id = stored["1_220"].ID;
  steam->SetGames({});
  // An empty scan result is treated as a real answer: the row is marked, not deleted.
  s->ScanApplicationLibrary(true);
  EXPECT_TRUE(Stored(*s)["1_220"].Uninstalled);
  steam->SetGames({Game("220", "Store Pic", (hub.dir / "Steam/common/Store Pic").string())});
  s->ScanApplicationLibrary(true);
  EXPECT_FALSE(Stored(*s)["1_220"].Uninstalled);
  // Also proves that the row is there, since the check before it would pass on a blank entry.
  EXPECT_EQ(Stored(*s)["1_220"].ID, id);
}

// A Steam game's icon on Linux: the client's cached image of the app, scaled by the real ffmpeg
// into the library's 50x50 PNG; a game with no image anywhere gets none, and no warning.
TEST_F(TovaLibraryService, SteamGamesTakeTheClientsCachedImageAsA50By50Png) {
  // The client's image cache is looked for below the install path the scanner reports, so the fake
  // has to point into the test's folder.
  steam->installPath = (hub.dir / "SteamClient").string();
  const fs::path cache = hub.dir / "SteamClient/appcache/librarycache";
  fs::create_directories(cache);
  // Makes a single blue picture of 460x215, named after app id 440. It is not square, so an icon
  // of 50 by 50 shows that it was really scaled. The test needs ffmpeg and ffprobe in /usr/bin.
  executils::Cmd jpeg("/usr/bin/ffmpeg", {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=460x215",
                                          "-frames:v", "1", (cache / "440_header.jpg").string()});
  ASSERT_TRUE(jpeg.Run());
  auto s = Make();
  ASSERT_TRUE(s);
  // Neither game has an executable or an image of its own, which leaves the cache as the source.
  // Only 440 has a picture there.
  steam->SetGames({Game("440", "Team Fortress 2", (hub.dir / "SteamClient/steamapps/common/Team Fortress 2").string(), "", 1, ""),
                   Game("441", "No Picture", (hub.dir / "SteamClient/steamapps/common/No Picture").string(), "", 1, "")});
  auto lines = std::make_shared<base::RecordingLogWriter>();
  // Records from debug level up, so the check at the end of the test sees the lower levels too.
  base::DefaultLogger().AddFilter("icons", base::LogLevel::kDebug, lines);
  s->ScanApplicationLibrary(true);
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("icons");
  auto stored = Stored(*s);
  const fs::path icon = hub.dir / "icons" / "TeamFortress2.png";
  EXPECT_EQ(stored["1_440"].ImagePath, icon.string()) << ::testing::PrintToString(lines->Messages());
  executils::Cmd probe("/usr/bin/ffprobe", {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                            "csv=p=0", icon.string()});
  probe.Stdout = executils::Stream::Capture;
  ASSERT_TRUE(probe.Run());
  // ffprobe reads the picture itself, so this proves format and size, which the name ending in
  // .png would not.
  EXPECT_EQ(probe.CapturedStdout(), "png,50,50\n");
  EXPECT_EQ(stored["1_441"].ImagePath, "");
  // A game without a picture is an ordinary case and must not be logged as a warning or worse.
  for (const base::LogRecord& r : lines->Records()) EXPECT_LT(r.level, base::LogLevel::kWarning) << r.message;
}

// Covers naming, a path inside a known folder, an update in place, icons and removal. The steps
// build on each other's rows and on the broadcast count, so their order matters.
TEST_F(TovaLibraryService, AddManualGameNamesTheGamePastBinFolders) {
  auto s = Make();
  ASSERT_TRUE(s);
  struct Case {
    std::string path, name, uid, directory;
  };
  // The name is that of the nearest folder that is not a bin folder: "/Tools/bin/bin32/x.sh"
  // passes bin32 and bin and gives "Tools". Without a folder, "foo.exe" gives the name "foo",
  // while the identifier keeps the extension. The identifier begins with -1, the scanner id of
  // games added by hand.
  const std::vector<Case> cases = {
      {"/Games/Foo/bin64/foo", "Foo", "-1_Foo", "/Games/Foo/bin64/"},
      {"/Applications/Foo.app", "Applications", "-1_Applications", "/Applications/"},
      {"foo.exe", "foo", "-1_foo.exe", "./"},
      {"/Tools/bin/bin32/x.sh", "Tools", "-1_Tools", "/Tools/bin/bin32/"},
  };
  for (const Case& c : cases) {
    auto added = s->AddManualGame(c.path);
    ASSERT_TRUE(added) << c.path << ": " << added.error().Text();
    EXPECT_EQ(added->Name, c.name) << c.path;
    EXPECT_EQ(added->UniqueIdentifier, c.uid) << c.path;
    EXPECT_EQ(added->Directory, c.directory) << c.path;
    EXPECT_EQ(added->ExecutablePath, application_scanning::SanitizeApplicationPath(c.path, false));
    EXPECT_EQ(added->ScannerId, -1);
    EXPECT_EQ(added->ID.size(), 36u);
  }
  // One broadcast for each game added.
  EXPECT_EQ(relay->Sent().size(), cases.size());
  // A path inside a stored entry's folder gives that entry; nothing is stored or broadcast.
  const std::string fooId = Stored(*s)["-1_Foo"].ID;
  auto inside = s->AddManualGame("/Games/Foo/bin64/data/other");
  ASSERT_TRUE(inside);
  // The path lies below the stored folder "/Games/Foo/bin64/", so the entry found there is
  // returned with its own id.
  EXPECT_EQ(inside->ID, fooId);
  EXPECT_EQ(relay->Sent().size(), cases.size());
  // The 32-bit build derives the same identifier: the row is updated in place and keeps its id,
  // while the caller gets the newly made one.
  auto update = s->AddManualGame("/Games/Foo/bin32/foo32");
  ASSERT_TRUE(update);
  // The returned id is not in the table after such an update. The unique identifier is what still
  // finds the row.
  EXPECT_NE(update->ID, fooId);
  auto foo = Stored(*s)["-1_Foo"];
  EXPECT_EQ(foo.ID, fooId);
  EXPECT_EQ(foo.ExecutablePath, "/Games/Foo/bin32/foo32");
  // The folder moves along with the executable, from bin64 to bin32; only the row's id is kept
  // from before.
  EXPECT_EQ(foo.Directory, "/Games/Foo/bin32/");

  // An application bundle gets its icon by the bundle rule.
  const fs::path bundle = Bundle("Apps/Space Game.app", "Rocket");
  auto game = s->AddManualGame((bundle / "Contents/MacOS/space").string());
  ASSERT_TRUE(game);
  // The naming rule does not know bundles: the nearest folder of ".../Contents/MacOS/space" is
  // MacOS, which names both the game and its icon file.
  EXPECT_EQ(game->Name, "MacOS");
  EXPECT_EQ(game->ImagePath, (hub.dir / "icons" / "MacOS.png").string());
  // The Info.plist says "Rocket" without an extension, and ".icns" is added to find the file.
  EXPECT_NE(Read(hub.dir / "sips.args").find((bundle / "Contents/Resources/Rocket.icns").string()), std::string::npos);

  // Removing: entries added by hand go, installed scanned ones stay (and nothing is broadcast).
  steam->SetGames({Game("730", "cs", "/steam/cs")});
  // Stores "1_730" as an installed game of a scanner, the kind of entry that must not be
  // removable.
  s->ScanApplicationLibrary(false);
  const size_t before = relay->Sent().size();
  auto refused = s->RemoveUninstalledOrManualGame("1_730");
  ASSERT_FALSE(refused);
  EXPECT_EQ(relay->Sent().size(), before);
  ASSERT_TRUE(s->RemoveUninstalledOrManualGame("-1_foo.exe"));
  // A successful removal broadcasts the library once; the refused one before it did not.
  EXPECT_EQ(relay->Sent().size(), before + 1);
  EXPECT_FALSE(Stored(*s).contains("-1_foo.exe"));
}

// A stored entry without a folder holds no path: it does not swallow every game added by hand.
TEST_F(TovaLibraryService, AnEntryWithoutAFolderDoesNotHoldEveryPath) {
  auto s = Make();
  ASSERT_TRUE(s);
  // The empty folder is what the test is about: each path begins with the empty text, so a plain
  // prefix comparison would find this entry for any game.
  steam->SetGames({Game("1", "Folderless", "")});
  s->ScanApplicationLibrary(false);
  // Makes sure that the empty folder was stored without an added slash. With "/" the next step
  // would test something else.
  ASSERT_EQ(Stored(*s)["1_1"].Directory, "");
  auto added = s->AddManualGame("/Games/Qux/qux");
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(added->UniqueIdentifier, "-1_Qux");
  // Two rows: the scanned game and a new one for Qux.
  EXPECT_EQ(Stored(*s).size(), 2u);
}

// calls tells whether a scan took place. Deliver runs the handler before it returns, so each count
// can be checked at once.
TEST_F(TovaLibraryService, ScansAutomaticallyOnlyWhenTheCoreIsReadyAndTheSettingAllows) {
  auto s = Make();
  ASSERT_TRUE(s);
  // The constructor registers exactly one handler; a second would scan twice for each event.
  ASSERT_EQ(events.handlers["EVENT_SUB_APP_READY"].size(), 1u);
  const int base = steam->calls;
  EXPECT_EQ(base, 0);  // the core was not ready at construction
  // Another sub-application becoming ready must not start a scan.
  events.Deliver("EVENT_SUB_APP_READY", {{"subAppName", "glimSyncV2"}, {"metadata", nullptr}});
  EXPECT_EQ(steam->calls, 0);
  // Data of the wrong shape, a plain string here, is ignored and must not throw out of the
  // handler.
  events.Deliver("EVENT_SUB_APP_READY", "not a record");
  EXPECT_EQ(steam->calls, 0);
  events.Deliver("EVENT_SUB_APP_READY", {{"subAppName", "drevon"}});
  EXPECT_EQ(steam->calls, 1);
  // The setting is read again at each event, so switching it off works without building a new
  // service.
  settings->enabled = false;
  events.Deliver("EVENT_SUB_APP_READY", {{"subAppName", "drevon"}});
  EXPECT_EQ(steam->calls, 1);
  // enabled is still false here, so the scan that follows comes from the failed read: only a
  // setting that was read and is off prevents it.
  settings->failure = "settings are gone";  // scans anyway
  events.Deliver("EVENT_SUB_APP_READY", {{"subAppName", "drevon"}});
  EXPECT_EQ(steam->calls, 2);

  // Built while the core is already ready: one scan at once (the registry's own scanners have
  // nothing to find here, the fake is added after construction).
  subApps->coreReady = true;
  settings->failure.clear();
  settings->enabled = true;
  // The fake scanner can't show a scan made during construction, so the broadcast count is used
  // instead.
  const size_t sent = relay->Sent().size();
  auto again = Make();
  ASSERT_TRUE(again);
  EXPECT_EQ(relay->Sent().size(), sent + 1);
}

TEST_F(TovaLibraryService, BroadcastsNullWhenTheLibraryCannotBeReadAndListsItsScanners) {
  auto s = Make();
  ASSERT_TRUE(s);
  auto info = s->GetApplicationScannerInfo();
  // The registry's 18 scanners and the fake one, which stands last.
  ASSERT_EQ(info.size(), 19u);
  EXPECT_EQ(info.front().ScannerName, "Steam");
  // The first "Steam" is the registry's own scanner, not installed here. The last is the fake,
  // known by its install path "/stores/Steam".
  EXPECT_FALSE(info.front().Installed);
  EXPECT_EQ(info[2].ScannerName, "Epic Games Launcher");
  EXPECT_EQ(info.back().ScannerName, "Steam");
  EXPECT_EQ(info.back().ScannerInstallPath, "/stores/Steam");
  EXPECT_TRUE(s->ScanForAppxPackages().empty());

  ASSERT_TRUE(s->AddManualGame("/Games/Bar/bar"));
  auto tags = s->SetTags("-1_Bar", std::vector<std::string>{"b", "a"});
  ASSERT_TRUE(tags);
  // Tags come back in the order they were given, not sorted.
  EXPECT_EQ(Stored(*s)["-1_Bar"].Tags, (std::vector<std::string>{"b", "a"}));

  // Without the table each later read and write of the library fails, while the database itself
  // stays open.
  ASSERT_TRUE(hub.db->Exec("DROP TABLE library_scan"));
  s->ScanApplicationLibrary(true);
  auto sent = relay->Sent();
  ASSERT_FALSE(sent.empty());
  // A scan returns nothing to its caller, so the null list is how listeners learn that the library
  // could not be read. An empty library would be a list without entries.
  EXPECT_EQ(sent.back().second, nlohmann::json::parse(R"({"applications":null})"));
  EXPECT_FALSE(s->AddManualGame("/Games/Baz/baz"));
  // A failed add is reported to the caller alone and not broadcast.
  EXPECT_EQ(relay->Sent().size(), sent.size());
}

// Starts from a complete set of arguments and takes one away in each case, so the message can only
// come from the check for that one.
TEST_F(TovaLibraryService, RefusesMissingDependencies) {
  al::ApplicationScannerConfig full{.db = hub.db, .broadcaster = relay, .reporter = reporter};
  struct Case {
    // The arguments are taken by reference, so a case can set the one it names to null in the
    // loop's copies.
    std::function<void(al::ApplicationScannerConfig&, std::shared_ptr<al::settingsService>&,
                       std::shared_ptr<al::subAppsService>&)>
        drop;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](auto& c, auto&, auto&) { c.db = nullptr; }, "db can't be nil for application scanning service"},
      {[](auto& c, auto&, auto&) { c.broadcaster = nullptr; }, "broadcaster can't be nil for application scanning service"},
      {[](auto& c, auto&, auto&) { c.reporter = nullptr; }, "error reporter can't be nil for application scanning service"},
      {[](auto&, auto& st, auto&) { st = nullptr; }, "app settings service can't be nil for application scanning service"},
      {[](auto&, auto&, auto& sa) { sa = nullptr; }, "sub apps service can't be nil for application scanning service"},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case; otherwise what one case removed would also be missing in the
    // next.
    al::ApplicationScannerConfig config = full;
    std::shared_ptr<al::settingsService> st = settings;
    std::shared_ptr<al::subAppsService> sa = subApps;
    c.drop(config, st, sa);
    auto made = al::service::NewServiceWithConfig(nullptr, st, &events, sa, config);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error().Text(), c.text);
  }
}

// The rules work on the text of the path alone; the test creates none of these bundles.
TEST(TovaLibraryPathAssumptions, BestGuessOfTheBundle) {
  const al::macPathAssumptions rules;
  // A path is cut after its ".app" folder. With Contents but no ".app", the folder above gets the
  // ending: "/Games/Foo/Contents/MacOS/foo" gives "/Games/Foo.app". Below steamapps/common the
  // game's folder names the bundle inside it: Portal gives "Portal/Portal.app". A path that fits
  // none of these, or is empty, comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"/Applications/Foo.app", "/Applications/Foo.app"},
      {"/Applications/Foo.app/", "/Applications/Foo.app/"},
      {"/Applications/Foo.app/Contents/MacOS/foo", "/Applications/Foo.app"},
      {"/Games/Foo/Contents/MacOS/foo", "/Games/Foo.app"},
      {"/Steam/steamapps/common/Portal/portal_osx", "/Steam/steamapps/common/Portal/Portal.app"},
      {"/usr/local/bin/game", "/usr/local/bin/game"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(rules.bestGuessExecutablePath(path), want) << path;
}

}  // namespace tova_application_library_service_test
