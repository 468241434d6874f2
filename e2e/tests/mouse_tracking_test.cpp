// Sensitivity matching through the installed suite: the desktop client starts a measurement for
// the demo mouse; the user moves it (its input interface's "input" list) and, beside it, another
// maker's mouse whose every movement goes twice as far. The client's push socket on the core
// sees the progress rise by fives to 100, and the result: twice the demo mouse's CPI, on its CPI
// step.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "platform/hid/testing/sim_input.h"

namespace mouse_tracking_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MouseTrackingRoad : public e2e::ClientRoadTest {
 protected:
  MouseTrackingRoad() : ClientRoadTest("e2e_mouse_tracking") {}

  // The other mouse, plugged in before the suite starts.
  void BeforeHubStarts() override {
    const fs::path file = suite_->home() / "sim" / "devices.json";
    std::ifstream in(file);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << file;
    doc["devices"].push_back({{"id", "other-mouse"},
                              {"vendorId", "0x046D"},
                              {"productId", "0xC077"},
                              {"product", "Another Mouse"},
                              {"usages", {{1, 2}}},
                              {"inputReportSize", 6},
                              {"connected", true},
                              {"input", nlohmann::json::array()}});
    ASSERT_TRUE(platform::hid::testing::WriteSimFile(file, doc));
  }
};

// Both mice's movements of one moment, in one writing of the file.
bool Move(const fs::path& file, const std::string& demo, const std::string& other) {
  std::ifstream in(file);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return false;
  for (auto& d : doc["devices"]) {
    if (d.value("id", "") == "mouse-input") d["input"].push_back(demo);
    if (d.value("id", "") == "other-mouse") d["input"].push_back(other);
  }
  return platform::hid::testing::WriteSimFile(file, doc);
}

TEST_F(MouseTrackingRoad, TheOtherMousesCpiIsMeasuredAgainstTheDemoMouse) {
  // Retried while the core is not listening yet.
  base::Result<std::unique_ptr<e2e::ClientSock>> sock = base::Fail("not tried");
  e2e::WaitFor([&] { return (sock = OpenCoreSock()).has_value(); });
  ASSERT_TRUE(sock) << sock.error().Text();
  const fs::path devices = suite_->home() / "sim" / "devices.json";
  // The demo mouse (product 0xB002) at 800 CPI in steps of 50.
  auto started = CoreCall("POST", "/mouseTracking/startMouseTracking",
                          R"({"deviceName":"Kelvara Demo Mouse","pid":45058,"dpi":800,"increment":50})");
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_EQ(started->status, 200) << started->body;

  // Each step: the demo mouse 400 counts right (half an inch, 5 tenths), the other 800; the next
  // step only once this one's progress has reached the client, so that the pushes come in order.
  std::vector<int> progress;
  nlohmann::json last;
  for (int step = 1; step <= 20; ++step) {
    ASSERT_TRUE(Move(devices, "00 90 01 00 00 00", "00 20 03 00 00 00"));
    auto seen = (*sock)->WaitForEvent(
        "EVENT_MOUSE_TRACKER", [&](const nlohmann::json& d) { return d["mouseTrackData"]["progress"] == 5 * step; },
        10s);
    ASSERT_TRUE(seen) << "step " << step << ": " << seen.error().Text();
    last = *seen;
  }
  for (const auto& m : (*sock)->Seen()) {
    if (m.value("event", "") != "EVENT_MOUSE_TRACKER") continue;
    const int p = m["data"]["mouseTrackData"]["progress"];
    if (progress.empty() || progress.back() != p) progress.push_back(p);
  }
  std::vector<int> fives;
  for (int p = 5; p <= 100; p += 5) fives.push_back(p);
  EXPECT_EQ(progress, fives);
  EXPECT_EQ(last, nlohmann::json::parse(R"({"mouseTrackData":{"progress":100,"dpi":1600,"isTracking":false},
                                            "deviceName":"Kelvara Demo Mouse"})"));
}

}  // namespace mouse_tracking_road_test
