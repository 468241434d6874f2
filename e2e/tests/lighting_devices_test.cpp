// The lighting service's devices as the desktop client drives them in the running suite: the real
// hub starts the real core, the core the real lighting service, on the demo with its simulated
// keyboard. The core's GET /glim/connectedDevices lists the keyboard (the core reads the lighting
// service's GET /devices/connected); disabling the keyboard through the lighting API, at the
// address the core's GET /subApps names, stops its frames in the trace, and enabling it brings
// them back.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace lighting_devices_test {

using namespace std::chrono_literals;

class LightingDevices : public e2e::ClientRoadTest {
 protected:
  LightingDevices() : ClientRoadTest("e2e_lighting_devices") {}

  // The keyboard's frame reports (command 0x25) in the trace so far.
  size_t KeyboardFrameReports() const {
    size_t n = 0;
    for (const auto& line : e2e::ReadTrace(suite_->trace()))
      if (line.device == "keyboard" && line.kind == "output" && line.hex.rfind("0025", 0) == 0) ++n;
    return n;
  }
  bool FramesFlow() const {
    const size_t before = KeyboardFrameReports();
    return e2e::WaitFor([&] { return KeyboardFrameReports() > before + 6; }, 5s);
  }
};

TEST_F(LightingDevices, TheCoreListsTheKeyboardAndDisablingItStopsItsFramesUntilItIsEnabled) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
  auto core = KeyedClientFor(suite_->CoreAddress());
  ASSERT_TRUE(core);
  const std::string coreUrl = "https://" + suite_->CoreAddress();

  // The core lists the lighting service's connected devices once the service is ready and has
  // the keyboard (the mouse may come first).
  nlohmann::json devices;
  int64_t keyboard = 0;
  ASSERT_TRUE(e2e::WaitFor([&] {
    auto r = core->Get(coreUrl + "/glim/connectedDevices");
    if (!r || r->status != 200) return false;
    devices = nlohmann::json::parse(r->body, nullptr, false);
    if (!devices.is_object() || !devices["devices"].is_array()) return false;
    for (const auto& d : devices["devices"])
      if (d.value("type", -1) == 0) keyboard = d.value("id", int64_t{0});
    return keyboard != 0;
  })) << "no keyboard in " << devices.dump();

  // The lighting service's address, as the core knows it.
  auto subApps = core->Get(coreUrl + "/subApps");
  ASSERT_TRUE(subApps) << subApps.error().Text();
  ASSERT_EQ(subApps->status, 200) << subApps->body;
  auto states = nlohmann::json::parse(subApps->body);
  const std::string glimAddress = states["subApps"]["glimSyncV2"]["metadata"]["encryptedWebServerAddress"];
  ASSERT_FALSE(glimAddress.empty()) << subApps->body;
  auto glim = KeyedClientFor(glimAddress);
  ASSERT_TRUE(glim);
  const std::string glimUrl = "https://" + glimAddress;

  ASSERT_TRUE(FramesFlow()) << "no keyboard frames before the change";
  auto set = [&](bool enabled) {
    nlohmann::json body = {{"Devices", {{{"id", keyboard}, {"enabled", enabled}}}}};
    auto r = glim->Post(glimUrl + "/devices/enabled", body.dump(), {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");
  };
  set(false);
  // A frame already on its way may still arrive; after that none does.
  std::this_thread::sleep_for(1s);
  const size_t stopped = KeyboardFrameReports();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(KeyboardFrameReports(), stopped) << "frames after the keyboard was disabled";
  auto without = core->Get(coreUrl + "/glim/connectedDevices");
  ASSERT_TRUE(without);
  auto left = nlohmann::json::parse(without->body, nullptr, false);
  ASSERT_TRUE(left.is_object()) << without->body;
  for (const auto& d : left["devices"]) EXPECT_NE(d.value("id", int64_t{0}), keyboard) << "a disabled device is listed";

  set(true);
  EXPECT_TRUE(FramesFlow()) << "no keyboard frames after the keyboard was enabled again";
}

}  // namespace lighting_devices_test
