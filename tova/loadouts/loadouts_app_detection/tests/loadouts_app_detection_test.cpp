#include "tova/loadouts/loadouts_app_detection/loadouts_app_detection.h"

#include <gtest/gtest.h>

#include <mutex>

#include "shared/eventing/fake_event_manager.h"

namespace tova::loadouts::loadouts_app_detection {
namespace loadouts_app_detection_test {

using J = nlohmann::json;

Loadout Profile(std::string id, std::string name) {
  Loadout l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  return l;
}

// Records every call as a line; profiles are bound to games by uid.
class FakeLoadouts final : public loadoutsService {
 public:
  bool IsLegacyMode() override { return legacy; }
  bool IsAutoDeployOn() override { return autoDeploy; }
  base::Result<std::optional<Loadout>> GetDefaultLoadout() override { return std::optional<Loadout>(desktop); }
  base::Status AutoDeployLoadout(const std::optional<Loadout>& l, const AppChangeData& change) override {
    Note("deploy " + (l ? l->Name : "none") + " for '" + change.GameUID + "'");
    if (l) active = *l;
    return {};
  }
  void NotifyAppChange(const AppChangeData& change, const std::optional<std::vector<LoadoutsConfig>>& configs,
                       const std::string& name, const std::string& type) override {
    Note("notify '" + change.GameUID + "' " + (configs ? std::to_string(configs->size()) + " configs" : "no list") +
         " '" + name + "' " + type);
  }
  void NotifyAppChangeWithoutConfigs(const AppChangeData& change) override {
    Note("report '" + change.GameUID + "' " + change.GameName + " " + std::to_string(change.GameStorefrontID) + " " +
         change.Path);
  }
  base::Result<std::optional<Loadout>> GetLoadoutForGame(const std::string& uid) override {
    if (uid == "1_broken") return base::Fail("store down");
    auto it = bound.find(uid);
    if (it == bound.end()) return std::optional<Loadout>();
    return std::optional<Loadout>(it->second);
  }
  base::Result<Loadout> GetActiveLoadout() override { return active; }

  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }

  bool legacy = false;
  bool autoDeploy = true;
  Loadout desktop = Profile("d", "Desktop");
  Loadout active = desktop;
  std::map<std::string, Loadout> bound;

 private:
  void Note(std::string line) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(line));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class FakeAnalytics final : public tova::loadouts::analyticsService {
 public:
  void Track(const types::AnalyticsEvent& e) override { tracked.push_back(e); }
  void TrackPivraProfileSwitched(const tova::loadouts::ProfileSwitch&) override {}
  std::vector<types::AnalyticsEvent> tracked;
};

class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    detection_ = loadoutsAppDetectionService::New(events_, loadouts_, analytics_, [this] { return now_; });
    detection_->Initialize();
    Library(J::array({Game("1_730", "Raid", "/games/raid/", "/games/raid/raid"),
                      Game("4_wow", "Quest", "/games/", "/games/quest/quest"),
                      Game("-1_solo", "Solo", "", "/opt/solo/solo")}));
  }
  static J Game(const std::string& uid, const std::string& name, const std::string& dir, const std::string& exe) {
    const int64_t scanner = std::stoll(uid.substr(0, uid.find('_')));
    return {{"unique_identifier", uid}, {"name", name}, {"directory", dir}, {"exe_path", exe}, {"scanner_id", scanner}};
  }
  void Library(const J& applications) { events_.Deliver("EVENT_APPLICATIONS_SCANNED", {{"applications", applications}}); }
  void Switch(const std::string& path) {
    events_.Deliver("EVENT_FOREGROUND_APP_CHANGE", {{"path", path}, {"pid", 7}, {"hwnd", 0}});
  }

  eventing::FakeEventManager events_;
  std::shared_ptr<FakeLoadouts> loadouts_ = std::make_shared<FakeLoadouts>();
  std::shared_ptr<FakeAnalytics> analytics_ = std::make_shared<FakeAnalytics>();
  base::Time now_ = base::Time::Date(2024, 5, 6, 22, 0, 0, 0);
  std::shared_ptr<loadoutsAppDetectionService> detection_;
};

TEST_F(Detection, TheForegroundPathFindsTheFirstMatchingGameInLibraryOrder) {
  EXPECT_EQ(detection_->GetRunningGame(), "");
  struct Case {
    std::string path, game;
  } const cases[] = {
      {"/games/raid/raid", "1_730"},
      // Inside the folder, not the executable.
      {"/games/raid/Bin/Launcher", "1_730"},
      // Letter case tells paths apart on Linux.
      {"/Games/Raid/Bin/Launcher", ""},
      // Both folders hold it: the first entry wins.
      {"/games/raid/tools/x", "1_730"},
      {"/games/quest/quest", "4_wow"},
      // An entry without a folder matches only its executable.
      {"/opt/solo/solo", "-1_solo"},
      {"/opt/other", ""},
      {"/usr/bin/editor", ""},
  };
  for (const Case& c : cases) {
    Switch(c.path);
    EXPECT_EQ(detection_->GetRunningGame(), c.game) << c.path;
  }
  // A rescan replaces the list whole; an undecodable one keeps it.
  Library(J::array({Game("1_9", "Nine", "/games/", "/games/nine")}));
  events_.Deliver("EVENT_APPLICATIONS_SCANNED", "garbage");
  Switch("/games/raid/raid");
  EXPECT_EQ(detection_->GetRunningGame(), "1_9");
  // An undecodable change changes nothing.
  events_.Deliver("EVENT_FOREGROUND_APP_CHANGE", J::array({1}));
  EXPECT_EQ(detection_->GetRunningGame(), "1_9");
}

TEST_F(Detection, AGameIsReportedOncePerUtcDay) {
  Switch("/games/raid/raid");
  ASSERT_EQ(analytics_->tracked.size(), 1u);
  const auto& e = analytics_->tracked[0];
  EXPECT_EQ(e.Event, "Game Played Today");
  EXPECT_EQ(J(e.Properties), (J{{"game_id", "steam:730"},
                                {"game_unique_id", "1_730"},
                                {"game_name", "Raid"},
                                {"storefront_key", "steam"},
                                {"storefront_id", 1}}));
  Switch("/usr/bin/editor");
  now_ = now_.Add(std::chrono::minutes(119));  // 23:59
  Switch("/games/raid/raid");
  EXPECT_EQ(analytics_->tracked.size(), 1u);
  now_ = now_.Add(std::chrono::minutes(2));  // 00:01 of the next day
  Switch("/games/raid/raid");
  ASSERT_EQ(analytics_->tracked.size(), 2u);
  // Another game has its own day.
  Switch("/games/quest/quest");
  ASSERT_EQ(analytics_->tracked.size(), 3u);
  EXPECT_EQ(analytics_->tracked[2].Properties["game_id"], "blizzard:wow");
}

TEST_F(Detection, ABoundGameBringsItsProfileAndLeavingItTheDefaultUnlessActive) {
  loadouts_->bound["1_730"] = Profile("r", "Raid profile");
  Switch("/games/raid/raid");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"deploy Raid profile for '1_730'"});
  // The same game again: only reported.
  Switch("/games/raid/bin/helper");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"report '1_730' Raid 1 /games/raid/bin/helper"});
  Switch("/usr/bin/editor");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"deploy Desktop for ''"});

  // The default profile already active: nothing to deploy.
  Switch("/games/raid/raid");
  loadouts_->Take();
  loadouts_->active = loadouts_->desktop;
  Switch("/usr/bin/editor");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"report ''  0 /usr/bin/editor"});

  // An unbound game and leaving it: only the reports.
  Switch("/games/quest/quest");
  Switch("/usr/bin/editor");
  EXPECT_EQ(loadouts_->Take(), (std::vector<std::string>{"report '4_wow' Quest 4 /games/quest/quest",
                                                         "report ''  0 /usr/bin/editor"}));
  // Automatic deployment off: the bound game is only reported.
  loadouts_->autoDeploy = false;
  Switch("/games/raid/raid");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"report '1_730' Raid 1 /games/raid/raid"});
}

TEST_F(Detection, LegacyModeSendsTheBoundConfigsAlwaysAsAList) {
  loadouts_->legacy = true;
  Loadout raid = Profile("r", "Raid profile");
  raid.Configs = {{"glim", "", "c1"}, {"drevon", "5", "c2"}};
  loadouts_->bound["1_730"] = raid;
  Switch("/games/raid/raid");
  Switch("/games/quest/quest");
  EXPECT_EQ(loadouts_->Take(), (std::vector<std::string>{"notify '1_730' 2 configs '' Unknown",
                                                         "notify '4_wow' 0 configs '' Unknown"}));
  // A failed look-up still sends an empty list.
  Library(J::array({Game("1_broken", "B", "/b/", "/b/b")}));
  Switch("/b/b");
  EXPECT_EQ(loadouts_->Take(), std::vector<std::string>{"notify '1_broken' 0 configs '' Unknown"});
}

}  // namespace loadouts_app_detection_test
}  // namespace tova::loadouts::loadouts_app_detection
