// The older lighting sync as the desktop client drives it: the client reaches the core's API
// with the core API key the hub handed it, gives lighting sync a colour of its own, switches the
// keyboard class and lighting sync on and off (the hub accepting the lighting-sync input switch
// each time); the stored switch holds across a restart of the whole suite.
//
// The keyboard's trace tells the syncer's frames from the lighting service's by their colour:
// the syncer paints every key in the one colour set here, which the demo configuration's moving
// wave never shows on a whole frame part. Disabling hands the keyboard back: its configuration
// is deployed again (its brightness, polling-rate and Windows-key reports) and the lighting
// service's frames follow.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace glim_sync_road_test {

using namespace std::chrono_literals;

// The syncer's colour, as the trace writes a key's bytes.
constexpr const char* kSyncColour = "113355";
constexpr const char* kSyncEffect =
    R"({"sections":[{"red":17,"green":51,"blue":85,"length":255,"randomized":0}],"duration":1000,)"
    R"("propagation_speed":0,"focal_point":{"x":0,"y":0},"scaling":{"x":100,"y":100}})";
// The demo keyboard's frame parts (command 0x25): report id, command, part, then 18 keys' colours
// (the last part holds 14 keys and padding).
constexpr int kParts = 6;
constexpr int kKeys = 104;

std::int64_t NowMicros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

// The keyboard's output reports written after `since`.
std::vector<std::string> KeyboardOutputSince(const std::filesystem::path& trace, std::int64_t since) {
  std::vector<std::string> out;
  for (const auto& line : e2e::ReadTrace(trace))
    if (line.device == "keyboard" && line.kind == "output" && line.micros >= since) out.push_back(line.hex);
  return out;
}

// Whether a frame part's keys all show the colour, or not all of them.
enum class Keys { kAllInColour, kNotAllInColour };

// For each part (0-5): whether one written after `since` has its keys as `keys` says.
std::vector<bool> PartsInColour(const std::filesystem::path& trace, std::int64_t since, const std::string& colour,
                                Keys keys) {
  std::vector<bool> seen(kParts, false);
  for (const auto& hex : KeyboardOutputSince(trace, since)) {
    if (hex.rfind("0025", 0) != 0 || hex.size() < 6) continue;
    const int part = std::stoi(hex.substr(4, 2), nullptr, 16);
    if (part < 0 || part >= kParts) continue;
    const int count = part == kParts - 1 ? kKeys - 18 * (kParts - 1) : 18;
    if (hex.size() < size_t(6 + 6 * count)) continue;
    bool all = true;
    for (int k = 0; k < count && all; ++k) all = hex.substr(size_t(6 + 6 * k), 6) == colour;
    if (all == (keys == Keys::kAllInColour)) seen[size_t(part)] = true;
  }
  return seen;
}

bool Every(const std::vector<bool>& parts) {
  for (bool p : parts)
    if (!p) return false;
  return true;
}

class GlimSyncRoad : public e2e::ClientRoadTest {
 protected:
  GlimSyncRoad() : ClientRoadTest("e2e_glim_sync") {}

  base::Result<web::HttpResponse> Core(const std::string& method, const std::string& path, const std::string& body = "") {
    return CoreCall(method, path, body);
  }
  nlohmann::json Info() {
    auto answer = Core("GET", "/glimSync");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().Text());
    if (!answer) return {};
    return nlohmann::json::parse(answer->body, nullptr, false)["getGlimSyncInfo"];
  }
};

TEST_F(GlimSyncRoad, TheClientSwitchesLightingSyncAndTheSwitchHoldsAcrossARestart) {
  const auto trace = suite_->trace();
  // The lighting service's frames reach the keyboard before lighting sync takes it.
  ASSERT_TRUE(e2e::WaitFor([&] { return Every(PartsInColour(trace, 0, kSyncColour, Keys::kNotAllInColour)); }, 90s));

  // The syncer's colour in the base layer and, should the keyboard turn idle, in the idle one.
  const std::vector<std::pair<std::string, std::string>> effects = {
      {"/glimSync/updateBaseEffect", kSyncEffect},
      {"/glimSync/updateIdleTimeAndEffect", std::string(R"({"time":300000,"effect":)") + kSyncEffect + "}"}};
  for (const auto& [route, body] : effects) {
    auto set = Core("POST", route, body);
    ASSERT_TRUE(set) << set.error().Text();
    ASSERT_EQ(set->status, 200) << route << ": " << set->body;
  }
  auto devices = Core("POST", "/glimSync/updateGlimSyncDevices", R"({"keyboard":true})");
  ASSERT_TRUE(devices) << devices.error().Text();
  ASSERT_EQ(devices->status, 200);
  ASSERT_EQ(devices->body, "{}");

  const std::int64_t beforeEnable = NowMicros();
  auto enabled = Core("POST", "/glimSync/enable", "");
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_EQ(enabled->body, "{}");
  auto info = Info();
  EXPECT_EQ(info["enabled"], true) << info.dump();
  EXPECT_EQ(info["device_types"]["keyboard"], true);
  // The syncer writes the keyboard: every part of its frame in the syncer's colour.
  auto synced = [&] { return PartsInColour(trace, beforeEnable, kSyncColour, Keys::kAllInColour); };
  EXPECT_TRUE(e2e::WaitFor([&] { return Every(synced()); }, 30s)) << ::testing::PrintToString(synced());

  const std::int64_t beforeDisable = NowMicros();
  auto disabled = Core("POST", "/glimSync/disable", "");
  ASSERT_TRUE(disabled) << disabled.error().Text();
  EXPECT_EQ(disabled->body, "{}");
  EXPECT_EQ(Info()["enabled"], false);
  // The keyboard's configuration comes back: its three settings' reports (brightness 100, 1000
  // reports per second little-endian, the Windows key unlocked), then the lighting service's
  // frames again.
  for (const char* report : {"002264", "0023e803", "002400"}) {
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
          for (const auto& hex : KeyboardOutputSince(trace, beforeDisable))
            if (hex.rfind(report, 0) == 0) return true;
          return false;
        },
        30s))
        << report;
  }
  auto lit = [&] { return PartsInColour(trace, beforeDisable, kSyncColour, Keys::kNotAllInColour); };
  EXPECT_TRUE(e2e::WaitFor([&] { return Every(lit()); }, 30s)) << ::testing::PrintToString(lit());

  // On again, then the whole suite restarts: the stored switch holds.
  ASSERT_TRUE(Core("POST", "/glimSync/enable", ""));
  suite_->KillAll();
  std::filesystem::remove(suite_->clientFile());  // so the new client's key is the one read
  auto restarted = suite_->StartHub();
  ASSERT_TRUE(restarted) << restarted.error().Text();
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();
  client_ = std::move(*client);
  info = Info();
  EXPECT_EQ(info["enabled"], true) << info.dump();
  EXPECT_EQ(info["device_types"]["keyboard"], true);
}

}  // namespace glim_sync_road_test
