// The analytics post through the real hub client to a loopback stand-in for the hub.
#include "core/utils/analytics/analytics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/web/testing/testing.h"

namespace core::utils::analytics {
namespace analytics_test {

TEST(Analytics, AnEventReachesTheHubWithTypedPropertiesAndTheApplicationName) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  auto api = std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + (*hub)->Address(),
                                                                       (*hub)->CertificatePem(), "hub-token");
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  service tracker(api);
  // "app" given by the caller is replaced.
  ASSERT_TRUE(tracker.Track(Event{"Device Connected", "",
                                  {{"device_id", 7}, {"device_hidden", false}, {"device_first_connection", nullptr},
                                   {"device_name", "kelvara_demo_keyboard"}, {"app", "other"}}}));
  ASSERT_EQ((*hub)->Requests().size(), 1u);
  const auto r = (*hub)->Requests().front();
  EXPECT_EQ(r.method + " " + r.path, "POST /analytics/track");
  EXPECT_EQ(r.Header("Authorization"), "Bearer hub-token");
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json::parse(R"({"event":"Device Connected","user_id":"","properties":{"app":"drevon","device_id":7,)"
                                  R"("device_hidden":false,"device_first_connection":null,"device_name":"kelvara_demo_keyboard"}})"));

  // A hub that refuses is the caller's error.
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  EXPECT_FALSE(tracker.Track(Event{"App Heartbeat", "", {}}));
}

TEST(Analytics, WithoutAHubClientNothingIsSent) {
  service tracker(nullptr);
  auto st = tracker.Track(Event{"Configuration Deployed", "", {}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "drevon analytics not initialized");
}

}  // namespace analytics_test
}  // namespace core::utils::analytics
