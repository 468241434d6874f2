/*
 * Runs the reports end to end against a test ingest and reads back the events that arrived. The
 * fixture writes a guid.json, and Configure sets the environment variables, initializes the
 * settings from them and then calls Init; that order matters, because Init reads the settings. A
 * fake user service counts its lookups, which shows whether a capture stopped before asking for
 * the user.
 */
#include "core/reelmark_error_reports/reelmark_error_reports.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark_user/reelmark_user.h"
#include "lib/web/testing/testing.h"
#include "shared/sentry/testing/ingest.h"

namespace reelmark_error_reports_test {

namespace er = core::reelmark_error_reports;
namespace rc = core::models::reelmark::reelmark_config;
namespace user = core::reelmark_user;

class FakeUsers final : public user::IUserService {
 public:
  base::Result<user::User> GetCurrent() override {
    // Counted before the failure check, so failed lookups are included in asked.
    ++asked;
    if (fail) return base::Fail("hub down");
    return current;
  }
  user::User current;
  bool fail = false;
  int asked = 0;
};

// The clip settings of one environment and version, with a guid.json of the test's.
class ReelmarkErrorReports : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("reelmark-reports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "guid.json") << R"({"guid":"install-1"})";
    users_ = std::make_shared<FakeUsers>();
    user::SetService(users_);
  }
  void TearDown() override {
    // The report state is process-wide: the client is dropped here, while ingest_ still exists,
    // and the next test starts without one.
    er::Reset();
    user::SetService(nullptr);
    for (const char* name : {"DBENV", "TOVA_VERSION", "GUID_PATH", "TOVA_SAMPLE_ALL_ERRORS"}) ::unsetenv(name);
    std::filesystem::remove_all(folder_);
  }
  // Without a GUID the path names a subfolder that is not created, so Init meets a missing file. A
  // test may call this repeatedly; each call runs Init again while ingest_ goes on collecting.
  void Configure(const std::string& dbEnv, const std::string& version, bool withGuid = true) {
    ::setenv("DBENV", dbEnv.c_str(), 1);
    ::setenv("TOVA_VERSION", version.c_str(), 1);
    ::setenv("GUID_PATH", (withGuid ? folder_ : folder_ / "none").c_str(), 1);
    ASSERT_TRUE(rc::Initialize(nullptr, nullptr));
    er::InitOptions options;
    options.dsn = ingest_.Dsn("5d6e7f8091a2b3c4d5e6f708192a3b4c", 7);
    options.http = ingest_.Http();
    options.random = [] { return 0.0; };  // kept by any sample rate
    er::Init(std::move(options));
  }
  // Keyed by the message text, so a test needs distinct messages: of two events with the same text
  // only the later one would remain.
  std::map<std::string, nlohmann::json> EventsByMessage() {
    std::map<std::string, nlohmann::json> out;
    for (const auto& r : ingest_->Requests()) {
      auto ev = sentry::testing::EventOf(r.body);
      out[ev["message"]["formatted"].get<std::string>()] = ev;
    }
    return out;
  }

  std::filesystem::path folder_;
  std::shared_ptr<FakeUsers> users_;
  sentry::testing::Ingest ingest_;
};

TEST_F(ReelmarkErrorReports, EnvironmentsThatReport) {
  struct Case {
    std::string dbEnv;
    std::string version;
    bool reports;
    std::string environment;
  };
  // The version can decide alone: staging with 1.0.0 does not report, while staging with
  // 1.0.0-beta.2 does, as a pre-release build. The same suffix turns production into staging.
  const std::vector<Case> cases = {
      {"production", "1.0.0", true, "production"},
      {"development", "1.0.0", true, "development"},
      {"test", "1.0.0", true, "test"},
      {"staging", "1.0.0", false, "default"},
      {"staging", "1.0.0-beta.2", true, "staging"},
      {"production", "1.0.0-beta.2", true, "staging"},
      {"other", "1.0.0", false, "default"},
  };
  // Runs across all rows, because the ingest keeps earlier requests. Five of the seven rows
  // report, so it ends at 5.
  size_t sent = 0;
  for (const auto& c : cases) {
    Configure(c.dbEnv, c.version);
    EXPECT_EQ(er::ReportingEnabled(), c.reports) << c.dbEnv << " " << c.version;
    std::string message = "boom in " + c.dbEnv + " " + c.version;
    std::string id = er::CaptureError(base::Error(message), {});
    EXPECT_EQ(!id.empty(), c.reports) << message;
    // Rows that do not report have no event to look up, so their environment column is not
    // compared.
    if (!c.reports) continue;
    ASSERT_TRUE(ingest_->WaitForRequests(++sent)) << message;
    auto ev = EventsByMessage().at(message);
    EXPECT_EQ(ev["environment"], c.environment) << message;
    EXPECT_EQ(ev["release"], "tova@" + c.version);
    EXPECT_EQ(ev["server_name"], "N/A");
    EXPECT_EQ(ev["level"], "error");
    EXPECT_EQ(ev["user"]["id"], "install-1");
  }
  // Would differ if one of the two silent rows had sent something after all.
  EXPECT_EQ(ingest_->Requests().size(), sent);
  EXPECT_EQ(er::CaptureError(std::nullopt, {}), "");
}

TEST_F(ReelmarkErrorReports, TagsAndTheirFallbacks) {
  Configure("production", "3.2.1");
  users_->current.LoggedIn = true;
  users_->current.Uuid = "user-9";
  ASSERT_NE(er::CaptureError(base::Error("signed in"), {{"Extra", "1"}}), "");
  // The caller's values replace the UserId and GUID set by the capture, yet the user service is
  // still asked.
  ASSERT_NE(er::CaptureError(base::Error("caller user id"), {{"UserId", "override"}, {"GUID", "mine"}}), "");
  users_->current.LoggedIn = false;
  ASSERT_NE(er::CaptureError(base::Error("signed out"), {}), "");
  users_->fail = true;
  // A failed lookup does not hold the report back. The event carries the message "hub down", not
  // the text of the error "x".
  ASSERT_NE(er::CapturePanic("hub down", base::Error("x"), {}), "");
  ASSERT_TRUE(ingest_->WaitForRequests(4));
  EXPECT_EQ(users_->asked, 4) << "the user is asked for every report";

  auto events = EventsByMessage();
  auto tags = [&](const std::string& m) { return events.at(m)["tags"]; };
  EXPECT_EQ(tags("signed in"),
            (nlohmann::json{{"GUID", "install-1"}, {"DrevonVersion", "3.2.1"}, {"UserId", "user-9"}, {"Extra", "1"}}));
  EXPECT_EQ(tags("caller user id")["UserId"], "override");
  EXPECT_EQ(tags("caller user id")["GUID"], "mine");
  EXPECT_EQ(tags("signed out")["UserId"], "Unavailable");
  EXPECT_EQ(tags("hub down")["UserId"], "Unavailable");
}

TEST_F(ReelmarkErrorReports, MissingIdentifierAndVersionReadUnavailable) {
  // An empty version and a missing guid.json each take their own fallback in Init. The release is
  // formed after the version's fallback, which gives tova@Unavailable.
  Configure("production", "", false);
  ASSERT_NE(er::CaptureError(base::Error("no guid"), {}), "");
  ASSERT_TRUE(ingest_->WaitForRequests(1));
  auto ev = EventsByMessage().at("no guid");
  EXPECT_EQ(ev["tags"]["GUID"], "Unavailable");
  EXPECT_EQ(ev["tags"]["DrevonVersion"], "Unavailable");
  EXPECT_EQ(ev["release"], "tova@Unavailable");
}

TEST_F(ReelmarkErrorReports, NothingIsSentBeforeInitOrWithABrokenAddress) {
  // With the state cleared and no Init yet, the first capture returns at its setUp check, although
  // production is an environment that reports.
  er::Reset();
  ::setenv("DBENV", "production", 1);
  ASSERT_TRUE(rc::Initialize(nullptr, nullptr));
  EXPECT_EQ(er::CaptureError(base::Error("too early"), {}), "");
  er::InitOptions options;
  // Not empty, so Init goes past its no-DSN branch and it is the making of the client that fails.
  options.dsn = "not a dsn";
  er::Init(std::move(options));
  EXPECT_EQ(er::CaptureError(base::Error("no client"), {}), "");
  // Zero lookups show that both captures ended ahead of the user request.
  EXPECT_EQ(users_->asked, 0);
  EXPECT_TRUE(ingest_->Requests().empty());
}

// The build's default has no DSN: Init says so in one DEBUG line, and a report asks nothing,
// neither the ingest nor the hub for the user.
TEST_F(ReelmarkErrorReports, WithoutADsnAReportMakesNoRequest) {
  ::setenv("DBENV", "production", 1);
  ::setenv("TOVA_VERSION", "1.2.3", 1);
  ::setenv("GUID_PATH", folder_.c_str(), 1);
  ASSERT_TRUE(rc::Initialize(nullptr, nullptr));
  auto log = std::make_shared<base::RecordingLogWriter>();
  // Added before Init, since the line looked for is written during Init.
  base::DefaultLogger().AddFilter("no-dsn-test", base::LogLevel::kDebug, log);
  er::InitOptions options;
  // Empty rather than absent, so the DSN of the build settings is not used and the result does not
  // depend on how the test was built.
  options.dsn = "";
  options.http = ingest_.Http();
  options.random = [] { return 0.0; };
  er::Init(std::move(options));
  // Follows the settings' environment alone, so it is true here even though the capture below
  // sends nothing.
  EXPECT_TRUE(er::ReportingEnabled());
  EXPECT_EQ(er::CaptureError(base::Error("nobody hears this"), {}), "");
  // Flushed before the filter goes and the records are read, so that the line from Init has been
  // written by then.
  base::DefaultLogger().Flush(std::chrono::seconds(5));
  base::DefaultLogger().RemoveFilter("no-dsn-test");
  int lines = 0;
  for (const auto& r : log->Records()) {
    // The filter may record other lines too, so only those about the DSN are counted.
    if (r.message.find("no DSN") != std::string::npos) {
      ++lines;
      EXPECT_EQ(r.level, base::LogLevel::kDebug);
    }
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(users_->asked, 0);
  EXPECT_TRUE(ingest_->Requests().empty());
}

}  // namespace reelmark_error_reports_test
