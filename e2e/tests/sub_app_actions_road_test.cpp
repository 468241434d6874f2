// The audio mixer's actions through the running suite: the demo's Vocane V1 microphone is
// plugged in, and an EVENT_SUB_APP_ACTIONS_DATA_CHANGED for its audio path, sent on the hub's
// event socket as the mixer sends it, reaches the core: the stored action takes the value (under
// its own id, whatever id the event names) and the microphone's device file writes the new path.
#include <chrono>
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

}  // namespace sub_app_actions_road_test
