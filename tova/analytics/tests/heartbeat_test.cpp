// The heartbeat on a fake scheduler and clock.
#include "tova/analytics/heartbeat.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tova/analytics/tests/fakes.h"

namespace analytics_heartbeat_test {

namespace fakes = analytics_fakes;

struct Fixture {
  std::shared_ptr<fakes::Tracker> tracker = std::make_shared<fakes::Tracker>();
  std::shared_ptr<fakes::Scheduler> scheduler = std::make_shared<fakes::Scheduler>();
  std::shared_ptr<fakes::Settings> system = std::make_shared<fakes::Settings>();
  std::shared_ptr<fakes::Settings> app = std::make_shared<fakes::Settings>();
  std::shared_ptr<fakes::Locale> locale = std::make_shared<fakes::Locale>();
  std::shared_ptr<fakes::Users> users = std::make_shared<fakes::Users>();
  std::shared_ptr<fakes::Metadata> metadata = std::make_shared<fakes::Metadata>();
  fakes::RecordingLogger log;
  base::Time now = *base::ParseRFC3339("2026-12-17T23:59:00Z");
  std::shared_ptr<tova::analytics::heartbeat> heartbeat = tova::analytics::NewHeartbeat(
      tracker, &log.logger, scheduler, system, app, locale, users, metadata, [this] { return now; });
  size_t Sent() const { return tracker->Events().size(); }
};

TEST(AnalyticsHeartbeat, StartSchedulesEveryFourHoursAndTheJobBeats) {
  Fixture f;
  ASSERT_TRUE(f.heartbeat->Start());
  ASSERT_EQ(f.scheduler->every.size(), 1u);
  EXPECT_EQ(f.scheduler->every[0].second, "4h");
  EXPECT_TRUE(f.log.Has("scheduling heartbeat every 4h"));
  f.scheduler->every[0].first();
  EXPECT_EQ(f.Sent(), 1u);
}

TEST(AnalyticsHeartbeat, OneHeartbeatPerUTCDay) {
  Fixture f;
  f.heartbeat->Beat();  // 23:59, nothing stored yet
  ASSERT_EQ(f.Sent(), 1u);
  auto stored = f.system->Text("heartBeat");
  ASSERT_TRUE(stored.has_value());
  auto parsed = base::ParseRFC3339(*stored);
  ASSERT_TRUE(parsed.has_value()) << *stored;
  EXPECT_EQ(parsed->Unix(), f.now.Unix());

  f.now = *base::ParseRFC3339("2026-12-17T23:59:40Z");
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 1u);  // same UTC day

  f.now = *base::ParseRFC3339("2026-12-18T00:01:00Z");
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 2u);  // the next UTC day
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 2u);

  // A time stored with an offset counts by its instant: 01:30+02:00 is 23:30 UTC of the day before.
  f.system->SetText("heartBeat", "2026-12-18T01:30:00+02:00");
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 3u);
}

TEST(AnalyticsHeartbeat, AValueThatIsNoTimeOrCannotBeReadStillSends) {
  Fixture f;
  f.system->SetText("heartBeat", "yesterday-ish");
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 1u);
  EXPECT_TRUE(f.log.Has("Could not parse last heartbeat time"));
  EXPECT_TRUE(base::ParseRFC3339(*f.system->Text("heartBeat")).has_value());

  Fixture g;
  g.system->failReads = true;
  g.heartbeat->Beat();
  EXPECT_EQ(g.Sent(), 1u);
  EXPECT_TRUE(g.log.Has("Could not fetch last heartbeat info"));
}

TEST(AnalyticsHeartbeat, AFailedSendKeepsTheLastTimeSoTheNextCheckTriesAgain) {
  Fixture f;
  f.system->SetText("heartBeat", "2026-12-16T10:00:00Z");
  f.tracker->fail = true;
  f.heartbeat->Beat();
  EXPECT_EQ(f.system->Text("heartBeat"), "2026-12-16T10:00:00Z");
  bool logged = false;
  for (const auto& m : f.log.Messages()) logged |= m.starts_with("error sending heartbeat: ");
  EXPECT_TRUE(logged);
  f.tracker->fail = false;
  f.heartbeat->Beat();
  EXPECT_EQ(f.Sent(), 1u);
  EXPECT_NE(f.system->Text("heartBeat"), "2026-12-16T10:00:00Z");
}

TEST(AnalyticsHeartbeat, TheEventCarriesTheSettingsLocaleAndTokenState) {
  struct Case {
    std::string name;
    bool signedIn, refreshToken, userFails, settingsFail;
    bool noRefresh, settingsOn;
  };
  const Case cases[] = {
      {"signed in with refresh token", true, true, false, false, false, true},
      {"signed in without refresh token", true, false, false, false, true, true},
      {"signed out", false, false, false, false, false, true},
      {"user unreadable", true, false, true, false, false, true},
      {"settings unreadable", true, true, false, true, false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (auto key : {"shouldAutoStart", "betaUpdatesEnabled", "personalizationEnabled"}) f.app->SetBool(key, true);
    f.app->failReads = c.settingsFail;
    if (c.signedIn) {
      f.users->SignIn("u", c.refreshToken ? "r" : "");
    } else {
      f.users->SignOut();
    }
    if (c.userFails) f.users->Fail();
    f.heartbeat->Beat();
    auto events = f.tracker->Events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].Event, "App Heartbeat");
    EXPECT_EQ(nlohmann::json(events[0].Properties),
              nlohmann::json({{"app", "tova"},
                              {"platform_role", "mac"},
                              {"autoStartEnabled", c.settingsOn},
                              {"betaEnabled", c.settingsOn},
                              {"personalizationEnabled", c.settingsOn},
                              {"language", "de_DE"},
                              {"loggedInWithNoRefreshToken", c.noRefresh}}))
        << c.name;
  }
}

TEST(AnalyticsHeartbeat, EveryMissingDependencyIsNamedInOrder) {
  const char* texts[] = {
      "scheduler can't be nil when creating the analytics heartbeat service",
      "tracker can't be nil when creating the analytics heartbeat service",
      "system settings service can't be nil when creating the analytics heartbeat service",
      "app settings service can't be nil when creating the analytics heartbeat service",
      "localization service can't be nil when creating the analytics heartbeat service",
      "user service can't be nil when creating the analytics heartbeat service",
      "app metadata service can't be nil when creating the analytics heartbeat service",
  };
  for (int missing = 0; missing < 7; ++missing) {
    Fixture f;
    try {
      // Everything after the missing one is missing too: the first in order is named.
      (void)tova::analytics::NewHeartbeat(
          missing > 1 ? f.tracker : nullptr, nullptr, missing > 0 ? f.scheduler : nullptr,
          missing > 2 ? f.system : nullptr, missing > 3 ? f.app : nullptr, missing > 4 ? f.locale : nullptr,
          missing > 5 ? f.users : nullptr, nullptr);
      ADD_FAILURE() << "no failure for " << texts[missing];
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), texts[missing]);
    }
  }
}

}  // namespace analytics_heartbeat_test
