// The League of Legends live-client poller through the running suite. The core gives the hub the
// game's five automatic-clip rules at every start; the hub keeps rules of registered games only,
// so once the game is registered through the public game-event API, the core started next (the
// hub starts it again when it is killed) leaves them with the hub. A path of the game's program
// posted to the core as the foreground application then starts the poller, which finds a
// stand-in of the game client on its fixed address (under a test authority, whose root the
// installation folder holds) and dispatches the first state it reads: the core announces it on
// the hub's event socket as the game's "FIRST-UPDATE".
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"
#include "lib/web/testing/machine_lock.h"
#include "lib/web/testing/testing.h"

namespace league_poller_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

// The game client's fixed address, where the poller looks for it.
constexpr std::uint16_t kLiveClientPort = 2999;

class LeaguePollerRoad : public e2e::ClientRoadTest {
 protected:
  LeaguePollerRoad() : ClientRoadTest("e2e_league_poller") {}

  // The test authority's root, as an installation ships the game maker's: read by the core's
  // poller from its installation folder under the setting's default name.
  void BeforeHubStarts() override {
    auto ca = web::testing::MakeSelfSignedCertificate("League Test Root", {}, {});
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    const fs::path root = suite_->coreProgram().parent_path() / "league_client_root.pem";
    std::ofstream(root) << ca_.certPem;
    ASSERT_EQ(e2e::Read(root), ca_.certPem) << root;
  }

  // A request to the public game-event API, as a game makes it (no token).
  base::Result<web::HttpResponse> PostPublic(const std::string& route, const json& body) {
    std::string address;
    if (!e2e::WaitFor([&] { return !(address = suite_->PublicAddress()).empty(); })) {
      return base::Fail("the address file names no public API");
    }
    auto http = web::HttpClient::New({.timeout = 20 * base::kSecond});
    if (!http) return base::Fail(http.error());
    return (*http)->Post("http://" + address + route, body.dump(), {{"Content-Type", "application/json"}});
  }

  web::testing::TestCertificate ca_;
};

TEST_F(LeaguePollerRoad, TheHubHoldsTheRulesAndTheForegroundGameClientsFirstStateReachesTheEventSocket) {
  // The game, registered as a game registers itself; the core's sandbox reads it enabled.
  auto registered = PostPublic("/game_metadata", {{"game", "LEAGUE_OF_LEGENDS"}, {"game_display_name", "League of Legends"}});
  ASSERT_TRUE(registered) << registered.error().Text();
  ASSERT_EQ(registered->status, 200) << registered->body;

  // The five rules, sent by the core at every start: by the next core's too.
  std::vector<int> cores;
  ASSERT_TRUE(e2e::WaitFor([&] {
    return !suite_->CoreAddress().empty() &&
           (cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram())).size() == 1;
  }));
  ASSERT_EQ(::kill(cores[0], SIGKILL), 0);
  json rules;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto got = client_->Get("/reelmark/autoclipRules/LEAGUE_OF_LEGENDS");
        if (!got || got->status != 200) return false;
        rules = json::parse(got->body, nullptr, false);
        return rules.is_object() && rules["autoclip_rules"].is_object() && rules["autoclip_rules"]["rules"].is_array() &&
               !rules["autoclip_rules"]["rules"].empty();
      },
      90s))
      << rules.dump();
  EXPECT_EQ(rules["autoclip_rules"]["game"], "LEAGUE_OF_LEGENDS") << rules.dump();
  // In the order the core listed them, each on for a user who chose nothing.
  std::vector<std::vector<std::string>> held;
  for (const json& rule : rules["autoclip_rules"]["rules"]) {
    held.push_back({rule.value("rule_key", ""), rule.value("label", ""), rule.value("localized_label_key", "")});
    EXPECT_EQ(rule["enabled"], true) << rule.dump();
  }
  EXPECT_EQ(held, (std::vector<std::vector<std::string>>{{"multikill", "Multikill", "multi_kill_event"},
                                                          {"baron_steal", "Baron Steal", "lol_baron_steal"},
                                                          {"dragon_steal", "Dragon Steal", "lol_dragon_steal"},
                                                          {"herald_steal", "Herald Steal", "lol_herald_steal"},
                                                          {"low_health_kill", "Low Health Kill", "low_health_kill_event"}}))
      << rules.dump();

  // The game client's stand-in, under a leaf of the test authority that names no address (the
  // poller checks no host name). The port is fixed: another program on it cannot be told apart
  // from a game client.
  auto leaf = web::testing::MakeCertificateSignedBy(ca_, "rclient", {"rclient"}, {});
  ASSERT_TRUE(leaf) << leaf.error().Text();
  // Another run of this test on the machine would take the same port.
  auto port = web::testing::MachineLock::Acquire(web::testing::kLiveClientPortLock);
  ASSERT_TRUE(port) << port.error().Text();
  auto liveClient = TestServer::Start({.tls = true, .certificate = *leaf, .port = kLiveClientPort});
  if (!liveClient && liveClient.error().Is(web::testing::ErrPortInUse)) {
    GTEST_SKIP() << "the rules were checked; the game client's poll is not: " << liveClient.error().Text();
  }
  ASSERT_TRUE(liveClient) << liveClient.error().Text();
  const json state = {{"activePlayer", {{"summonerName", "Road Runner"}, {"level", 3}}},
                      {"events", {{"Events", json::array({{{"EventID", 0}, {"EventName", "GameStart"}}})}}},
                      {"gameData", {{"gameMode", "CLASSIC"}, {"mapName", "Map11"}}}};
  (*liveClient)->SetHandler([&state](const RecordedRequest& r) {
    if (r.path == "/liveclientdata/gamestats") {
      return ScriptedResponse{.status = 200, .headers = {{"Content-Type", "application/json"}},
                              .body = R"({"gameMode":"CLASSIC","gameTime":12.5,"mapName":"Map11"})"};
    }
    if (r.path == "/liveclientdata/allgamedata") {
      return ScriptedResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = state.dump()};
    }
    return ScriptedResponse{.status = 404};
  });

  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();

  // The game's program comes to the foreground. The core takes foreground paths only once its
  // detection runs, so the path is posted again until the poller's probe reaches the client.
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto posted = CoreCall("POST", "/application/deployConfigs",
                               json{{"path", "/opt/games/League of Legends/Game/LeagueofLegends"}}.dump(),
                               [](const web::HttpResponse& a) { return a.status == 200; });
        if (!posted) return false;
        EXPECT_EQ(posted->body, "{}");
        return (*liveClient)->WaitForRequests(1, 3 * base::kSecond);
      },
      90s))
      << "the poller never probed the game client";

  auto first = (*eventing)->WaitForEvent(
      "EVENT_GAME_EVENT_DISPATCHED",
      [](const json& d) { return d.value("game", "") == "LEAGUE_OF_LEGENDS" && d.value("event", "") == "FIRST-UPDATE"; },
      60s);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)["data"]["activePlayer"]["summonerName"], "Road Runner") << first->dump();
  EXPECT_EQ((*first)["data"]["gameData"]["gameMode"], "CLASSIC") << first->dump();
  EXPECT_TRUE((*first)["dispatch_id"].is_number()) << first->dump();

  // The probe asked for the game's statistics first; the state came from the polls after it.
  auto seen = (*liveClient)->Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/liveclientdata/gamestats");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const RecordedRequest& r) { return r.path == "/liveclientdata/allgamedata"; }));
}

}  // namespace league_poller_road_test
