/*
 * Runs the scanner against a temporary clip database and a fake hub, then checks the stored games,
 * the write counters and the events sent. The fixture installs the fake as the process-wide API
 * instance and also puts it behind the scan-request service, so analytics and scan requests land
 * in one list of posts. Most cases feed batches straight to the filter and read the games back.
 * The timing case goes the whole way round: the scan request triggers a callback, a second thread
 * delivers the batch, and the waiting scan takes it.
 */
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/db_reelmark/tests/temp_reelmark_db.h"
#include "core/models/reelmark/tova_api/tova_api.h"

namespace reelmark_library_scanning_test {

namespace rd = core::reelmark_domains;
namespace ls = core::models::reelmark::reelmark_library_scanning;
namespace rm = core::models::reelmark::reelmark_recording_mode;
using namespace std::chrono_literals;

// The hub: records every post (analytics and scan requests) and answers 200; a scan request runs
// `onScan`.
class RecordingHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  // The callback is copied under the lock and run after it is released. The mutex is not
  // recursive, so a callback that led back into Post or Events on the same thread would deadlock
  // if the lock were still held.
  module_ipc::IpcResponse Post(std::string_view route, base::Result<std::string> body) override {
    std::function<void()> scan;
    {
      std::lock_guard lock(mu);
      // Every body is parsed here, whatever the route, so text that is not JSON throws instead of
      // being recorded.
      posts.emplace_back(std::string(route), nlohmann::json::parse(*body));
      if (route == "scanForApplications") scan = onScan;
    }
    if (scan) scan();
    return {nullptr, 200, std::nullopt};
  }
  // The analytics events sent, as "event name:game unique id".
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [route, body] : posts) {
      if (route == "analytics/track") {
        // The event name has to be present as a string. A missing game id only leaves the part
        // after the colon empty.
        out.push_back(body["event"].get<std::string>() + ":" +
                      body["properties"].value("game_unique_id", std::string()));
      }
    }
    return out;
  }
  // Guards `posts`, which hub threads may append to while a test reads. The tests assign `onScan`
  // without it, but only while no scan request is running.
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> posts;
  std::function<void()> onScan;
};

// The clip database, counting the game writes.
class CountingDB final : public core::db_reelmark::IReelmarkLibraryFilteringDB {
 public:
  base::Status AddReelmarkGames(const std::vector<rd::CondensedReelmarkGame>& games) override {
    // Counts games, not calls, and does so before the write, so a failed write counts as well. An
    // empty list adds nothing.
    added += games.size();
    return db.AddReelmarkGames(games);
  }
  base::Result<std::map<std::string, rd::ReelmarkGame>> ReelmarkGamesMappedByUniqueID() override {
    return db.ReelmarkGamesMappedByUniqueID();
  }
  base::Status UpdateReelmarkGame(const rd::ReelmarkGame& game) override {
    ++updates;
    return db.UpdateReelmarkGame(game);
  }
  base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> GetReelmarkDisabledGameRecordingModes() override {
    return db.GetReelmarkDisabledGameRecordingModes();
  }
  core::db_reelmark::reelmarkDB db;
  size_t added = 0;
  int updates = 0;
};

// Builds one scan result; `dir` must end in a slash because the file name is appended as is:
// "/Games/Alpha/" gives "/Games/Alpha/game.exe". Scanner 1 stands for a store here, and -1 is used
// for a game of no store.
rd::CondensedLibraryGame Result(std::string id, std::string name, std::string dir, int64_t scanner = 1,
                                bool uninstalled = false) {
  rd::CondensedLibraryGame g;
  g.UniqueIdentifier = std::move(id);
  g.Name = std::move(name);
  g.Directory = std::move(dir);
  // Reads `g.Directory`, not `dir`, which has been moved from by now.
  g.ExecutablePath = g.Directory + "game.exe";
  g.ScannerId = scanner;
  g.Uninstalled = uninstalled;
  return g;
}

// Gives each test its own database, hub and counters; only the API instance is shared by the
// process, so TearDown clears it and the next test cannot post to an old hub.
class LibraryScanningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // database.
    ASSERT_TRUE(temp_.Opened());
    core::models::reelmark::tova_api::SetInstance(hub_);
  }
  void TearDown() override { core::models::reelmark::tova_api::SetInstance(nullptr); }
  // The scanner and its recording mode service share `db_`, so the counters see the writes of
  // both. An empty address means no hub, which suits the tests that call the filter directly.
  std::unique_ptr<ls::reelmarkLibraryScanning> Scanning(std::string address = "",
                                                        std::chrono::nanoseconds wait = ls::kScanResultWait) {
    return std::make_unique<ls::reelmarkLibraryScanning>(
        db_, std::make_shared<rm::ReelmarkRecordingModeService>(db_), std::move(address),
        std::make_shared<core::utils::core_module_ipc::service>(hub_), wait);
  }
  // Reads the games anew on each call and bypasses the counters; a map taken earlier does not
  // follow later batches.
  std::map<std::string, rd::ReelmarkGame> Games() { return *db_->db.ReelmarkGamesMappedByUniqueID(); }

  // Declared before `db_`, so it is opened first and destroyed last.
  db_reelmark_testing::TempReelmarkDatabase temp_{REELMARK_SCHEMA_DIR};
  std::shared_ptr<RecordingHub> hub_ = std::make_shared<RecordingHub>();
  std::shared_ptr<CountingDB> db_ = std::make_shared<CountingDB>();
};

TEST_F(LibraryScanningTest, NewGamesAreAddedOncePerFolderAndUnchangedOnesAreLeftAlone) {
  auto scanning = Scanning();
  // The second result shares the first one's folder and is dropped.
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark(
      {Result("1_10", "Alpha", "/Games/Alpha/"), Result("1_11", "Alpha Tools", "/Games/Alpha/"),
       Result("1_20", "Beta", "/Games/Beta/")}));
  auto games = Games();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games.at("1_10").Name, "Alpha");
  EXPECT_EQ(games.at("1_20").Name, "Beta");
  EXPECT_EQ(hub_->Events(), (std::vector<std::string>{"Game Added:1_10", "Game Added:1_20"}));

  // The same results again: nothing is written or tracked.
  db_->added = 0;
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("1_10", "Alpha", "/Games/Alpha/"),
                                                      Result("1_20", "Beta", "/Games/Beta/")}));
  // `updates` is not reset in this test, so zero here covers the first batch too.
  EXPECT_EQ(db_->updates, 0);
  EXPECT_EQ(db_->added, 0u);
  EXPECT_EQ(hub_->Events().size(), 2u);

  // A new identifier in a folder another store already knows is not added.
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("3_99", "Alpha (other store)", "/Games/Alpha/", 3)}));
  // The folder decides here: "3_99" is an unknown identifier, yet "/Games/Alpha/" already belongs
  // to "1_10", so the count stays at two.
  EXPECT_EQ(Games().size(), 2u);
  EXPECT_EQ(hub_->Events().size(), 2u);
}

TEST_F(LibraryScanningTest, UninstallAndReinstallAreUpdatedAndTracked) {
  auto scanning = Scanning();
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("1_10", "Alpha", "/Games/Alpha/")}));
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("1_10", "Alpha", "/Games/Alpha/", 1, true)}));
  EXPECT_FALSE(Games().at("1_10").IsInstalled);
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("1_10", "Alpha Remastered", "/Games/Alpha/")}));
  EXPECT_TRUE(Games().at("1_10").IsInstalled);
  EXPECT_EQ(Games().at("1_10").Name, "Alpha Remastered");
  // The first batch is an add and is not counted here. The reinstall changes both the installed
  // state and the name but costs one write, which makes two with the uninstall.
  EXPECT_EQ(db_->updates, 2);
  // A reinstall is tracked as "Game Added" again although the game was already stored; the rename
  // sends no event of its own.
  EXPECT_EQ(hub_->Events(), (std::vector<std::string>{"Game Added:1_10", "Game Removed:1_10", "Game Added:1_10"}));
}

// Both games are missing from the second batch, but only the one with scanner -1 loses its
// installed state. A store's game changes only when a result says so, as one store's batch need
// not list another's games.
TEST_F(LibraryScanningTest, OnlyGamesOfNoStoreAreMarkedGoneWhenMissing) {
  auto scanning = Scanning();
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark(
      {Result("manual_1", "Homebrew", "/Games/Homebrew/", -1), Result("1_10", "Alpha", "/Games/Alpha/")}));
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({Result("1_20", "Beta", "/Games/Beta/")}));
  auto games = Games();
  EXPECT_FALSE(games.at("manual_1").IsInstalled);
  EXPECT_TRUE(games.at("1_10").IsInstalled);
  auto events = hub_->Events();
  // Counted instead of comparing the whole list, because adding Beta in the same batch sends an
  // event too.
  EXPECT_EQ(std::count(events.begin(), events.end(), "Game Removed:manual_1"), 1);
  // Already gone: not marked or tracked again.
  ASSERT_TRUE(scanning->FilterAndAddGamesForReelmark({}));
  // The empty batch leaves out Alpha and Beta as well, so an equal count also shows that no store
  // game was reported as removed.
  EXPECT_EQ(hub_->Events().size(), events.size());
}

// The two rows take kAuto and kWindow away from "1_10" and leave kMonitor. A game without rows
// gets all three modes, in the order shown.
TEST_F(LibraryScanningTest, RecordingModesLeaveOutTheDisabledOnes) {
  temp_.Exec("insert into reelmark_disabled_game_recording_mode (library_id, recording_mode_id) values "
             "('1_10', 3), ('1_10', 2)");
  rm::ReelmarkRecordingModeService modes(db_);
  using M = rd::RecordMode;
  EXPECT_EQ(modes.GetAvailableRecordingModes("1_10"), std::vector<M>{M::kMonitor});
  EXPECT_EQ(modes.GetAvailableRecordingModes("1_20"), (std::vector<M>{M::kAuto, M::kWindow, M::kMonitor}));
}

TEST_F(LibraryScanningTest, AScanTakesItsBatchOrTimesOutAndTheLateBatchIsFilteredDirectly) {
  // The address only has to be non-empty for a request to be sent; the posts still go to `hub_`.
  // The three-second wait leaves room for a batch that comes after one.
  auto scanning = Scanning("https://127.0.0.1:1", 3s);
  std::vector<std::thread> hubThreads;
  // The hub answers the first scan's request with a batch one second later.
  hub_->onScan = [&] {
    // The callback runs inside Post, on the scanning thread itself. Sleeping there would delay the
    // request instead of letting the scan reach its wait, so the batch comes from another thread.
    hubThreads.emplace_back([&] {
      std::this_thread::sleep_for(1s);
      scanning->HandleData({Result("1_10", "Alpha", "/Games/Alpha/")});
    });
  };
  ASSERT_TRUE(scanning->RunLibraryScanAndReelmarkHandler(true));
  // The scan may return while the hub thread is still leaving HandleData. Joining comes before the
  // clear because destroying a joinable std::thread ends the process.
  for (auto& t : hubThreads) t.join();
  hubThreads.clear();
  EXPECT_TRUE(Games().contains("1_10"));
  {
    std::lock_guard lock(hub_->mu);
    auto scan = std::find_if(hub_->posts.begin(), hub_->posts.end(), [](const auto& p) { return p.first == "scanForApplications"; });
    ASSERT_NE(scan, hub_->posts.end());
    EXPECT_EQ(scan->second, (nlohmann::json{{"extract_icons_synchronously", true}}));
  }

  // Now the batch never comes within the wait; when it does come, it is filtered at once.
  hub_->onScan = nullptr;
  // The hub still answers 200, so the request succeeds and the call lasts the full three seconds
  // before it fails.
  auto timedOut = scanning->RunLibraryScanAndReelmarkHandler(false);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Text(),
            "application scanning timed out while waiting for the results to run the reelmark handler");
  // No scan is waiting any more, so the batch is filtered on this thread and the game can be
  // checked right away, without a join.
  scanning->HandleData({Result("1_20", "Beta", "/Games/Beta/")});
  EXPECT_TRUE(Games().contains("1_20"));
}

// Without a hub, asking for a scan succeeds and sends nothing, while the waiting variant still
// waits and then fails. The 100 ms wait keeps that short.
TEST_F(LibraryScanningTest, WithoutAHubAddressNoScanIsAsked) {
  auto scanning = Scanning("", 100ms);
  EXPECT_TRUE(scanning->RunLibraryScan(false));
  EXPECT_FALSE(scanning->RunLibraryScanAndReelmarkHandler(false));
  std::lock_guard lock(hub_->mu);
  EXPECT_TRUE(hub_->posts.empty());
}

}  // namespace reelmark_library_scanning_test
