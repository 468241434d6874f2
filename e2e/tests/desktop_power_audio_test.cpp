// The desktop's power and audio pieces through the running suite: a private sound server with a
// null sink that claims to be the demo headset's USB audio, a private session bus with a
// screensaver and a private system bus with a fake logind, all handed to the hub in its
// environment. The core lists the sink with the headset's ids and joins it to the headset once
// the headset's file has registered its features; the screensaver's blanking dims the demo
// keyboard's frames by the demo configuration's factor and its end restores them; a resume
// that logind announces re-sends the wireless statuses the core keeps.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"
#include "e2e/support/suite.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/dbus/testing/private_bus.h"
#include "platform/power/testing/fake_logind.h"
#include "platform/power/testing/fake_screensaver.h"

namespace desktop_power_audio_test {

using namespace std::chrono_literals;
namespace pt = platform::power::testing;

constexpr std::uint32_t kHeadsetVidPid = 0x4B56227C;

class DesktopPowerAudio : public e2e::ClientRoadTest {
 protected:
  DesktopPowerAudio() : ClientRoadTest("e2e_power_audio") {}

  void BeforeHubStarts() override {
    auto pulse = platform::audio::testing::PulseServer::Start({{"kvheadset", "Halvern B1 Headset", 0x4B56, 0x227C}});
    if (!pulse) GTEST_SKIP() << pulse.error().Text();
    pulse_ = std::move(*pulse);
    auto logind = pt::FakeLogind::Start();
    ASSERT_TRUE(logind) << logind.error().Text();
    logind_ = std::move(*logind);
    auto session = platform::dbus::testing::PrivateBus::Start();
    ASSERT_TRUE(session) << session.error().Text();
    session_ = std::move(*session);
    auto saver = pt::FakeScreenSaver::Start(*session_, pt::kFreedesktopScreenSaver);
    ASSERT_TRUE(saver) << saver.error().Text();
    saver_ = std::move(*saver);
    hubOptions_.extraEnv = {"PULSE_SERVER=" + pulse_->Address(), "DBUS_SYSTEM_BUS_ADDRESS=" + logind_->Address(),
                            "DBUS_SESSION_BUS_ADDRESS=" + session_->Address()};
  }

  void TearDown() override {
    ClientRoadTest::TearDown();  // the suite's processes end before their buses and server
    saver_.reset();
    session_.reset();
    logind_.reset();
    pulse_.reset();
  }

  std::unique_ptr<platform::audio::testing::PulseServer> pulse_;
  std::unique_ptr<pt::FakeLogind> logind_;
  std::unique_ptr<platform::dbus::testing::PrivateBus> session_;
  std::unique_ptr<pt::FakeScreenSaver> saver_;
};

TEST_F(DesktopPowerAudio, TheSinkIsListedWithTheHeadsetsIdsAndJoinedToItsFeatures) {
  nlohmann::json listed;
  auto devices = CoreCall("GET", "/multimediadevices", "", [&](const web::HttpResponse& a) {
    auto body = nlohmann::json::parse(a.body, nullptr, false);
    if (a.status != 200 || !body.is_object()) return false;
    listed = body["multimedia_devices"];
    return listed.is_object() && listed["render_devices"].is_array() && !listed["render_devices"].empty();
  });
  ASSERT_TRUE(devices) << devices.error().Text();
  ASSERT_EQ(listed["render_devices"].size(), 1u) << devices->body;
  const auto& sink = listed["render_devices"][0];
  EXPECT_EQ(sink["id"], "kvheadset") << devices->body;
  EXPECT_EQ(sink["friendly_name"], "Halvern B1 Headset") << devices->body;
  EXPECT_EQ(sink["hardware_id"], "USB\\VID_4B56&PID_227C&MI_00") << devices->body;
  EXPECT_EQ(sink["derived_vid_pid"], kHeadsetVidPid) << devices->body;
  EXPECT_EQ(sink["is_default"], true) << devices->body;
  EXPECT_EQ(listed["capture_devices"], nlohmann::json::array()) << devices->body;

  // The headset's file registers its features when it connects: the endpoint joins its record.
  suite_->SetSimulatedConnected("halvern-b1-tx", true);
  nlohmann::json joined;
  auto metadata = CoreCall("GET", "/v1/mmDevicesMetadata", "", [&](const web::HttpResponse& a) {
    auto body = nlohmann::json::parse(a.body, nullptr, false);
    if (a.status != 200 || !body.is_object() || !body["devices"].is_array() || body["devices"].empty()) return false;
    joined = body["devices"];
    return true;
  });
  ASSERT_TRUE(metadata) << metadata.error().Text();
  ASSERT_EQ(joined.size(), 1u) << metadata->body;
  EXPECT_EQ(joined[0]["mmDeviceId"], "kvheadset") << metadata->body;
  EXPECT_EQ(joined[0]["supportedFeatures"], nlohmann::json::array({"SOFTWARE_CHATMIX_FINITE"})) << metadata->body;
  EXPECT_TRUE(joined[0]["deviceId"].is_number()) << metadata->body;
}

// The brightest channel of each whole keyboard frame written after the first `skip` trace lines.
std::vector<int> KeyboardFrameMaxima(const std::vector<e2e::TraceLine>& trace, std::size_t skip) {
  std::vector<int> out;
  int current = -1;
  int parts = 0;
  for (std::size_t i = skip; i < trace.size(); ++i) {
    const auto& line = trace[i];
    if (line.device != "keyboard" || line.kind != "output" || line.hex.rfind("0025", 0) != 0) continue;
    if (line.hex.rfind("002500", 0) == 0) {
      if (parts == 6) out.push_back(current);
      current = 0;
      parts = 0;
    }
    if (current < 0) continue;  // the frame began before `skip`
    ++parts;
    for (std::size_t at = 6; at + 2 <= line.hex.size(); at += 2) {
      current = std::max(current, std::stoi(line.hex.substr(at, 2), nullptr, 16));
    }
  }
  if (parts == 6) out.push_back(current);
  return out;
}

TEST_F(DesktopPowerAudio, BlankingDimsTheKeyboardByTheDemosFactorAndItsEndRestoresIt) {
  const auto trace = suite_->trace();
  // The rainbow lights some key fully in every frame.
  ASSERT_TRUE(e2e::WaitFor([&] {
    auto frames = KeyboardFrameMaxima(e2e::ReadTrace(trace), 0);
    return frames.size() >= 5 && frames.back() >= 250;
  })) << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");

  ASSERT_TRUE(saver_->SetActive(true));
  // Factor 128 leaves 127/255 of each channel: no key above half once the dimming shows.
  std::size_t from = e2e::ReadTrace(trace).size();
  ASSERT_TRUE(e2e::WaitFor([&] {
    auto frames = KeyboardFrameMaxima(e2e::ReadTrace(trace), from);
    return !frames.empty() && frames.back() <= 128;
  }));
  std::size_t dimmedFrom = e2e::ReadTrace(trace).size();
  ASSERT_TRUE(e2e::WaitFor([&] { return KeyboardFrameMaxima(e2e::ReadTrace(trace), dimmedFrom).size() >= 5; }));
  for (int max : KeyboardFrameMaxima(e2e::ReadTrace(trace), dimmedFrom)) {
    EXPECT_LE(max, 128);
    EXPECT_GE(max, 100) << "dimmed, not black";
  }

  ASSERT_TRUE(saver_->SetActive(false));
  from = e2e::ReadTrace(trace).size();
  ASSERT_TRUE(e2e::WaitFor([&] {
    auto frames = KeyboardFrameMaxima(e2e::ReadTrace(trace), from);
    return !frames.empty() && frames.back() >= 250;
  }));
}

TEST_F(DesktopPowerAudio, AResumeResendsTheCachedWirelessStatuses) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  auto isMouse = [](const nlohmann::json& data) { return data.value("deviceName", "") == "kelvara_demo_mouse"; };
  // The mouse reports its link from its post-init: plugged in again, its status is cached.
  ASSERT_TRUE(e2e::WaitFor([&] { return suite_->CoreText("select connected_product_id from devices where id = 2") == "1263972354"; }));
  suite_->SetSimulatedConnected("mouse", false);
  ASSERT_TRUE(e2e::WaitFor([&] { return suite_->CoreText("select connected_product_id from devices where id = 2") == "0"; }));
  suite_->SetSimulatedConnected("mouse", true);
  auto first = (*eventing)->WaitForEvent("EVENT_WIRELESS_DEVICE_CONNECTION_STATUS", isMouse, 60s);
  ASSERT_TRUE(first) << first.error().Text();

  ASSERT_TRUE(logind_->PrepareForSleep(true));
  ASSERT_TRUE(logind_->PrepareForSleep(false));
  auto again = (*eventing)->WaitForEvent("EVENT_WIRELESS_DEVICE_CONNECTION_STATUS", isMouse, 60s);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ((*again)["device_id"], 2) << again->dump();
  EXPECT_EQ((*again)["product_id"], 1263972354) << again->dump();
}

}  // namespace desktop_power_audio_test
