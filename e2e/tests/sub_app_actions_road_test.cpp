// The audio mixer's actions through the running suite: the demo's Vocane V1 microphone is
// plugged in, and an EVENT_SUB_APP_ACTIONS_DATA_CHANGED for its audio path, sent on the hub's
// event socket as the mixer sends it, reaches the core: the stored action takes the value (under
// its own id, whatever id the event names) and the microphone's device file writes the new path.
// Actions a sub-application posts to the core's API with the client's key are then offered for
// the microphone's controls, and a post without a name is refused with its text.
#include <chrono>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"

namespace sub_app_actions_road_test {

using namespace std::chrono_literals;

class SubAppActionsRoad : public e2e::ClientRoadTest {
 protected:
  SubAppActionsRoad() : ClientRoadTest("e2e_sub_app_actions") {}
};

TEST_F(SubAppActionsRoad, TheMixersAudioPathReachesTheStoreAndTheMicrophone) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  suite_->SetSimulatedConnected("vocane-v1", true);
  ASSERT_TRUE(e2e::WaitFor(
      [&] { return suite_->CoreText("select connected_product_id from devices where id = 281") == "1263972357"; }, 90s))
      << "the microphone never connected";
  ASSERT_EQ(suite_->CoreText("select value from device_bindable_actions where id = 'murmel-audio-path'"), "HeadphoneOut");

  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  ASSERT_TRUE((*eventing)->Send("EVENT_SUB_APP_ACTIONS_DATA_CHANGED",
                                {{"subAppName", "murmel"}, {"actionName", "AUDIO_PATH"}, {"id", "an-id-of-the-mixer"},
                                 {"value", "LineOut"}}));

  EXPECT_TRUE(e2e::WaitFor(
      [&] { return suite_->CoreText("select value from device_bindable_actions where id = 'murmel-audio-path'") == "LineOut"; },
      60s));
  EXPECT_EQ(suite_->CoreText("select count(*) from device_bindable_actions where id = 'an-id-of-the-mixer'"), "0");
  // The device file's audio-path report: report id 0, command 0x51, path 1 (the line output).
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        for (const auto& line : e2e::ReadTrace(suite_->trace())) {
          if (line.device == "vocane-v1" && line.kind == "output" && line.hex.rfind("005101", 0) == 0) return true;
        }
        return false;
      },
      60s))
      << "no audio-path report in the trace";
}

TEST_F(SubAppActionsRoad, PostedActionsAreOfferedForTheMicrophonesControls) {
  const nlohmann::json actions = {
      {{"id", "e2e-drevon-toggle"}, {"subAppName", "drevon"}, {"actionName", "E2E_TOGGLE"}, {"actionType", "toggle"},
       {"tags", nlohmann::json::array()}, {"value", false}},
      {{"id", "e2e-drevon-range"}, {"subAppName", "drevon"}, {"actionName", "E2E_RANGE"}, {"actionType", "finite-range"},
       {"tags", {"streamer-mic"}}, {"value", 3}},
      // A tag the microphone does not carry keeps the action off its controls.
      {{"id", "e2e-drevon-elsewhere"}, {"subAppName", "drevon"}, {"actionName", "E2E_ELSEWHERE"},
       {"actionType", "toggle"}, {"tags", {"controller"}}, {"value", false}}};
  auto saved = CoreCall("POST", "/v2/subAppActions", nlohmann::json{{"subAppName", "drevon"}, {"actions", actions}}.dump(),
                        [](const web::HttpResponse& a) { return a.status != 401; });
  ASSERT_TRUE(saved) << saved.error().Text();
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(saved->body, "{}");
  EXPECT_EQ(suite_->CoreText("select count(*) from device_bindable_actions where sub_app_name = 'drevon'"), "3");

  // The Vocane V1 (device 281): its button toggles, its knob takes a range.
  auto listed = CoreCall("GET", "/v2/subAppActions/281/bindableActions", "",
                         [](const web::HttpResponse& a) { return a.status == 200; });
  ASSERT_TRUE(listed) << listed.error().Text();
  auto body = nlohmann::json::parse(listed->body, nullptr, false);
  ASSERT_TRUE(body.contains("bindableActions")) << listed->body;
  std::map<std::string, std::set<std::string>> offered;
  for (const auto& control : body["bindableActions"]) {
    auto& ids = offered[control.value("deviceControl", "")];
    if (!control["actions"].is_array()) continue;
    for (const auto& a : control["actions"]) {
      if (a.value("subAppName", "") == "drevon") ids.insert(a.value("id", ""));
    }
  }
  EXPECT_EQ(offered, (std::map<std::string, std::set<std::string>>{{"button_2", {"e2e-drevon-toggle"}},
                                                                   {"knob_2", {"e2e-drevon-range"}}}))
      << listed->body;

  auto refused = CoreCall("POST", "/v2/subAppActions", nlohmann::json{{"subAppName", ""}, {"actions", actions}}.dump(),
                          [](const web::HttpResponse& a) { return a.status != 401; });
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(refused->body, R"({"error": "Sub App Name cannot be empty"})");
}

}  // namespace sub_app_actions_road_test
