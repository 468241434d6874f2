/*
 * Runs the report service against a test ingest and a fake configuration, and checks which
 * captures become requests and what those carry. Each test sets the configuration before it calls
 * Make, because the environment of the service follows from it. Most checks then go through the
 * ingest, by waiting for requests and reading them back. The last test needs no service and checks
 * only the console level filter.
 */
#include "glimSync/error_reports/error_reports.h"

#include <gtest/gtest.h>

#include "glimSync/config/fake.h"
#include "glimSync/logger/logger.h"
#include "shared/sentry/testing/ingest.h"

namespace glimSync::error_reports {
namespace glimSync_error_reports_error_reports_test {

struct Users final : currentUserService {
  base::Result<User> GetCurrent() override {
    User u;
    u.LoggedIn = true;
    u.Uuid = "user-1";
    return u;
  }
};

struct ErrorReportsTest : ::testing::Test {
  sentry::testing::Ingest ingest;
  config::FakeConfig cfg;
  void SetUp() override { cfg.tovaShared = ::testing::TempDir(); }
  std::shared_ptr<errorReports> Make() {
    Options o;
    o.dsn = ingest.Dsn("pubkey", 7);
    o.http = ingest.Http();
    o.random = [] { return 0.0; };  // every event passes the 0.001 sampling
    o.flushTimeout = 10 * base::kSecond;
    auto r = errorReports::NewService(cfg, std::make_shared<Users>(), o);
    EXPECT_TRUE(r);
    return *r;
  }
};

TEST_F(ErrorReportsTest, ProductionSendsTaggedReports) {
  cfg.dbEnv = "production";
  auto r = Make();
  EXPECT_EQ(r->Environment(), "production");
  // A capture that is sent returns its 32-character event id; one that is held back returns an
  // empty string, as the other checks expect.
  EXPECT_EQ(r->CaptureError(base::Error("it broke"), {{"extra", "x"}}).size(), 32u);
  // A failed wait has to end the test here, since the next line indexes the first request.
  ASSERT_TRUE(ingest->WaitForRequests(1));
  const std::string body = ingest->Requests()[0].body;
  for (const char* want : {"it broke", "\"AppName\":\"Glim\"", "\"UserId\":\"user-1\"", "\"TovaVersion\":\"1.0.0\"", "\"extra\":\"x\""})
    EXPECT_NE(body.find(want), std::string::npos) << want;
  // A value that is no error is not reported.
  EXPECT_EQ(r->CapturePanic("panic", std::any(std::string("text")), {}), "");
}

TEST_F(ErrorReportsTest, DevelopmentNeverSendsAndPreReleaseIsStaging) {
  cfg.dbEnv = "development";
  auto dev = Make();
  EXPECT_EQ(dev->Environment(), "development");
  EXPECT_EQ(dev->CaptureError(base::Error("x"), {}), "");
  // The database environment is still "development" here, so this also shows that a pre-release
  // version takes precedence over it.
  cfg.appVersion = "1.0.0-beta";
  EXPECT_EQ(Make()->Environment(), "staging");
  EXPECT_TRUE(ingest->Requests().empty());
}

TEST_F(ErrorReportsTest, FiftyOneErrorLinesGiveFiftyReports) {
  cfg.dbEnv = "production";
  auto r = Make();
  base::Logger log;
  log.LimitLines(0, std::chrono::minutes(1));  // every line reaches the writer, whose own bound is tested
  logger::Init(false, std::make_shared<sentryLogger>(r), log);
  // One line more than the 50 reports that may get through.
  for (int i = 0; i < 51; ++i) log.Error("failure %d", i);
  log.Flush();
  log.Close();
  ASSERT_TRUE(ingest->WaitForRequests(50));
  EXPECT_EQ(ingest->Requests().size(), 50u);
}

TEST(Logger, ConsoleLevelsPutTraceBelowDebug) {
  auto on = logger::ConsoleLevels(true);
  EXPECT_TRUE(on.Passes(base::LogLevel::kDebug));
  EXPECT_FALSE(on.Passes(base::LogLevel::kTrace));
  EXPECT_TRUE(on.Passes(base::LogLevel::kWarning));
  auto off = logger::ConsoleLevels(false);
  EXPECT_FALSE(off.Passes(base::LogLevel::kWarning));
  EXPECT_TRUE(off.Passes(base::LogLevel::kError));
  EXPECT_TRUE(off.Passes(base::LogLevel::kCritical));
}

}  // namespace glimSync_error_reports_error_reports_test
}  // namespace glimSync::error_reports
