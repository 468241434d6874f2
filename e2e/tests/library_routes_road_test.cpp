// The companion-application, image-sync and library routes through the running suite: with the
// core API key the hub handed the desktop client, the core lists which companion applications
// this platform runs and keeps image sync switched on; the hub forwards a game's featured-games
// scan to the core, which lets one scan through a minute.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace library_routes_road_test {

using namespace std::chrono_literals;
using nlohmann::json;

class LibraryRoutesRoad : public e2e::ClientRoadTest {
 protected:
  LibraryRoutesRoad() : ClientRoadTest("e2e_library_routes") {}
  // The body of a 200 answer of the core as JSON (null when it is not JSON).
  base::Result<json> Core(const std::string& method, const std::string& path) {
    auto a = CoreCall(method, path, "", [](const web::HttpResponse& r) { return r.status == 200; });
    if (!a) return base::Fail(a.error());
    return json::parse(a->body, nullptr, false);
  }
};

TEST_F(LibraryRoutesRoad, TheCompanionAppsAndImageSyncAnswerTheClient) {
  auto supported = Core("GET", "/drevonApps/supported");
  ASSERT_TRUE(supported) << supported.error().Text();
  // The demo installation's companion application runs here.
  EXPECT_EQ((*supported)["launchableDrevonAppsSupported"], json({{"demoCompanion", true}})) << supported->dump();

  auto enabled = Core("POST", "/imageSync/enable");
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_EQ(*enabled, json::object());
  auto state = Core("GET", "/imageSync");
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ((*state)["image_sync"]["enabled"], true) << state->dump();
  EXPECT_TRUE((*state)["image_sync"]["gif_data"]["frames"].is_array()) << state->dump();
}

TEST_F(LibraryRoutesRoad, TheForwardedFeaturedGamesScanRunsOnceAMinute) {
  std::string address;
  ASSERT_TRUE(e2e::WaitFor([&] { return !(address = suite_->PublicAddress()).empty(); }));
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(client) << client.error().Text();
  // Until the core reports ready the hub forwards nothing: ask until an answer is the core's
  // refusal, which can only follow a scan the core let through.
  std::vector<std::string> answers;
  const bool refused = e2e::WaitFor(
      [&] {
        auto a = (*client)->Post("http://" + address + "/scan_and_add_featured_games", "",
                                 {{"Content-Type", "application/json"}});
        answers.push_back(a ? std::to_string(a->status) + " " + a->body : a.error().Text());
        return a && a->status == 400;
      },
      90s);
  ASSERT_TRUE(refused) << ::testing::PrintToString(answers);
  ASSERT_GE(answers.size(), 2u);
  // The hub shows the game the core's refusal by its status and route.
  EXPECT_THAT(answers.back(),
              ::testing::HasSubstr("response code 400 from URL https://" + suite_->CoreAddress() +
                                   "/publicApiInternal/scan_and_add_featured_games/v1"));
  // The scan before it was answered (whatever the scan found), not refused.
  EXPECT_THAT(answers[answers.size() - 2], ::testing::Not(::testing::StartsWith("400")));
}

}  // namespace library_routes_road_test
