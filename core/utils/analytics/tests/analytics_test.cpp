// The analytics post through the real hub client to a loopback stand-in for the hub.
#include "core/utils/analytics/analytics.h"

#include <gtest/gtest.h>

#include "core/utils/analytics/app_events.h"

#include <nlohmann/json.hpp>

#include "lib/web/testing/testing.h"

namespace core::utils::analytics {
namespace analytics_test {

// Drives one event from service::Track over https to the recording server, then a second that the
// server answers with status 500. The server's own certificate goes to the client along with the
// address, and the token given there must come back as the bearer header.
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
  // Track returning success is not enough: exactly one request must have arrived. The check is
  // fatal because front() on an empty list is undefined.
  ASSERT_EQ((*hub)->Requests().size(), 1u);
  // Copied by value, so r stays valid even if Requests() returns a temporary.
  const auto r = (*hub)->Requests().front();
  EXPECT_EQ(r.method + " " + r.path, "POST /analytics/track");
  EXPECT_EQ(r.Header("Authorization"), "Bearer hub-token");
  // Both sides are parsed before comparing, so key order and spacing don't matter but types do: 7
  // must arrive as a number rather than "7", false as a boolean, and the null property must be
  // present as null instead of being dropped.
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json::parse(R"({"event":"Device Connected","user_id":"","properties":{"app":"drevon","device_id":7,)"
                                  R"("device_hidden":false,"device_first_connection":null,"device_name":"kelvara_demo_keyboard"}})"));

  // A hub that refuses is the caller's error.
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  // The transport works here and the hub still answers, so this shows that an error status alone
  // turns the result into a failure.
  EXPECT_FALSE(tracker.Track(Event{"App Heartbeat", "", {}}));
}

// A service may be built on a null client; the mistake shows up when Track is called, as an error
// with a fixed text.
TEST(Analytics, WithoutAHubClientNothingIsSent) {
  service tracker(nullptr);
  auto st = tracker.Track(Event{"Configuration Deployed", "", {}});
  // Fatal, because the next line reads error(), which needs a result that holds one.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "drevon analytics not initialized");
}

TEST(Analytics, ThePackageLevelTrackWaitsForTheHubInstanceThenPostsWithTheApplicationName) {
  // The instance is shared by the whole package, so it is cleared first; otherwise one left by
  // another test in the same process would let this Track through.
  SetHubApi(nullptr);
  auto st = Track("App Stopped", "", {{"reason", "signal"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "drevon analytics not initialized");

  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  ASSERT_TRUE((*hub)->Requests().empty()) << "nothing was sent before the instance was set";
  // From here the free Track has a client. The count of one further down also shows that the event
  // refused earlier was not queued and sent late: it carried "reason", while the one request
  // received carries "session_seconds".
  SetHubApi(std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + (*hub)->Address(), (*hub)->CertificatePem(),
                                                                     "hub-token"));
  // A named map rather than a literal, so the test can look at it after the call: "app" must be
  // "drevon" in the request and still "glim" here.
  Properties props{{"app", "glim"}, {"session_seconds", 3}};
  ASSERT_TRUE(Track("App Stopped", "", props));
  ASSERT_EQ((*hub)->Requests().size(), 1u);
  const auto r = (*hub)->Requests().front();
  EXPECT_EQ(r.method + " " + r.path, "POST /analytics/track");
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json::parse(R"({"event":"App Stopped","user_id":"","properties":{"app":"drevon","session_seconds":3}})"));
  EXPECT_EQ(props["app"], "glim") << "the caller's map is not written";

  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  EXPECT_FALSE(Track("App Stopped", "", {}));
  // Drops the instance before the server goes out of scope, so later tests don't inherit a client
  // that points at a closed address.
  SetHubApi(nullptr);
}

// Differences are rounded to whole seconds: 2500 ms is 2.5 s and becomes 3, 2400 ms becomes 2, and
// -600 ms becomes -1. A zero time at either end also gives -1, whatever the other end holds.
TEST(Analytics, SessionSecondsRoundHalvesAwayFromZero) {
  const base::Time start = base::Time::Date(2026, 3, 1, 12, 0, 0, 0, base::Location::UTC());
  struct Case {
    base::Time start, stop;
    std::int64_t want;
  } cases[] = {
      {start, start.Add(2500 * base::kMillisecond), 3},
      {start, start.Add(2400 * base::kMillisecond), 2},
      {start, start.Add(2 * base::kHour), 7200},
      {start, start, 0},
      {start, start.Add(-400 * base::kMillisecond), 0},  // rounds to zero: not negative
      {start, start.Add(-600 * base::kMillisecond), -1},
      {base::Time(), start, -1},
      {start, base::Time(), -1},
  };
  for (const Case& c : cases) {
    // The stop time is printed on a failure to tell which row broke, since the rows have no names.
    EXPECT_EQ(SessionSeconds(c.start, c.stop), c.want) << base::FormatRFC3339Nano(c.stop);
  }
  // Same 2.5 s span as the first row, now through the event builder, which must carry the rounded
  // 3 as a number beside the reason.
  Event e = AppStopped(start, start.Add(2500 * base::kMillisecond), "signal");
  EXPECT_EQ(e.Event, "App Stopped");
  EXPECT_EQ(nlohmann::json(e.Properties), nlohmann::json::parse(R"({"reason":"signal","session_seconds":3})"));
}

// Hours wrap at twelve and no AM or PM follows: 15:04:05 reads 03:04:05, and half past midnight
// reads 12:30:00 instead of 00:30:00. The last row is at +02:00 and must print its own 09:00:09,
// not the 07:00:09 it would be in UTC. A zero time gives an empty text.
TEST(Analytics, LastBeatIsATwelveHourClockWithoutMarker) {
  struct Case {
    base::Time t;
    const char* want;
  } cases[] = {
      {base::Time(), ""},
      {base::Time::Date(2026, 3, 1, 15, 4, 5, 0, base::Location::UTC()), "03/01/2026 03:04:05"},
      {base::Time::Date(2026, 12, 24, 0, 30, 0, 0, base::Location::UTC()), "12/24/2026 12:30:00"},
      {base::Time::Date(2026, 7, 9, 9, 0, 9, 0, base::Location::Fixed(2 * 3600)), "07/09/2026 09:00:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(LastBeatText(c.t), c.want);
  // With a zero time "last_beat" is still sent, as an empty string. The four strings of the device
  // land in name, firmware, type and firmwareAvailable, in that order.
  Event e = AppHeartbeat(base::Time(), {{"kelvara_demo_keyboard", "1.2", "Keyboard", "n/a"}});
  EXPECT_EQ(nlohmann::json(e.Properties),
            nlohmann::json::parse(R"({"last_beat":"","devices":[{"name":"kelvara_demo_keyboard","firmware":"1.2",)"
                                  R"("type":"Keyboard","firmwareAvailable":"n/a"}]})"));
}

}  // namespace analytics_test
}  // namespace core::utils::analytics
