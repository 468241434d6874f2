#include "tova/whats_new/whats_new.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace whats_new_test {

namespace wn = tova::whats_new;

class WhatsNewSource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    cdn_ = std::move(*s);
    cdn_->SetHandler([this](const web::testing::RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(mu_);
      if (r.path.ends_with("/releases.json")) return web::testing::ScriptedResponse{.status = 200, .body = releases_};
      return web::testing::ScriptedResponse{.status = 200, .body = R"({"notes":")" + r.path + R"("})"};
    });
    web::HttpClientOptions opts;
    opts.pinnedPem = cdn_->CertificatePem();
    opts.timeout = 10 * base::kSecond;
    url_ = std::make_shared<wn::ContentURL>([this] { return test_; }, cdn_->Url("/test/"), cdn_->Url("/prod/"));
    source_ = wn::ContentSource{*web::HttpClient::New(opts), url_};
  }
  void Releases(const std::vector<std::string>& list) {
    std::string body = R"({"releases":[)";
    for (size_t i = 0; i < list.size(); ++i) body += (i ? ",\"" : "\"") + list[i] + "\"";
    SetReleases(body + "]}");
  }
  void SetReleases(std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    releases_ = std::move(body);
  }

  std::unique_ptr<web::testing::TestServer> cdn_;
  std::mutex mu_;  // guards releases_, read by the server's threads
  std::string releases_ = R"({"releases":[]})";
  bool test_ = false;
  std::shared_ptr<wn::ContentURL> url_;
  wn::ContentSource source_;
};

TEST_F(WhatsNewSource, TheNewestReleaseNotNewerThanTheHub) {
  struct Case {
    std::vector<std::string> releases;
    std::string version;
    std::string want;  // "<error>" when the choice fails
  };
  const std::vector<Case> cases = {
      {{"1.0.0", "1.2.0", "2.0.0"}, "1.5.3", "1.2.0"},
      {{"1.0.0", "1.2.0", "2.0.0"}, "2.0.0-beta.1", "2.0.0"},  // the hub's pre-release is dropped
      {{"1.0.0", "1.2.0", "2.0.0"}, "0.9.0", "0.0.0"},
      {{"1.2.0", "1.2.0-rc.1"}, "1.2.0", "1.2.0"},
      {{"1.2.0-rc.1"}, "1.2.0", "1.2.0-rc.1"},
      {{"v1.2.0"}, "1.5.0", "0.0.0"},  // does not parse: 0.0.0
      {{"v1.2.0", "1.1.0"}, "1.5.0", "1.1.0"},
      {{"2.0.0", "1.0.0+build.7"}, "1.5.0", "1.0.0+build.7"},  // canonical form keeps the build
      {{}, "1.0.0", "0.0.0"},
      {{"1.0.0"}, "latest", "<error>"},  // a hub version that is no semantic version
      {{"1.0.0"}, "v1.0.0", "<error>"},  // parsed strictly
  };
  for (const auto& c : cases) {
    Releases(c.releases);
    auto got = source_.GetMostRecentValidReleaseFor(c.version);
    EXPECT_EQ(got ? *got : std::string("<error>"), c.want) << c.version << " of " << releases_;
  }
}

TEST_F(WhatsNewSource, AnUnparsableReleaseLogsItsDebugLine) {
  auto recorder = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("whats_new_test", base::LogLevel::kDebug, recorder);
  Releases({"1.0.0", "next", "../2.0.0"});
  EXPECT_EQ(*source_.GetMostRecentValidReleaseFor("3.0.0"), "1.0.0");
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("whats_new_test");
  const auto lines = recorder->Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Could not parse semver release version from WN releases"), 2);
}

TEST_F(WhatsNewSource, TheNotesOfTheChosenReleaseFromTheHostOfTheSwitch) {
  Releases({"1.0.0", "1.2.0", "2.0.0"});
  auto notes = source_.GetContentForRelease("1.5.3");
  ASSERT_TRUE(notes) << notes.error().Text();
  EXPECT_EQ(notes->at("notes"), "/prod/whatsnew/1.2.0/whats_new.json");
  EXPECT_EQ(cdn_->Requests().front().path, "/prod/whatsnew/releases.json");

  test_ = true;
  notes = source_.GetContentForRelease("0.1.0");
  ASSERT_TRUE(notes) << notes.error().Text();
  EXPECT_EQ(notes->at("notes"), "/test/whatsnew/0.0.0/whats_new.json") << "no release qualifies";

  // A release that is no version never reaches the address, whatever it holds.
  Releases({"1.0.0/../../admin", "1.0.0"});
  notes = source_.GetContentForRelease("1.0.0");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->at("notes"), "/test/whatsnew/1.0.0/whats_new.json");

  const size_t before = cdn_->Requests().size();
  EXPECT_FALSE(source_.GetContentForRelease("bare"));
  EXPECT_EQ(cdn_->Requests().size(), before + 1) << "only the release list is fetched";
}

TEST_F(WhatsNewSource, AListThatIsMissingOrNullIsInvalidData) {
  for (const std::string body : {"{}", R"({"releases":null})"}) {
    SetReleases(body);
    auto got = source_.GetReleases();
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(got.error().Text(), "invalid data returned from S3 bucket");
    EXPECT_FALSE(source_.GetContentForRelease("1.0.0")) << body;
  }
  SetReleases(R"({"releases":[]})");
  auto empty = source_.GetReleases();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Notes that are no object fail to decode.
  SetReleases(R"({"releases":["1.0.0"]})");
  cdn_->Enqueue("/prod/whatsnew/1.0.0/whats_new.json", {.status = 404, .body = "<html>missing</html>"});
  EXPECT_FALSE(source_.GetContentForRelease("1.0.0"));
}

}  // namespace whats_new_test
