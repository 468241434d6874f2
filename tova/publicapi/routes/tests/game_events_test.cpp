// The game-integration and clip-rule rows of the main API on the hub's game-event service and
// store, forwarding to a fake core.
#include <gtest/gtest.h>

#include <mutex>

#include "shared/eventing/event_manager.h"
#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova::publicapi::testing {
namespace game_events_test {

using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;

class MainApiGameEvents : public HubServices {
 protected:
  void SetUp() override {
    HubServices::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Send("POST", "/game_metadata", R"({"game":"MYGAME","game_display_name":"My Game"})").status, 200);
    for (const char* event : {"KILL", "DEATH"}) {
      ASSERT_EQ(Send("POST", "/register_game_event", R"({"game":"MYGAME","event":")" + std::string(event) + "\"}").status,
                200);
    }
  }
  std::vector<RecordedRequest> CoreGot(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : core_->Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

TEST_F(MainApiGameEvents, ScreenActivityCheckParsesTheIdAndAsksTheCore) {
  constexpr const char* kPath = "/vyrelInternal/oled_active_for_device/v1/";
  struct Case {
    std::string id;
    bool coreRunning;
    std::string coreAnswer;
    int status;
    std::string answer;
  };
  const std::string oled = R"({"handleGameIntegrationOledActiveCheck":{"active":true,"appName":"Mixer"}})";
  const std::vector<Case> cases = {
      {"abc", true, oled, 400, R"x({"error": "Invalid device ID (not an integer)"})x"},
      {"9223372036854775808", true, oled, 400, R"x({"error": "Invalid device ID (not an integer)"})x"},
      {"7", true, oled, 200, R"({"handleGameIntegrationOledActiveCheck": {"active":true,"appName":"Mixer"}})"},
      {"-7", true, R"({"somethingElse":1})", 200, "{}"},
      {"7", false, oled, 200, "{}"},
  };
  for (const Case& c : cases) {
    coreApp_->running = c.coreRunning;
    core_->Enqueue(kPath + c.id, {.status = 200, .body = c.coreAnswer});
    const size_t before = core_->Requests().size();
    web::HttpResponse res = Send("GET", "/game_integration/oled_active_for_device/" + c.id);
    EXPECT_EQ(res.status, c.status) << c.id;
    EXPECT_EQ(res.body, c.answer) << c.id;
    const auto seen = core_->Requests();
    const bool reached = c.coreRunning && c.status != 400;
    ASSERT_EQ(seen.size(), before + (reached ? 1 : 0)) << c.id;
    if (reached) {
      EXPECT_EQ(seen.back().target, kPath + c.id);
      EXPECT_EQ(seen.back().Header("Authorization"), "Bearer core-key");
    }
  }
  // A core answer under the key that does not decode.
  coreApp_->running = true;
  core_->Enqueue(std::string(kPath) + "8", {.status = 200, .body = R"({"handleGameIntegrationOledActiveCheck":"yes"})"});
  web::HttpResponse bad = Send("GET", "/game_integration/oled_active_for_device/8");
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.body.find("Error decoding drevon 3 data in OLED active check: "), std::string::npos) << bad.body;
}

TEST_F(MainApiGameEvents, RegistrationOnTheMainApiIsNeverLimitedNorCrossOrigin) {
  // Four games through the public route start its cooldown.
  for (int i = 1; i <= 4; ++i) {
    vyrel_types::GameEventPairWithEventMetadata event;
    event.Game = "PUBLIC" + std::to_string(i);
    event.Event = "E";
    vyrel_->HandleExternalEventRegistration(event);
  }
  vyrel_types::GameEventPairWithEventMetadata late;
  late.Game = "PUBLIC5";
  late.Event = "E";
  EXPECT_EQ(vyrel_->HandleExternalEventRegistration(late).status, 429);

  const web::HeaderList origin = {{"Origin", "http://127.0.0.1:3000"}};
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/register_game_event", R"({"game":"INTERNAL","event":"E"})"},
           {"/game_metadata", R"({"game":"INTERNAL2"})"},
           {"/bind_game_event", R"({"game":"INTERNAL3","event":"E","handlers":[{"device-type":"keyboard","mode":"color"}]})"},
       }) {
    web::HttpResponse res = Send("POST", path, body, std::nullopt, origin);
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    EXPECT_TRUE(res.Header("Access-Control-Allow-Origin").empty()) << path;
    EXPECT_TRUE(res.Header("Access-Control-Allow-Headers").empty()) << path;
  }
  auto games = Json(Send("GET", "/game_integration_games"))["game_integration_games"];
  std::vector<std::string> names;
  for (const auto& g : games) names.push_back(g["game"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "INTERNAL"), names.end()) << games.dump();

  // The game-event wrapper's own decoding, and no preflight answer on the main API.
  web::HttpResponse broken = Send("POST", "/register_game_event", "not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, R"({"error": "Could not decode JSON in request"})");
  EXPECT_EQ(Send("OPTIONS", "/register_game_event", "", std::nullopt, origin).status, 405);
}

TEST_F(MainApiGameEvents, TimelineEntriesAreCheckedWholeBeforeAnyIsStored) {
  web::HttpResponse stored =
      Send("POST", "/reelmark/timelineEvents", R"({"game":"MYGAME","events":[{"event":"KILL","icon_id":"skull"}]})");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(Json(stored)["register_timeline_events"]["events"][0]["event"], "KILL");
  web::HttpResponse refused = Send("POST", "/reelmark/timelineEvents",
                                   R"({"game":"MYGAME","events":[{"event":"DEATH"},{"event":"bad name"}]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Event string contains disallowed characters."), std::string::npos) << refused.body;
  auto timeline = Json(Send("GET", "/reelmark/timelineEvents/MYGAME"))["timeline_events"];
  ASSERT_EQ(timeline["events"].size(), 1u) << timeline.dump();
  EXPECT_EQ(timeline["events"][0]["event"], "KILL");
  EXPECT_EQ(timeline["events"][0]["icon_id"], "skull");
}

TEST_F(MainApiGameEvents, ClipRulesAndTheirSettings) {
  web::HttpResponse set = Send("POST", "/reelmark/autoclipRules",
                               R"({"game":"MYGAME","rules":[{"rule_key":"kill","label":"Kill","enabled":true},)"
                               R"({"rule_key":"death","label":"Death","enabled":false}]})");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(Json(set)["register_autoclip_rules"]["rules"].size(), 2u);
  EXPECT_EQ(Send("POST", "/reelmark/autoclipRules", R"({"game":"no game","rules":[]})").status, 400);

  auto withGame = Json(Send("GET", "/reelmark/autoclipRules/MYGAME"))["autoclip_rules"];
  EXPECT_EQ(withGame["game"], "MYGAME");
  auto bare = Json(Send("GET", "/autoclipRules/MYGAME"))["autoclip_rules"];
  ASSERT_TRUE(bare.is_array());
  EXPECT_EQ(bare, withGame["rules"]);

  auto settings = Json(Send("GET", "/reelmark/autoclipSettings"))["get_autoclip_settings"];
  ASSERT_EQ(settings.size(), 1u) << settings.dump();
  const std::string ruleId = settings[0]["rules"][0]["RuleID"];
  auto services = Socket("/eventing", "drevon");
  ASSERT_TRUE(services);
  web::HttpResponse off = Send("POST", "/reelmark/autoclipSettings", R"({"rule_id":")" + ruleId + R"(","enabled":0})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, "{}");
  auto announced = NextEvent(*services, "EVENT_AUTOCLIP_RULES");
  EXPECT_EQ(announced["data"]["rules"][0]["enabled"], false) << announced.dump();
  // A rule nobody has: the failure is hidden.
  web::HttpResponse unknown = Send("POST", "/reelmark/autoclipSettings", R"({"rule_id":"no-such-rule","enabled":1})");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"error": {"message": "Something bad happened"}})");

  EXPECT_EQ(Json(Send("GET", "/reelmark/autoclipSettings/options/MYGAME"))["get_autoclip_settings_options"],
            nlohmann::json::object());
  EXPECT_EQ(Send("POST", "/reelmark/autoclipSettings/options", R"({"game_name":"MYGAME","options":{"clipLength":30}})")
                .status,
            200);
  EXPECT_EQ(Json(Send("GET", "/reelmark/autoclipSettings/options/MYGAME"))["get_autoclip_settings_options"]["clipLength"],
            30);
  EXPECT_EQ(Send("GET", "/reelmark/autoclipSettings/options/NOGAME").status, 500);
}

TEST_F(MainApiGameEvents, RulesUpdateAnnouncesTheTimelineAndThenTheRules) {
  ASSERT_EQ(Send("POST", "/reelmark/timelineEvents", R"({"game":"MYGAME","events":[{"event":"KILL"}]})").status, 200);
  ASSERT_EQ(Send("POST", "/reelmark/autoclipRules", R"({"game":"MYGAME","rules":[{"rule_key":"kill","label":"Kill"}]})")
                .status,
            200);

  // A service process's event-socket client, as the clip service has one.
  const size_t clientsBefore = local_->ClientCount();
  std::mutex mu;
  std::vector<std::string> got;
  eventing::eventManager client("wss://127.0.0.1:" + std::to_string(server_->Port()) + "/eventing", cert_,
                                {*tokens_->GetTokenFor("drevon"), true}, nullptr,
                                {.maxReconnectAttempts = 1, .reconnectDelay = 100ms, .bearerKey = ""});
  for (const char* name : {"EVENT_TIMELINE_EVENTS", "EVENT_AUTOCLIP_RULES"}) {
    client.Register(name, [&, name](const nlohmann::json& data) {
      std::lock_guard lock(mu);
      if (data.value("game", "") == "MYGAME") got.push_back(name);
    });
  }
  ASSERT_TRUE(client.ConnectAndRun());
  auto raw = Socket("/eventing", "drevon");
  ASSERT_TRUE(raw);
  // The client signs in by message and does not wait for its welcome: the announcement is only
  // for sockets already signed in, so wait until the hub holds both.
  ASSERT_TRUE(Eventually([&] { return local_->ClientCount() == clientsBefore + 2; }));

  web::HttpResponse res = Send("POST", "/reelmark/requestRulesUpdate", R"({"game":"MYGAME"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}");
  std::vector<std::string> order;
  raw->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  while (order.size() < 2) {
    auto frame = raw->ReadMessage();
    ASSERT_TRUE(frame);
    auto message = nlohmann::json::parse(frame->data);
    if (message["event"] == "EVENT_TIMELINE_EVENTS" || message["event"] == "EVENT_AUTOCLIP_RULES") {
      order.push_back(message["event"]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"EVENT_TIMELINE_EVENTS", "EVENT_AUTOCLIP_RULES"}));
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return got.size() == 2;
  }));
  client.Shutdown();
}

TEST_F(MainApiGameEvents, AToggleIsStoredThenForwardedAndTheCoresStatusIsTheAnswer) {
  EXPECT_EQ(Send("POST", "/game_integration_toggle", R"({"game":"my game","enabled":false})").status, 400);
  EXPECT_TRUE(CoreGot("/vyrelInternal/set_game_enabled_flag/v1").empty());

  web::HttpResponse off = Send("POST", "/game_integration_toggle", R"({"game":"MYGAME","enabled":false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"game_integration_toggle": {"game":"MYGAME","enabled":false}})");
  auto forwarded = CoreGot("/vyrelInternal/set_game_enabled_flag/v1");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].body, R"({"game":"MYGAME","enabled":false})");

  // The core refuses: its status is the answer, though the hub already holds the change.
  core_->Enqueue("/vyrelInternal/set_game_enabled_flag/v1", {.status = 500, .body = "{}"});
  web::HttpResponse refused = Send("POST", "/game_integration_toggle", R"({"game":"MYGAME","enabled":true})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("Drevon 3 error: "), std::string::npos) << refused.body;
  auto games = Json(Send("GET", "/game_integration_games"))["game_integration_games"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["game_enabled"], true);

  // While the core is stopped nothing is sent and the change still counts.
  coreApp_->running = false;
  EXPECT_EQ(Send("POST", "/game_integration_toggle", R"({"game":"MYGAME","enabled":false})").status, 200);
  EXPECT_EQ(CoreGot("/vyrelInternal/set_game_enabled_flag/v1").size(), 2u);

  EXPECT_EQ(Send("GET", "/known_games").body, R"({"known_games": []})");
  EXPECT_EQ(Send("GET", "/vyrel_games_with_launchable_apps").body, R"({"vyrel_games_with_launchable_apps": {"gamesMap":{}}})");
}

// The binding editor's devices come from the core without handlers; the hub fills in what it
// stores for each, and a save is stored first and then forwarded, the core's status answering.
TEST_F(MainApiGameEvents, TheEditorsDevicesCarryTheStoredHandlersAndASaveIsForwarded) {
  constexpr const char* kDevicesPath = "/vyrelInternal/vyrel_devices_without_handlers/v1";
  constexpr const char* kRebindPath = "/vyrelInternal/rebind_multiple_events/v1";
  const std::string keyboard =
      R"({"vyrel_devices_without_handlers":{"devices":[{"id":1,"product_id":100,"main_device_product_id":100,)"
      R"("name":"keyboard","device_file_device_types":["rgb-per-key-zones"]}]}})";
  auto devices = [&](const std::string& coreAnswer) {
    core_->Enqueue(kDevicesPath, {.status = 200, .body = coreAnswer});
    return Send("GET", "/game_integration_devices");
  };
  auto killSlot = [&](const nlohmann::json& list) -> nlohmann::json {
    if (!list.is_array() || list.size() != 1) return nullptr;
    for (const auto& game : list[0]["game_event_handlers"]) {
      if (game["game"] != "MYGAME") continue;
      for (const auto& e : game["events"]) {
        if (e["event"] == "KILL") return e["illumination_handler"];
      }
    }
    return nullptr;
  };

  // The core gives no list: none, also while it is stopped; an undecodable list is an error.
  EXPECT_EQ(devices("{}").body, R"({"game_integration_devices": []})");
  web::HttpResponse wrong = devices(R"({"vyrel_devices_without_handlers":{"devices":"many"}})");
  EXPECT_EQ(wrong.status, 500);
  EXPECT_NE(wrong.body.find("Error decoding drevon 3 data in game_integration_devices: "), std::string::npos)
      << wrong.body;
  coreApp_->running = false;
  web::HttpResponse stopped = devices(keyboard);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, R"({"game_integration_devices": []})");
  coreApp_->running = true;

  // Before any save the keyboard's slot holds no handler.
  auto before = killSlot(Json(devices(keyboard))["game_integration_devices"]);
  ASSERT_TRUE(before.is_object()) << before;
  EXPECT_EQ(before["handler"], "{}");

  const std::string handler = R"({"color":9,"device-id":100,"mode":"color"})";
  nlohmann::json save = {{"game", "MYGAME"},
                         {"product_id", 100},
                         {"events", {{{"event", "KILL"},
                                      {"illumination_handler", {{"handler", handler}}},
                                      {"vibration_handler", {{"handler", "{}"}}},
                                      {"screen_handler", {{"handler", "{}"}}}}}}};
  web::HttpResponse saved = Send("POST", "/set_user_handlers", save.dump());
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Json(saved)["set_user_handlers"]["game"], "MYGAME") << saved.body;
  auto forwarded = CoreGot(kRebindPath);
  ASSERT_EQ(forwarded.size(), 1u);
  auto rebind = nlohmann::json::parse(forwarded[0].body);
  EXPECT_EQ(rebind["game"], "MYGAME");
  ASSERT_EQ(rebind["events"].size(), 1u) << forwarded[0].body;
  EXPECT_EQ(rebind["events"][0]["userLevelHandlerStrings"], nlohmann::json::array({handler}));

  auto after = killSlot(Json(devices(keyboard))["game_integration_devices"]);
  ASSERT_TRUE(after.is_object()) << after;
  EXPECT_EQ(after["handler"], handler);

  // The core refuses the rebind: its status is the answer, the hub keeps the save.
  core_->Enqueue(kRebindPath, {.status = 503, .body = "{}"});
  web::HttpResponse refused = Send("POST", "/set_user_handlers", save.dump());
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("Drevon 3 error: "), std::string::npos) << refused.body;
  // A save of a game the hub does not know fails before anything is forwarded.
  save["game"] = "OTHERGAME";
  EXPECT_EQ(Send("POST", "/set_user_handlers", save.dump()).status, 500);
  EXPECT_EQ(CoreGot(kRebindPath).size(), 2u);
}

}  // namespace game_events_test
}  // namespace tova::publicapi::testing
