// The one-time identity check.
#include "tova/identity_check/identity_check.h"

#include <gtest/gtest.h>

#include "tova/analytics/tests/fakes.h"

namespace identity_check_test {

namespace fakes = analytics_fakes;

struct Fixture {
  fakes::Metadata metadata;
  fakes::Settings settings;
  fakes::Users users;
  fakes::Ids ids;
  fakes::Tracker tracker;
  Fixture() { settings.SetBool("personalizationEnabled", true); }
  base::Status Run() { return tova::identity_check::CheckAndSendIdentity(&metadata, &settings, &users, &ids, &tracker); }
};

TEST(IdentityCheck, ASignedInPersonalizedUserIsIdentifiedOnTheStartThatRecordedIt) {
  Fixture f;
  ASSERT_TRUE(f.Run());
  auto events = f.tracker.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Event, "Identify");
  EXPECT_TRUE(events[0].UserID.empty());
  EXPECT_EQ(nlohmann::json(events[0].Properties),
            nlohmann::json({{"app", "tova"}, {"user_id", "user-uuid"}, {"anonymous_id", "anon-1"}}));
}

TEST(IdentityCheck, NothingIsSentWhenNotDueSignedOutOrNotPersonalized) {
  Fixture notDue;
  notDue.metadata.shouldSendIdentify = false;
  notDue.users.Fail();  // not even read
  EXPECT_TRUE(notDue.Run());
  Fixture signedOut;
  signedOut.users.SignOut();
  EXPECT_TRUE(signedOut.Run());
  Fixture off;
  off.settings.SetBool("personalizationEnabled", false);
  EXPECT_TRUE(off.Run());
  Fixture trackerFails;
  trackerFails.tracker.fail = true;
  EXPECT_TRUE(trackerFails.Run());  // the tracking result is not checked
  for (auto* f : {&notDue, &signedOut, &off, &trackerFails}) EXPECT_TRUE(f->tracker.Events().empty());
}

TEST(IdentityCheck, ReadFailuresAndMissingDependenciesAreErrors) {
  Fixture userFails;
  userFails.users.Fail();
  auto r = userFails.Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no current user");
  Fixture settingFails;
  settingFails.settings.failReads = true;
  EXPECT_FALSE(settingFails.Run());

  Fixture f;
  using tova::identity_check::CheckAndSendIdentity;
  auto text = [](const base::Status& s) { return s ? std::string() : s.error().Text(); };
  EXPECT_EQ(text(CheckAndSendIdentity(nullptr, nullptr, nullptr, nullptr, nullptr)), "metadata service cannot be nil");
  EXPECT_EQ(text(CheckAndSendIdentity(&f.metadata, nullptr, nullptr, nullptr, nullptr)), "settingsService cannot be nil");
  EXPECT_EQ(text(CheckAndSendIdentity(&f.metadata, &f.settings, nullptr, nullptr, nullptr)), "userService cannot be nil");
  EXPECT_EQ(text(CheckAndSendIdentity(&f.metadata, &f.settings, &f.users, nullptr, nullptr)), "appIdService cannot be nil");
  EXPECT_EQ(text(CheckAndSendIdentity(&f.metadata, &f.settings, &f.users, &f.ids, nullptr)), "tracker cannot be nil");
  EXPECT_TRUE(f.tracker.Events().empty());
}

}  // namespace identity_check_test
