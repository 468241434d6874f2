// A macro recorded from the user's keyboard through the running suite: the desktop client asks
// the real hub for a recording, the hub's input library hears the demo keyboard's input
// interface (its reports appended to the simulated devices' file, as the user typing), and the
// client's push socket receives the numbered records and, once the keyboard is quiet for the
// recording's time-out, its end.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "e2e/support/client_road.h"
#include "platform/hid/testing/sim_input.h"

namespace macro_recording_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user typing on the demo keyboard's input interface.
void Type(const fs::path& file, const std::string& device, const std::string& report) {
  ASSERT_TRUE(platform::hid::testing::AppendSimInput(file, device, {report}));
}

class MacroRecordingRoad : public e2e::ClientRoadTest {
 protected:
  MacroRecordingRoad() : ClientRoadTest("e2e_macro") {}
};

TEST_F(MacroRecordingRoad, AKeyTypedDuringARecordingReachesTheClientAsPressPauseAndRelease) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  const fs::path devices = suite_->home() / "sim" / "devices.json";

  auto started = client_->Post("/startMacroRecording", R"({"timeout":1})");
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_EQ(started->status, 200) << started->body;
  // Each report well inside the one-second time-out (the file is watched every 200 ms); the
  // release only once the press is recorded, so that the two never arrive in one reading.
  std::this_thread::sleep_for(150ms);
  Type(devices, "keyboard-input", "00 00 04 00 00 00 00 00");  // A down
  auto pressed = (*sock)->WaitForEvent("recordedDeviceEvent", 5s);
  ASSERT_TRUE(pressed) << pressed.error().Text();
  Type(devices, "keyboard-input", "00 00 00 00 00 00 00 00");  // and up

  auto stopped = (*sock)->WaitForEvent("stoppedDeviceEventRecording");
  ASSERT_TRUE(stopped) << stopped.error().Text();
  std::vector<nlohmann::json> records;
  for (const auto& m : (*sock)->Seen()) {
    if (m.value("event", "") == "recordedDeviceEvent") records.push_back(m["data"]);
  }
  ASSERT_EQ(records.size(), 3u) << nlohmann::json(records).dump();
  EXPECT_EQ(records[0]["type"], 2);
  EXPECT_EQ(records[0]["page"], 7);
  EXPECT_EQ(records[0]["code"], 4);
  EXPECT_EQ(records[0]["extraData"], 1);
  EXPECT_EQ(records[0]["EventNum"], 1);
  EXPECT_EQ(records[1]["type"], 4);
  EXPECT_EQ(records[1]["EventNum"], 2);
  EXPECT_EQ(records[1]["extraData"].get<std::int64_t>(),
            records[2]["timestamp"].get<std::int64_t>() - records[0]["timestamp"].get<std::int64_t>());
  EXPECT_GT(records[1]["extraData"].get<std::int64_t>(), 0);
  EXPECT_EQ(records[2]["code"], 4);
  EXPECT_EQ(records[2]["extraData"], 0);
  EXPECT_EQ(records[2]["EventNum"], 3);

  // The recording is over: what the keyboard sends now is not recorded.
  Type(devices, "keyboard-input", "00 00 05 00 00 00 00 00");
  Type(devices, "keyboard-input", "00 00 00 00 00 00 00 00");
  auto none = (*sock)->WaitForEvent("recordedDeviceEvent", 1s);
  EXPECT_FALSE(none) << none->dump();
}

}  // namespace macro_recording_road_test
