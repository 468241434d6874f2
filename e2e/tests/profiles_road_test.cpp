// Profiles through the running suite: a lighting configuration reported as the lighting service
// reports it answers {"updated": false} in legacy mode and announces the virtual profile on the
// client's socket; the profile tables and what they hold survive a restart of the hub, and a
// profile bound to a shortcut slot is deployed by hand through the main API. A client that makes
// the user eligible and switches profiles on gets the default profile with the lighting
// service's reported configuration, then makes, lists, renames and deletes a profile of its own.
// The core's pre-connection pass over the demo devices (none of them profile-capable) lets the
// client start without making the user eligible.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/demo_suite_reads.h"

namespace profiles_road_test {

using J = nlohmann::json;
using e2e::DemoSuiteReads;

class ProfilesRoadE2E : public e2e::ClientRoadTest {
 protected:
  ProfilesRoadE2E() : e2e::ClientRoadTest("e2e_profiles") {}
  std::string HubDb() const { return (suite_->home() / "db" / "tova.db").string(); }
};

TEST_F(ProfilesRoadE2E, ReportsReachTheHubAndTheTablesSurviveARestart) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  auto [status, answer] = Ask("POST", "/v1/loadouts/defaultConfig/add",
                              R"({"config_type":"glim","config_metadata":"","config_id":"e2e-glim"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, (J{{"updated", false}}));
  auto modified = (*sock)->WaitForEvent("EVENT_LOADOUT_MODIFIED");
  ASSERT_TRUE(modified) << modified.error().Text();
  EXPECT_EQ((*modified)["loadout_ids"], J::array({"virtualLoadout"}));

  auto [slots, listed] = Ask("GET", "/loadouts/shortcuts");
  EXPECT_EQ(slots, 200);
  EXPECT_EQ(listed["shortcuts"].size(), 5u);

  suite_->KillAll();
  client_.reset();
  {
    SQLite::Database db(HubDb(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO loadouts (id, name) VALUES ('e2e-profile', 'Raid')");
    db.exec("INSERT INTO loadouts_configs VALUES ('e2e-profile', 'glim', '', 'e2e-glim')");
    db.exec("UPDATE loadouts_shortcut_bindings SET loadout_id = 'e2e-profile' WHERE shortcut_index = 2");
  }
  auto started = suite_->StartHub();
  ASSERT_TRUE(started) << started.error().Text();
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();
  client_ = std::move(*client);

  auto [again, kept] = Ask("GET", "/loadouts/shortcuts");
  EXPECT_EQ(again, 200);
  EXPECT_EQ(kept["shortcuts"][1], (J{{"shortcut_index", 2}, {"loadout_id", "e2e-profile"}}));
  EXPECT_EQ(Ask("POST", "/v1/loadouts/e2e-profile/deploy").first, 200);
  EXPECT_EQ(Ask("POST", "/v1/loadouts/missing/deploy").second, (J{{"error", "loadout missing does not exist"}}));
  SQLite::Database db(HubDb(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT last_manual_deploy_time FROM loadouts WHERE id = 'e2e-profile'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_NE(q.getColumn(0).getString(), "1970-01-01 00:00:00.000");
}

TEST_F(ProfilesRoadE2E, SwitchingProfilesOnThenAProfileOfTheClientsOwn) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  // The lighting configuration reported as the lighting service reports it.
  const J lighting = {{"config_type", "glim"}, {"config_metadata", ""}, {"config_id", "e2e-lit"}};
  EXPECT_EQ(Ask("POST", "/v1/loadouts/defaultConfig/add", lighting.dump()).first, 200);

  EXPECT_EQ(Ask("POST", "/settings", R"({"key":"loadoutsEligible","value":true})").first, 200);
  auto [enabled, none] = Ask("POST", "/loadouts/profiles/enable");
  EXPECT_EQ(enabled, 200) << none.dump();
  ASSERT_TRUE((*sock)->WaitForEvent("EVENT_DEFAULT_LOADOUT_CREATED"));
  // Made and deployed, then deployed again as the last profile deployed by hand.
  for (int i = 0; i < 2; ++i) {
    auto change = (*sock)->WaitForEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE");
    ASSERT_TRUE(change) << change.error().Text();
    EXPECT_EQ((*change)["profileName"], "Desktop");
    EXPECT_EQ((*change)["hasLoadoutChange"], true);
    EXPECT_NE(std::find((*change)["configs"].begin(), (*change)["configs"].end(), lighting), (*change)["configs"].end())
        << change->dump();
  }
  auto status = (*sock)->WaitForEvent("EVENT_LOADOUTS_STATUS_CHANGE_V1");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (J{{"active", true}, {"profiles_enabled", true}}));

  auto [made, created] = Ask("POST", "/loadouts/addCustom", R"({"name":"Streaming","binding":"stream"})");
  ASSERT_EQ(made, 200) << created.dump();
  const std::string id = created["id"];
  auto [listed, list] = Ask("GET", "/v1/loadouts");
  EXPECT_EQ(listed, 200);
  std::map<std::string, J> byName;
  for (const J& l : list["loadouts"]) byName[l["name"]] = l;
  ASSERT_TRUE(byName.contains("Desktop") && byName.contains("Streaming")) << list.dump();
  EXPECT_EQ(byName["Streaming"]["id"], id);
  EXPECT_EQ(byName["Streaming"]["bindings"],
            J::array({{{"binding_type", "custom"}, {"binding_value", "stream"},
                       {"binding_data", {{"name", ""}, {"directory", ""}, {"exe_path", ""}, {"image_path", ""}}}}}));

  EXPECT_EQ(Ask("PUT", "/loadouts/" + id, R"({"name":"Desktop"})"),
            (std::pair<int, J>{409, J{{"error", "loadout name is taken"}}}));
  auto [renamed, answer] = Ask("PUT", "/loadouts/" + id, R"({"name":"Stream night"})");
  EXPECT_EQ(renamed, 200);
  EXPECT_EQ(answer["loadouts"]["name"], "Stream night");

  EXPECT_EQ(Ask("DELETE", "/loadouts/" + id).first, 200);
  auto [after, left] = Ask("GET", "/v1/loadouts");
  EXPECT_EQ(after, 200);
  ASSERT_EQ(left["loadouts"].size(), 1u) << left.dump();
  EXPECT_EQ(left["loadouts"][0]["name"], "Desktop");
}

TEST_F(DemoSuiteReads, TheCoresPreConnectionPassOpensTheProfilesStartUpGate) {
  EXPECT_TRUE(e2e::WaitFor([&] { return Ask("GET", "/startup/allowed").second["allowed"] == true; }));
  auto [read, settings] = Ask("GET", "/settings");
  EXPECT_EQ(read, 200);
  EXPECT_EQ(settings["settings"]["loadoutsEligible"], false) << settings.dump();
  EXPECT_EQ(Ask("GET", "/loadouts/runningGame"), (std::pair<int, J>{200, J{{"runningGame", ""}}}));
  // The device list is the core's alone to send.
  EXPECT_EQ(Ask("POST", "/v1/loadouts/cacheDevices", R"({"version":1,"appName":"drevon","devices":[]})"),
            (std::pair<int, J>{403, J{{"error", "token not issued to sub app drevon"}}}));
}

}  // namespace profiles_road_test
