// The core's side of profiles through the running suite: once the demo keyboard (device 1) has
// connected, the hub's active profile holds the keyboard's active configuration as the core's
// default entry and the hub has the core's device list; a profile switched to through the hub deploys the configuration that profile
// names to the keyboard: its brightness report is in the simulated device's trace.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace profile_switch_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using J = nlohmann::json;

class ProfileSwitchRoad : public e2e::ClientRoadTest {
 protected:
  ProfileSwitchRoad() : ClientRoadTest("e2e_profile_switch") {}

  std::string Keyboard(const std::string& what) const {
    return suite_->CoreText("select id from configurations where device_id = 1 and is_deleted = 0 and " + what);
  }
  // The core's entry for device 1 in the hub's active profile; empty without one.
  std::string ActiveProfileEntry() {
    auto [status, answer] = Ask("GET", "/v1/loadouts/active");
    if (status != 200 || !answer.contains("activeLoadout")) return {};
    for (const J& c : answer["activeLoadout"]["configs"]) {
      if (c.value("config_type", "") == "drevon" && c.value("config_metadata", "") == "1") return c.value("config_id", "");
    }
    return {};
  }
  // The keyboard's output reports with these bytes from trace line `from` on.
  size_t KeyboardReports(const std::string& hex, size_t from = 0) const {
    size_t n = 0;
    const auto trace = e2e::ReadTrace(suite_->trace());
    for (size_t i = from; i < trace.size(); ++i) {
      if (trace[i].device == "keyboard" && trace[i].kind == "output" && trace[i].hex == hex) ++n;
    }
    return n;
  }
  // A profile naming the keyboard's "Game Mode" configuration, which dims it to 40 %: its id and
  // the configuration's; empty when the keyboard did not connect.
  std::pair<std::string, std::string> GameModeProfile() {
    std::string active, gameMode;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
          active = Keyboard("active = 1");
          gameMode = Keyboard("name = 'Game Mode'");
          return !active.empty() && !gameMode.empty();
        },
        90s))
        << "the keyboard did not connect";
    if (active.empty() || gameMode.empty() || active == gameMode) return {};
    auto [made, created] = Ask("POST", "/loadouts/addCustom", R"({"name":"Night raid","binding":"raid"})");
    EXPECT_EQ(made, 200) << created.dump();
    if (made != 200) return {};
    const J configs = {{"configs", J::array({{{"config_type", "drevon"}, {"config_metadata", "1"}, {"config_id", gameMode}}})}};
    EXPECT_EQ(Ask("PUT", "/loadouts/" + std::string(created["id"]) + "/configs", configs.dump()).first, 200);
    SQLite::Database db(suite_->coreDb().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    SQLite::Statement q(db, "update configurations set settings = ? where id = ?");
    q.bind(1, R"({"brightness":{"level":40}})");
    q.bind(2, gameMode);
    EXPECT_EQ(q.exec(), 1);
    return {created["id"], gameMode};
  }
};

TEST_F(ProfileSwitchRoad, TheActiveProfileFollowsTheKeyboardAndASwitchDeploysTheProfilesConfiguration) {
  std::string active, gameMode;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        active = Keyboard("active = 1");
        gameMode = Keyboard("name = 'Game Mode'");
        return !active.empty() && !gameMode.empty();
      },
      90s))
      << "the keyboard did not connect";
  ASSERT_NE(active, gameMode);
  std::string entry;
  EXPECT_TRUE(e2e::WaitFor([&] { return (entry = ActiveProfileEntry()) == active; }, 60s)) << "entry: " << entry;
  // The core sent its device list at start.
  auto [listed, eligible] = Ask("GET", "/v1/loadouts/eligibleDevices");
  EXPECT_EQ(listed, 200) << eligible.dump();

  auto [made, created] = Ask("POST", "/loadouts/addCustom", R"({"name":"Night raid","binding":"raid"})");
  ASSERT_EQ(made, 200) << created.dump();
  const std::string profile = created["id"];
  const J configs = {{"configs", J::array({{{"config_type", "drevon"}, {"config_metadata", "1"}, {"config_id", gameMode}}})}};
  ASSERT_EQ(Ask("PUT", "/loadouts/" + profile + "/configs", configs.dump()).first, 200);
  // "Game Mode" dims the keyboard to 40 %: brightness is command 0x22.
  {
    SQLite::Database db(suite_->coreDb().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    SQLite::Statement q(db, "update configurations set settings = ? where id = ?");
    q.bind(1, R"({"brightness":{"level":40}})");
    q.bind(2, gameMode);
    ASSERT_EQ(q.exec(), 1);
  }
  // The switch is sent once the core has finished its start-up: the client's routes come after
  // the profile detection, which a switch sent earlier would not reach.
  auto started = CoreCall("GET", "/appInfo", "", [](const ::web::HttpResponse& a) { return a.status == 200; });
  ASSERT_TRUE(started && started->status == 200) << "the core did not finish its start-up";
  const size_t before = e2e::ReadTrace(suite_->trace()).size();
  auto [deployed, answer] = Ask("POST", "/v1/loadouts/" + profile + "/deploy");
  ASSERT_EQ(deployed, 200) << answer.dump();
  EXPECT_TRUE(e2e::WaitFor([&] { return Keyboard("active = 1") == gameMode; }, 60s))
      << e2e::Read(suite_->home() / "Logs" / "tova-stdout.txt");
  EXPECT_EQ(Keyboard("last_deployed = 1"), gameMode) << "a profile switch by hand is the user's choice";
  EXPECT_TRUE(e2e::WaitFor([&] { return KeyboardReports("002228", before) > 0; }, 30s))
      << "the profile's configuration did not reach the keyboard";
}

// A switch the hub answered is the user's even when the core ends before it applies it: the next
// core, once ready, is sent the hub's active profile and deploys it.
TEST_F(ProfileSwitchRoad, ASwitchAnsweredIsAppliedByTheNextCoreWhenTheCoreIsKilledAtOnce) {
  const auto [profile, gameMode] = GameModeProfile();
  ASSERT_FALSE(profile.empty());
  auto started = CoreCall("GET", "/appInfo", "", [](const ::web::HttpResponse& a) { return a.status == 200; });
  ASSERT_TRUE(started && started->status == 200) << "the core did not finish its start-up";
  std::vector<int> cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);
  auto [deployed, answer] = Ask("POST", "/v1/loadouts/" + profile + "/deploy");
  ASSERT_EQ(deployed, 200) << answer.dump();
  ASSERT_EQ(::kill(cores[0], SIGKILL), 0);
  ASSERT_NE(NextCore(cores[0]), 0) << "the hub did not start the core again";
  EXPECT_TRUE(e2e::WaitFor([&] { return Keyboard("active = 1") == gameMode; }, 90s))
      << e2e::Read(suite_->home() / "Logs" / "tova-stdout.txt");
  EXPECT_EQ(Keyboard("last_deployed = 1"), gameMode) << "a profile switch by hand is the user's choice";
}

}  // namespace profile_switch_road_test
