/*
 * Checks the reporter from its settings to the tags that arrive at a loopback ingest. The fixture
 * builds reporters whose clock stands still and whose captures wait for delivery, so token counts
 * are exact and requests can be counted right after a capture. The GUID reader is tested apart, on
 * fake files.
 */
#include "shared/sentry/reporter.h"

#include <gtest/gtest.h>

#include "shared/ioutils/tests/fake_utils.h"
#include "shared/sentry/testing/ingest.h"

namespace sentry {
namespace reporter_test {

nlohmann::json TagsOf(const std::string& envelope) { return testing::EventOf(envelope)["tags"]; }

class ReporterTest : public ::testing::Test {
 protected:
  std::unique_ptr<Reporter> Make(std::string environment, std::function<bool(const std::string&)> excluded = {}) {
    ReporterSettings s;
    s.environment = std::move(environment);
    s.guid = "g-1";
    s.version = "3.0.0";
    s.versionTag = "SomeVersion";
    s.appName = "App";
    s.dsn = ingest_.Dsn("k", 3);
    s.http = ingest_.Http();
    // A constant time means that no token is ever refilled, so a test has just the 50 left at the
    // start.
    s.clock = [] { return std::chrono::steady_clock::time_point{}; };
    s.excluded = std::move(excluded);
    s.waitForDelivery = 10 * base::kSecond;
    auto r = Reporter::New(std::move(s));
    EXPECT_TRUE(r) << r.error().Text();
    return std::move(*r);
  }
  // GoogleTest makes a new fixture for each test, so the list of requests starts empty. The ingest
  // outlives the reporters, which are locals of the test bodies.
  testing::Ingest ingest_;
};

TEST_F(ReporterTest, OnlyInstalledEnvironmentsReport) {
  for (const char* env : {"default", "development", "test", ""}) {
    EXPECT_FALSE(ReportsFrom(env)) << env;
    // The value is a real base::Error and no message is excluded, so the environment alone
    // explains the empty id.
    EXPECT_EQ(Make(env)->Capture("x", std::any(base::Error("x")), {}, {}), "") << env;
  }
  EXPECT_TRUE(ReportsFrom("staging"));
  EXPECT_TRUE(ReportsFrom("production"));
  EXPECT_TRUE(ingest_->Requests().empty());
  // A bad DSN fails in New although the environment here is "default", which would never report.
  ReporterSettings bad;
  bad.dsn = "not a dsn";
  EXPECT_FALSE(Reporter::New(bad));
}

// Counts tokens through the outcome: 60 excluded messages would have emptied the bucket of 50 had
// they cost anything. The 49 strings then spend all but one, the next error takes the last, and
// the one after it is refused.
TEST_F(ReporterTest, ExcludedMessagesTakeNoTokenOtherValuesDo) {
  auto r = Make("production", [](const std::string& m) { return m.starts_with("skip"); });
  for (int i = 0; i < 60; ++i) EXPECT_EQ(r->Capture("skip me", std::any(base::Error("skip me")), {}, {}), "");
  for (int i = 0; i < 49; ++i) EXPECT_EQ(r->Capture("text", std::any(std::string("text")), {}, {}), "");
  EXPECT_NE(r->Capture("the fiftieth", std::any(base::Error("the fiftieth")), {}, {}), "");
  EXPECT_EQ(r->Capture("no token left", std::any(base::Error("no token left")), {}, {}), "");
  EXPECT_EQ(ingest_->Requests().size(), 1u) << "each report waited for its delivery";
}

TEST_F(ReporterTest, TagsInTheirOrderAndTheSignedInUser) {
  auto r = Make("staging");
  using User = base::Result<std::optional<std::string>>;
  struct Case {
    std::string message;
    SignedInUser user;
    Tags tags;
    std::string wantUser;
    std::string wantApp;
  };
  // The last two cases fix the tag order: a caller's AppName loses to the program's, while a
  // caller's UserId replaces the signed-in user's.
  const std::vector<Case> cases = {
      {"no source", {}, {}, "Unavailable", "App"},
      {"signed out", [] { return User(std::nullopt); }, {}, "Unavailable", "App"},
      {"failing", [] { return User(base::Fail("down")); }, {}, "Unavailable", "App"},
      {"signed in", [] { return User(std::string("u-9")); }, {{"AppName", "Other"}}, "u-9", "App"},
      {"caller's user", [] { return User(std::string("u-9")); }, {{"UserId", "mine"}}, "mine", "App"},
  };
  for (const auto& c : cases) EXPECT_NE(r->Capture(c.message, std::any(base::Error(c.message)), c.tags, c.user), "");
  ASSERT_TRUE(ingest_->WaitForRequests(cases.size()));
  auto requests = ingest_->Requests();
  // Requests can be matched to cases by index, because one task sends the envelopes in the order
  // they were queued.
  for (size_t i = 0; i < cases.size(); ++i) {
    auto tags = TagsOf(requests[i].body);
    EXPECT_EQ(tags["GUID"], "g-1") << cases[i].message;
    EXPECT_EQ(tags["SomeVersion"], "3.0.0");
    EXPECT_EQ(tags["UserId"], cases[i].wantUser) << cases[i].message;
    EXPECT_EQ(tags["AppName"], cases[i].wantApp) << cases[i].message;
  }
}

TEST(InstallationGuid, TheGuidMemberOrNothing) {
  ioutils::FakeUtils utils;
  utils.SetFile("/a/guid.json", R"({"guid":"abc","other":"x"})");
  utils.SetFile("/b/guid.json", "not json");
  // Valid JSON without the member must give the same empty result as broken JSON or a missing
  // file.
  utils.SetFile("/c/guid.json", R"({"other":"x"})");
  EXPECT_EQ(InstallationGuid(utils, "/a/guid.json"), "abc");
  EXPECT_EQ(InstallationGuid(utils, "/b/guid.json"), "");
  EXPECT_EQ(InstallationGuid(utils, "/c/guid.json"), "");
  EXPECT_EQ(InstallationGuid(utils, "/missing/guid.json"), "");
}

}  // namespace reporter_test
}  // namespace sentry
