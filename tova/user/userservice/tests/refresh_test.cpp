#include <gtest/gtest.h>

#include <thread>

#include "lib/base/escape.h"
#include "tova/user/userservice/tests/harness.h"
#include "tova/user/userservice/userservice.h"

namespace tova::user::userservice {
namespace refresh_test {

using testing::Eventually;
using testing::GrantJSON;

base::Time At(int h, int m, int s) { return base::Time::Date(2024, 5, 1, h, m, s, 0); }

class Refresh : public testing::ServiceFixture {
 protected:
  // Logs in and stores the token as given.
  void LogIn(int64_t expiresIn, base::Time expiresAt) {
    AnswerLogin("acct", "e@x.test");
    ASSERT_TRUE(service_->Login("e", "p"));
    auto sealer = *sealing::Sealer::OpenKeyFile(SecretsKeyPath(dir_.string()));
    tokenDBStorage tokens(db_, sealer, logger_);
    User u;
    u.ID = 1;
    Token t{1, "access-1", "refresh-1", expiresIn, expiresAt, {}, {}};
    ASSERT_TRUE(tokens.save(u, t));
  }
  size_t Grants() {
    size_t n = 0;
    for (const auto& r : accountsServer_->Requests())
      if (r.path == "/oauth2/token" && base::url::Get(base::url::ParseQuery(r.body), "grant_type") == "refresh_token") ++n;
    return n;
  }
};

TEST_F(Refresh, ACheckRefreshesOnceTheShareOfTheLifetimeIsUsed) {
  struct Case {
    std::string threshold;
    int64_t expiresIn;
    base::Time expiresAt;
    base::Time now;
    bool refreshes;
  } cases[] = {
      {"25", 3600, At(12, 0, 0), At(11, 44, 59), false},
      {"25", 3600, At(12, 0, 0), At(11, 45, 0), true},
      {"25", 3599, At(12, 0, 0), At(11, 44, 59), false},  // 899.75 s rounds to 900 s
      {"25", 3599, At(12, 0, 0), At(11, 45, 0), true},
      {"0", 3600, At(12, 0, 0), At(11, 59, 59), false},
      {"0", 3600, At(12, 0, 0), At(12, 0, 0), true},
      {"100", 3600, At(12, 0, 0), At(11, 0, 0), true},
      {"100", 3600, At(12, 0, 0), At(10, 0, 0), false},
      {"2.5e1", 3600, At(12, 0, 0), At(11, 45, 0), true},
      {"25", 0, base::Time{}, At(1, 0, 0), true},  // nothing known: due at every check
      {"abc", 3600, At(12, 0, 0), At(13, 0, 0), false},
      {"150", 3600, At(12, 0, 0), At(13, 0, 0), false},
      {"-1", 3600, At(12, 0, 0), At(13, 0, 0), false},
      {"nan", 3600, At(12, 0, 0), At(13, 0, 0), false},
  };
  for (const auto& c : cases) {
    threshold_ = c.threshold;
    service_.reset();
    scheduler_ = std::make_shared<testing::FakeScheduler>();
    Start();
    LogIn(c.expiresIn, c.expiresAt);
    ASSERT_TRUE(service_->TokenRefreshStartup()) << c.threshold;  // starting succeeds whatever the threshold
    ASSERT_EQ(scheduler_->Schedules(), 1u);
    EXPECT_EQ(scheduler_->periods[0], "24h");
    EXPECT_EQ(scheduler_->accuracy, std::chrono::hours(1));
    clock_.Set(c.now);
    accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = GrantJSON("access-2", "refresh-2")});
    size_t before = Grants();
    ASSERT_TRUE(scheduler_->RunJob());
    EXPECT_EQ(Grants() - before, c.refreshes ? 1u : 0u) << c.threshold << " " << c.expiresIn << " " << c.now.Format(base::kTimeOnly);
    // Consume an unused answer, so the next case starts clean.
    if (!c.refreshes) (void)accounts_->RefreshToken("drain");
  }
  EXPECT_TRUE(logger_->Contains("token_refresh_scheduler: strconv.ParseFloat: parsing \"abc\": invalid syntax"));
  EXPECT_TRUE(logger_->Contains("token_refresh_scheduler: Parsed token refresh threshold value 150 is out of range"));
}

TEST_F(Refresh, ARefreshReplacesTheTokenAndTellsTheServices) {
  Start();
  LogIn(3600, At(12, 0, 0));
  auto services = Join("/eventing");
  auto client = Join("/sock");
  accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = GrantJSON("access-2", "refresh-2", 7200)});
  auto u = service_->Current();
  ASSERT_TRUE(service_->RefreshToken(&*u));
  EXPECT_EQ(u->GetAccessToken(), "access-2");
  EXPECT_EQ(service_->Current()->GetRefreshToken(), "refresh-2");
  EXPECT_EQ(service_->Current()->Token->ExpiresIn, 7200);
  EXPECT_EQ(Next(*services),
            R"({"event":"EVENT_USER_TOKEN_REFRESHED","data":{"userId":1,"name":"","username":"","discriminator":"",)"
            R"("isUsernameChanged":false,"avatarSmallURL":"","email":"","loggedIn":false,"createdAt":"0001-01-01T00:00:00Z",)"
            R"("loginSkipped":false,"applicationAccess":[],"uuid":""}})");
  // The client's group does not hear of it: the next frame it sees is a later broadcast.
  relay_->BroadcastToAllGroups("PROBE", nullptr);
  EXPECT_EQ(Next(*client), R"({"event":"PROBE","data":null})");
  auto body = base::url::ParseQuery(accountsServer_->Requests().back().body);
  EXPECT_EQ(base::url::Get(body, "refresh_token"), "refresh-1");
}

TEST_F(Refresh, OnlyARejectedGrantLogsOut) {
  Start();
  auto services = Join("/eventing");
  auto client = Join("/sock");
  for (int status : {503, 429, 408, 500}) {
    LogIn(3600, At(12, 0, 0));
    (void)Next(*services);  // the log-in
    (void)Next(*client);
    accountsServer_->Enqueue("/oauth2/token", {.status = status});
    auto u = service_->Current();
    auto st = service_->RefreshToken(&*u);
    ASSERT_FALSE(st);
    EXPECT_EQ(webservices::client::AsAPIError(st.error())->StatusCode, status);
    EXPECT_TRUE(service_->Current()->IsLoggedIn()) << status;
    EXPECT_EQ(tracker_->Events().back().Properties["error_source"], "dotcom/RefreshToken");
  }
  accountsServer_->Enqueue("/oauth2/token", {.status = 401, .body = R"({"error_code":"invalid_grant"})"});
  auto u = service_->Current();
  auto st = service_->RefreshToken(&*u);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(webservices::client::ErrUnauthorized()));
  EXPECT_FALSE(service_->Current()->IsLoggedIn());
  std::string out = R"({"event":"EVENT_USER_LOGGED_OUT","data":{"user_id":1,"user_uuid":"acct","reason":"refresh_token_error"}})";
  EXPECT_EQ(Next(*services), out);
  EXPECT_EQ(Next(*client), out);

  // No answer at all: no log-out either.
  LogIn(3600, At(12, 0, 0));
  accountsServer_->Stop();
  auto v = service_->Current();
  EXPECT_FALSE(service_->RefreshToken(&*v));
  EXPECT_TRUE(service_->Current()->IsLoggedIn());
}

TEST_F(Refresh, ConcurrentRefreshesMakeOneGrant) {
  Start();
  LogIn(3600, At(12, 0, 0));
  // The answer comes only once both callers have asked.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  accountsServer_->SetHandler([&](const web::testing::RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    return web::testing::ScriptedResponse{.status = 200, .body = GrantJSON("access-2", "refresh-2")};
  });
  auto a = service_->Current();
  auto b = service_->Current();
  std::jthread first([&] { EXPECT_TRUE(service_->RefreshToken(&*a)); });
  std::jthread second([&] { EXPECT_TRUE(service_->RefreshToken(&*b)); });
  ASSERT_TRUE(accountsServer_->WaitForRequests(3));  // log-in (2) and one grant
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(Grants(), 1u);
  EXPECT_EQ(a->GetRefreshToken(), "refresh-2");
  EXPECT_EQ(b->GetRefreshToken(), "refresh-2");
  // A caller holding the old token later gets the new one without a grant.
  User stale = *service_->Current();
  stale.Token->RefreshToken = "refresh-1";
  EXPECT_TRUE(service_->RefreshToken(&stale));
  EXPECT_EQ(stale.GetAccessToken(), "access-2");
  EXPECT_EQ(Grants(), 1u);
}

TEST_F(Refresh, TheCheckFollowsLogInAndLogOut) {
  threshold_ = "100";
  Start();
  ASSERT_TRUE(service_->TokenRefreshStartup());  // logged out: not started
  EXPECT_FALSE(service_->RefreshSchedulerStarted());
  EXPECT_EQ(scheduler_->Schedules(), 0u);

  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(service_->Login("e", "p"));
  ASSERT_TRUE(Eventually([&] { return scheduler_->Schedules() == 1; }));
  EXPECT_TRUE(service_->RefreshSchedulerStarted());

  // The stop callback of the first check is held back; the log-in right after the log-out must
  // still get a check of its own, and the late callback must not stop it.
  scheduler_->holdStops = true;
  auto u = service_->Current();
  ASSERT_TRUE(service_->Logout(&*u, "user_action"));
  ASSERT_TRUE(Eventually([&] { return scheduler_->cancels == 1; }));
  EXPECT_FALSE(service_->RefreshSchedulerStarted());
  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(service_->Login("e", "p"));
  ASSERT_TRUE(Eventually([&] { return scheduler_->Schedules() == 2; }));
  scheduler_->ReleaseStop(0);
  EXPECT_TRUE(service_->RefreshSchedulerStarted());
  EXPECT_EQ(scheduler_->Active(), 1u);

  // A second log-in while the check runs changes nothing; the check refreshes (threshold 100).
  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(service_->Login("e", "p"));
  ASSERT_TRUE(Eventually([&] { return logger_->Contains("token_refresh_scheduler: scheduler was already started"); }));
  EXPECT_EQ(scheduler_->Schedules(), 2u);
  accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = GrantJSON("access-3", "refresh-3")});
  ASSERT_TRUE(scheduler_->RunJob());
  EXPECT_EQ(Grants(), 1u);

  // The scheduler refusing leaves the check stopped.
  service_.reset();
  scheduler_ = std::make_shared<testing::FakeScheduler>();
  scheduler_->fail = true;
  Start();
  EXPECT_FALSE(service_->TokenRefreshStartup());
  EXPECT_FALSE(service_->RefreshSchedulerStarted());
}

// With the hub's own scheduler: the first check runs at once, and a log-out ends the schedule.
TEST_F(Refresh, RealSchedulerChecksAtOnceAndStopsOnLogOut) {
  // Static, as the hub's is: the scheduler's last owner can be a service let go on an event task
  // after this test has returned, and its jobs still run their shutdown callbacks under it.
  static panicprotection::CrashRecovery recovery;
  realScheduler_ = std::make_shared<scheduler::Scheduler>(recovery);
  threshold_ = "100";
  Start();
  ASSERT_TRUE(service_->TokenRefreshStartup());
  AnswerLogin("acct", "e@x.test");
  accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = GrantJSON("access-2", "refresh-2")});
  ASSERT_TRUE(service_->Login("e", "p"));
  ASSERT_TRUE(Eventually([&] { return Grants() == 1; }));
  ASSERT_TRUE(Eventually([&] { return service_->Current()->GetAccessToken() == "access-2"; }));
  EXPECT_TRUE(service_->RefreshSchedulerStarted());
  auto u = service_->Current();
  ASSERT_TRUE(service_->Logout(&*u, "user_action"));
  ASSERT_TRUE(Eventually([&] { return !service_->RefreshSchedulerStarted(); }));
  service_.reset();
  realScheduler_.reset();  // its tasks end with it
  EXPECT_EQ(Grants(), 1u);
}

}  // namespace refresh_test
}  // namespace tova::user::userservice
