#include "tova/error_reports/error_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/ioutils/tests/fake_utils.h"
#include "shared/sentry/testing/ingest.h"

namespace tova::error_reports {
namespace tova_error_reports_error_reports_test {

using sentry::testing::EventOf;

class FakeUser final : public UserProvider {
 public:
  base::Result<ReportUser> Current() override {
    if (fail) return base::Fail("user service down");
    return user;
  }
  ReportUser user;
  bool fail = false;
};

// A reporter initialised as the hub does, sending to a loopback HTTPS ingest.
class ErrorReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::DefaultLogger().AddFilter("test-recorder", base::LogLevel::kFinest, debugLines_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("test-recorder"); }

  // environment: the ENVIRONMENT variable; version: version.json's.
  std::unique_ptr<ErrorReports> Make(const std::string& environment, const std::string& version = "1.0.0-beta",
                                     std::optional<std::string> dsn = std::nullopt) {
    utils_.SetFile("/opt/tova/version.json", "{\"version\":\"" + version + "\"}");
    utils_.SetFile("/opt/tova/apps/drevon/data/guid.json", "{\"guid\":\"guid-123\"}");
    config::BuildInputs in;
    in.executableFolder = "/opt/tova";
    in.env = [environment](std::string_view n) { return n == "ENVIRONMENT" ? environment : std::string(); };
    in.utils = &utils_;
    config_ = std::move(*config::ConfigStruct::Build(in));
    base::FlagSet fs("t", base::FlagErrorHandling::kContinueOnError);
    std::vector<std::string> args{"-sampleAllErrors"};
    auto settings = config_->TypedSettings();
    EXPECT_TRUE(dbconfig::types::ParseFlagsWith(fs, args, settings));

    auto reports = std::make_unique<ErrorReports>();
    InitOptions opts;
    opts.config = config_.get();
    opts.http = ingest_.Http();
    opts.dsn = dsn.value_or(ingest_.Dsn("0f1e2d3c4b5a69788796a5b4c3d2e1f0", 9));
    opts.clock = [this] { return now_; };
    opts.utils = &utils_;
    reports->Init(opts);
    return reports;
  }
  bool LoggedDebug(const std::string& text) {
    base::DefaultLogger().Flush();
    for (const auto& m : debugLines_->Messages()) {
      if (m == text) return true;
    }
    return false;
  }

  sentry::testing::Ingest ingest_;
  ioutils::FakeUtils utils_;
  std::unique_ptr<config::ConfigStruct> config_;
  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<base::RecordingLogWriter> debugLines_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(ErrorReportsTest, NothingIsSentOutsideInstalledEnvironments) {
  for (std::string env : {"development", "test"}) {
    auto reports = Make(env);
    EXPECT_FALSE(reports->ReportingEnabled());
    EXPECT_EQ(reports->CaptureError(base::Error("boom"), {}), "") << env;
  }
  EXPECT_TRUE(Make("production", "1.0.0")->ReportingEnabled());
  EXPECT_TRUE(ingest_->Requests().empty());
}

TEST_F(ErrorReportsTest, FiftyFirstReportIsRateLimitedUntilATokenGrowsBack) {
  auto reports = Make("production");  // a pre-release build: staging, every report sampled
  for (int i = 0; i < 50; ++i) ASSERT_NE(reports->CaptureError(base::Error(base::Sprintf("e%d", i)), {}), "") << i;
  EXPECT_EQ(reports->CaptureError(base::Error("one too many"), {}), "");
  EXPECT_TRUE(LoggedDebug("error reporting is rate limited, skipping: one too many"));
  now_ += std::chrono::seconds(900);
  EXPECT_NE(reports->CaptureError(base::Error("later"), {}), "");
  ASSERT_TRUE(reports->Flush(30 * base::kSecond));
  EXPECT_EQ(ingest_->Requests().size(), 51u);
}

TEST_F(ErrorReportsTest, ChildOutputLinesAreExcludedAndNonErrorValuesSpendATokenAndSendNothing) {
  auto reports = Make("production");
  EXPECT_EQ(reports->CaptureError(base::Error("GLIMSYNCV2  | failed to start"), {}), "");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reports->CapturePanic("text value", std::any(std::string("x")), {}), "");
  // Both kinds of silence differ: the excluded line took no token, the text values took all.
  EXPECT_EQ(reports->CaptureError(base::Error("CORE | four-letter names are reported"), {}), "");
  EXPECT_TRUE(LoggedDebug("error reporting is rate limited, skipping: CORE | four-letter names are reported"));
  ASSERT_TRUE(reports->Flush(10 * base::kSecond));
  EXPECT_TRUE(ingest_->Requests().empty());

  auto fresh = Make("production");
  EXPECT_NE(fresh->CaptureError(base::Error("CORE | four-letter names are reported"), {}), "");
}

TEST_F(ErrorReportsTest, TagsAsTheIngestReceivesThem) {
  auto reports = Make("production", "2.1.0-beta.3");
  auto user = std::make_shared<FakeUser>();
  EXPECT_NE(reports->CaptureError(base::Error("no user provider"), {}), "");
  reports->SetUserProvider(user);
  user->user = {"user-uuid", false};
  EXPECT_NE(reports->CaptureError(base::Error("signed out"), {{"AppName", "Other"}, {"Extra", "1"}}), "");
  user->user = {"user-uuid", true};
  EXPECT_NE(reports->CaptureError(base::Error("signed in"), {}), "");
  EXPECT_NE(reports->CaptureError(base::Error("caller user id"), {{"UserId", "override"}}), "");
  user->fail = true;
  EXPECT_NE(reports->CaptureError(base::Error("user failed"), {}), "");
  EXPECT_TRUE(LoggedDebug("Error fetching user for sentry reports: user service down"));
  ASSERT_TRUE(ingest_->WaitForRequests(5));
  ASSERT_TRUE(reports->Flush(10 * base::kSecond));

  std::map<std::string, nlohmann::json> byMessage;
  for (const auto& r : ingest_->Requests()) {
    auto ev = EventOf(r.body);
    byMessage[ev["message"]["formatted"].get<std::string>()] = ev;
  }
  auto tags = [&](const std::string& m) { return byMessage.at(m)["tags"]; };
  EXPECT_EQ(tags("no user provider"),
            (nlohmann::json{{"GUID", "guid-123"}, {"DrevonVersion", "2.1.0-beta.3"}, {"UserId", "Unavailable"}, {"AppName", "Tova"}}));
  EXPECT_EQ(tags("signed out")["UserId"], "Unavailable");
  EXPECT_EQ(tags("signed out")["AppName"], "Tova");
  EXPECT_EQ(tags("signed out")["Extra"], "1");
  EXPECT_EQ(tags("signed in")["UserId"], "user-uuid");
  EXPECT_EQ(tags("caller user id")["UserId"], "override");
  EXPECT_EQ(tags("user failed")["UserId"], "Unavailable");
  const auto& ev = byMessage.at("signed in");
  EXPECT_EQ(ev["release"], "tova@2.1.0-beta.3");
  EXPECT_EQ(ev["environment"], "staging");
  EXPECT_EQ(ev["server_name"], "N/A");
  EXPECT_EQ(ev["user"]["id"], "guid-123");
  EXPECT_EQ(ev["level"], "error");
  EXPECT_FALSE(ev["threads"]["values"][0]["stacktrace"]["frames"].empty());
}

TEST_F(ErrorReportsTest, MalformedDsnLeavesReportingOff) {
  auto reports = Make("production", "1.0.0-beta", "not a dsn");
  EXPECT_EQ(reports->CaptureError(base::Error("boom"), {}), "");
  EXPECT_TRUE(ingest_->Requests().empty());
}

}  // namespace tova_error_reports_error_reports_test
}  // namespace tova::error_reports
