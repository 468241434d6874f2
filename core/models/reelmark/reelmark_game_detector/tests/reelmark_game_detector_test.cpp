/*
 * Runs the detector against in-memory fakes, feeding it foreground changes through a fake event
 * manager. The fixture fills the fake database, creates the detector and registers one recording
 * observer; a test then changes a fake where it needs to, delivers events with Front and checks
 * the observer's record, the lookup and scan counts or the logged text. The fakes are shared with
 * the detector, so a change made in the middle of a test takes effect at the next event.
 */
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "shared/eventing/fake_event_manager.h"

namespace reelmark_game_detector_test {

namespace rd = core::reelmark_domains;
namespace gd = core::models::reelmark::reelmark_game_detector;
namespace stubs = core::utils::platform_stubs;
using gd::ReelmarkGameInstance;

// Games by path; counts the path lookups.
class FakeDB final : public core::db_reelmark::IReelmarkGameDetectorDB {
 public:
  base::Result<rd::ReelmarkGame> GetReelmarkGameById(int64_t id) override {
    for (const auto& [p, g] : byPath) {
      if (g.Id == id) return g;
    }
    return base::Fail("sql: no rows in result set");
  }
  base::Result<std::string> GetVyaiPackageName(const std::string& libraryId) override {
    if (libraryId == "1_730") return std::string("CSGO");
    return base::Fail("no name");
  }
  base::Result<core::db_reelmark::GameForPath> GetReelmarkGameForPath(const std::string& path) override {
    ++lookups[path];
    if (failLookups) return base::Fail("database is locked");
    auto it = byPath.find(path);
    // Not found is a success without a match, unlike failLookups; the detector scans after the
    // first and gives up on the second.
    if (it == byPath.end()) return core::db_reelmark::GameForPath{};
    return core::db_reelmark::GameForPath{it->second, true};
  }
  std::map<std::string, rd::ReelmarkGame> byPath;
  std::map<std::string, int> lookups;
  bool failLookups = false;
};

class FakeScan final : public gd::LibraryScanning {
 public:
  base::Status RunLibraryScanAndReelmarkHandler(bool flag) override {
    ++scans;
    EXPECT_FALSE(flag);
    // The scan fails on purpose: the detector must look the path up again whatever status it gets.
    return base::Fail("application scanning timed out while waiting for the results to run the reelmark handler");
  }
  int scans = 0;
};

class FakeSettings final : public gd::TovaSettings {
 public:
  base::Result<bool> Bool(const std::string& key) override {
    EXPECT_EQ(key, "enableAutomaticGameScanning");
    if (!value) return base::Fail("setting 'enableAutomaticGameScanning' not found");
    return *value;
  }
  std::optional<bool> value = true;
};

class FakeProcesses final : public stubs::IProcessManager {
 public:
  std::pair<bool, std::optional<base::Error>> IsProcessRunning(uint32_t pid) const override {
    if (running.contains(pid)) return {true, std::nullopt};
    // Unknown pids come back as an error with false, the case the detector counts as ended.
    return {false, base::Error("Not implemented")};
  }
  std::set<uint32_t> running;
};

class FakeVersions final : public stubs::IFileVersionInfoService {
 public:
  base::Result<stubs::FileVersionInfo> GetFileVersionInfo(const std::string& path) const override {
    auto it = infos.find(path);
    // A path without an entry gives empty fields, which makes the detector fall back to the path
    // as its cache key.
    return it == infos.end() ? stubs::FileVersionInfo{} : it->second;
  }
  std::map<std::string, stubs::FileVersionInfo> infos;
};

class Observer final : public gd::GameDetectorObserver {
 public:
  void OnForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance) override {
    // Both callbacks write to one list, so a test can check their order as well.
    seen.push_back(instance ? "front:" + instance->Game.Name : "front:none");
  }
  void OnGameClosed(const ReelmarkGameInstance& instance) override { seen.push_back("closed:" + instance.Game.Name); }
  std::vector<std::string> seen;
};

rd::ReelmarkGame Game(int64_t id, std::string name, std::vector<std::string> launchers = {}) {
  rd::ReelmarkGame g;
  g.Id = id;
  g.Name = std::move(name);
  // Id 730 gives "1_730", the one library id for which the fake database has a name.
  g.LibraryGameUniqueId = "1_" + std::to_string(id);
  g.LauncherExecutables = std::move(launchers);
  return g;
}

nlohmann::json Change(const std::string& path, uint32_t pid, uint32_t hwnd) {
  return {{"path", path}, {"pid", pid}, {"hwnd", hwnd}};
}

class GameDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    // Takes in debug messages too, which some tests look for.
    base::DefaultLogger().AddFilter("game-detector-test", base::LogLevel::kFinest, log_);
    db_->byPath["/games/cs/cs2.exe"] = Game(730, "Counter");
    // The same game as cs2.exe under a second path, with that file listed as its launcher.
    db_->byPath["/games/cs/CSLauncher.exe"] = Game(730, "Counter", {"cslauncher.exe"});
    db_->byPath["/games/rpg/rpg.exe"] = Game(20, "Rpg");
    detector_ = gd::GameDetectorService::New(events_, db_, scan_, processes_, versions_, settings_);
    detector_->RegisterForGameDetection(observer_);
    detector_->RegisterForGameDetection(observer_);  // a set: still one entry
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("game-detector-test"); }
  void Front(const std::string& path, uint32_t pid, uint32_t hwnd) {
    events_->Deliver("EVENT_FOREGROUND_APP_CHANGE", Change(path, pid, hwnd));
  }
  // The whole formatted message has to match, which pins the log text.
  bool Logged(const std::string& message) {
    base::DefaultLogger().Flush();
    auto all = log_->Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  std::shared_ptr<eventing::FakeEventManager> events_ = std::make_shared<eventing::FakeEventManager>();
  std::shared_ptr<FakeDB> db_ = std::make_shared<FakeDB>();
  std::shared_ptr<FakeScan> scan_ = std::make_shared<FakeScan>();
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeVersions> versions_ = std::make_shared<FakeVersions>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
  std::shared_ptr<gd::GameDetectorService> detector_;
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(GameDetectorTest, AGameInFrontThenAnotherProgramThenItsProcessEnds) {
  EXPECT_EQ(events_->Registered(), std::vector<std::string>{"EVENT_FOREGROUND_APP_CHANGE"});
  // Without this, pid 100 would count as ended at the next step that finds no game.
  processes_->running = {100};
  Front("/games/cs/cs2.exe", 100, 5);
  auto current = detector_->GetCurrentReelmarkGame();
  EXPECT_EQ(current.Game.Id, 730);
  EXPECT_EQ(current.Pid, 100u);
  EXPECT_EQ(current.Hwnd, 5u);
  EXPECT_EQ(current.VyrelGameName, "CSGO");
  // The same window again tells nothing.
  Front("/games/cs/cs2.exe", 100, 5);
  EXPECT_EQ(observer_->seen, std::vector<std::string>{"front:Counter"});

  // A program that is no game while the game still runs: no game in front, nothing closed.
  Front("/usr/bin/editor", 200, 6);
  // No game in front reads as a default instance, whose id is 0.
  EXPECT_EQ(detector_->GetCurrentReelmarkGame().Game.Id, 0);
  // Once its process has ended (the process manager cannot tell: counted as ended), it closes.
  processes_->running.clear();
  Front("/usr/bin/editor", 200, 7);
  // Step by step: cs2.exe comes to the front; the editor takes over while pid 100 runs; the editor
  // again, now with pid 100 gone, so the close is told before the repeated front:none.
  EXPECT_EQ(observer_->seen,
            (std::vector<std::string>{"front:Counter", "front:none", "closed:Counter", "front:none"}));

  // A game without a game-event name keeps an empty one, logged at debug level.
  Front("/games/rpg/rpg.exe", 300, 8);
  EXPECT_EQ(detector_->GetCurrentReelmarkGame().VyrelGameName, "");
  EXPECT_TRUE(Logged("Error while getting AutoclipName for 1_20 : no name"));
}

TEST_F(GameDetectorTest, LaunchersAndBlacklistedProgramsAreNoGames) {
  db_->byPath["/games/x/STEAM.EXE"] = Game(40, "Store");
  Front("/games/cs/CSLauncher.exe", 1, 1);  // listed as cslauncher.exe
  Front("/games/x/STEAM.EXE", 2, 2);
  // Both paths are in the database, so it is the launcher check that turns them away.
  EXPECT_EQ(detector_->GetCurrentReelmarkGame().Game.Id, 0);
  EXPECT_EQ(observer_->seen, (std::vector<std::string>{"front:none", "front:none"}));
  EXPECT_TRUE(Logged("path \"/games/cs/CSLauncher.exe\" is a launcher, not starting reelmark"));
  EXPECT_TRUE(Logged("path \"/games/x/STEAM.EXE\" is in the global blacklist, not starting reelmark"));
  // The names are unique in upper case too; a new name that differs from an old one by case alone
  // would not raise the count.
  EXPECT_EQ(gd::GlobalBlacklist().size(), 42u);
  EXPECT_TRUE(gd::GlobalBlacklist().contains("3D AIM TRAINER.EXE"));
}

TEST_F(GameDetectorTest, AnUnknownProgramIsLookedUpAndScannedForOnceWhileCached) {
  Front("/usr/bin/editor", 1, 1);
  Front("/usr/bin/editor", 1, 2);
  EXPECT_EQ(db_->lookups["/usr/bin/editor"], 2);  // before and after the scan
  EXPECT_EQ(scan_->scans, 1);

  // 49 more keys keep it among the 50; the 51st key pushes out the least recently used.
  for (int i = 0; i < 49; ++i) Front("/usr/bin/tool" + std::to_string(i), 1, 10 + i);
  // The 50 keys now fill the cache, with the editor's the oldest; this hit moves it to the front.
  Front("/usr/bin/editor", 1, 100);
  EXPECT_EQ(db_->lookups["/usr/bin/editor"], 2);
  // The first 49 of these push out the tools and the last one the editor, so the next event looks
  // it up twice more: 2 + 2 = 4.
  for (int i = 0; i < 50; ++i) Front("/usr/bin/other" + std::to_string(i), 1, 200 + i);
  Front("/usr/bin/editor", 1, 300);
  EXPECT_EQ(db_->lookups["/usr/bin/editor"], 4);
}

TEST_F(GameDetectorTest, TheCacheKeyIsTheVersionFieldsElseTheCleanedPath) {
  // Without version fields two copies are two keys; ./ and // clean to one key.
  Front("/a/tool.exe", 1, 1);
  Front("/b/tool.exe", 1, 2);
  Front("/a/./tool.exe", 1, 3);
  Front("/a//tool.exe", 1, 4);
  EXPECT_EQ(db_->lookups["/a/tool.exe"], 2);
  EXPECT_EQ(db_->lookups["/b/tool.exe"], 2);
  // Neither spelling reached the database, as both hit the entry of /a/tool.exe.
  EXPECT_EQ(db_->lookups["/a/./tool.exe"] + db_->lookups["/a//tool.exe"], 0);
  // With all three fields the copies share one key.
  stubs::FileVersionInfo info;
  info.ProductName = "Tool";
  info.FileDescription = "A tool";
  info.Copyright = "(c) Maker";
  versions_->infos["/c/app.exe"] = info;
  versions_->infos["/d/app.exe"] = info;
  // The file name is part of the key, so both copies have to be called app.exe.
  Front("/c/app.exe", 1, 5);
  Front("/d/app.exe", 1, 6);
  EXPECT_EQ(db_->lookups["/c/app.exe"], 2);
  EXPECT_EQ(db_->lookups["/d/app.exe"], 0);
}

TEST_F(GameDetectorTest, TheScanSettingDecidesWhetherUnknownProgramsAreScannedFor) {
  settings_->value = false;
  Front("/usr/bin/a", 1, 1);
  EXPECT_EQ(scan_->scans, 0);
  EXPECT_EQ(db_->lookups["/usr/bin/a"], 1);
  // An unreadable setting counts as on.
  settings_->value.reset();
  // A new path, since the first is cached as no game and would not reach the setting.
  Front("/usr/bin/b", 1, 2);
  EXPECT_EQ(scan_->scans, 1);
  EXPECT_TRUE(Logged("unable to read tova setting enableAutomaticGameScanning: setting 'enableAutomaticGameScanning' not found"));
}

TEST_F(GameDetectorTest, DatabaseErrorsAndBadPayloadsFindNoGame) {
  db_->failLookups = true;
  Front("/games/cs/cs2.exe", 1, 1);
  EXPECT_EQ(observer_->seen, std::vector<std::string>{"front:none"});
  EXPECT_TRUE(Logged("Error getting game for path /games/cs/cs2.exe: database is locked"));
  // Not cached: the next event asks again.
  db_->failLookups = false;
  // Had the failure been cached as no game, this event would still find none.
  Front("/games/cs/cs2.exe", 1, 2);
  EXPECT_EQ(detector_->GetCurrentReelmarkGame().Game.Id, 730);

  // The first is an object with a pid of the wrong type, the second no object at all; both stop
  // before a detection step.
  events_->Deliver("EVENT_FOREGROUND_APP_CHANGE", nlohmann::json{{"pid", "not a number"}});
  events_->Deliver("EVENT_FOREGROUND_APP_CHANGE", nlohmann::json::array());
  EXPECT_TRUE(
      Logged("Failed converting foreground application data. Cannot run remaining foreground app change handlers"));
  // One entry from the failed lookup and one from the game found; the bad payloads add none.
  EXPECT_EQ(observer_->seen.size(), 2u);
}

TEST_F(GameDetectorTest, AnUnregisteredObserverHearsNothing) {
  // SetUp registered the observer twice, and one call must be enough to remove it.
  detector_->UnregisterForGameDetection(observer_);
  Front("/games/cs/cs2.exe", 1, 1);
  EXPECT_TRUE(observer_->seen.empty());
}

}  // namespace reelmark_game_detector_test
