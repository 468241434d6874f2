// The older lighting sync as the desktop client drives it: the client reaches the core's API
// with the core API key the hub handed it, switches the keyboard class and lighting sync on and
// off (the hub accepting the lighting-sync input switch each time); the stored switch holds
// across a restart of the whole suite.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace glim_sync_road_test {

using namespace std::chrono_literals;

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
  auto devices = Core("POST", "/glimSync/updateGlimSyncDevices", R"({"keyboard":true})");
  ASSERT_TRUE(devices) << devices.error().Text();
  ASSERT_EQ(devices->status, 200);
  ASSERT_EQ(devices->body, "{}");

  auto enabled = Core("POST", "/glimSync/enable", "");
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_EQ(enabled->body, "{}");
  auto info = Info();
  EXPECT_EQ(info["enabled"], true) << info.dump();
  EXPECT_EQ(info["device_types"]["keyboard"], true);

  auto disabled = Core("POST", "/glimSync/disable", "");
  ASSERT_TRUE(disabled) << disabled.error().Text();
  EXPECT_EQ(disabled->body, "{}");
  EXPECT_EQ(Info()["enabled"], false);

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
