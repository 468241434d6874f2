// The hub's analytics through the running suite: with the base environment sending both
// destinations to a loopback stand-in of the analytics service, the hub's "App Started" reaches
// the anonymous destination and the identified destination sends nothing (only the anonymous one
// names the installation's external ids in its context, and the two use different write keys);
// an orderly stop sends "App Stopped" before the hub ends.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/web/testing/testing.h"

namespace analytics_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AnalyticsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_analytics_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    auto fake = web::testing::TestServer::Start();
    ASSERT_TRUE(fake) << fake.error().Text();
    fake_ = std::move(*fake);
    fake_->SetHandler([](const web::testing::RecordedRequest&) -> web::testing::ScriptedResponse {
      return {.status = 200, .body = "{}"};
    });
    ASSERT_TRUE(suite_->UseAnalytics(fake_->Url("/"), fake_->CertificatePem()));
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
    if (fake_) fake_->Stop();
  }
  // Every message received, and the write-key headers they came with.
  std::vector<nlohmann::json> Sent(std::set<std::string>* authorizations = nullptr) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : fake_->Requests()) {
      if (r.path != "/v1/batch") continue;
      if (authorizations) authorizations->insert(r.Header("Authorization"));
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["batch"].is_array()) continue;
      for (const auto& m : body["batch"]) out.push_back(m);
    }
    return out;
  }
  const nlohmann::json* Find(const std::vector<nlohmann::json>& messages, const std::string& event) const {
    for (const auto& m : messages) {
      if (m.value("event", "") == event) return &m;
    }
    return nullptr;
  }

  std::unique_ptr<e2e::Suite> suite_;
  std::unique_ptr<web::testing::TestServer> fake_;
};

TEST_F(AnalyticsRoad, AppStartedReachesTheAnonymousDestinationOnlyAndAnOrderlyStopSendsAppStopped) {
  ASSERT_TRUE(e2e::WaitFor([&] { return Find(Sent(), "App Started") != nullptr; }, 60s))
      << "no \"App Started\" reached the analytics stand-in";
  const auto anonymous = Sent();
  const nlohmann::json started = *Find(anonymous, "App Started");
  EXPECT_EQ(started["type"], "track");
  EXPECT_EQ(started["properties"]["app"], "tova");
  EXPECT_EQ(started["properties"]["hdr_enabled"], false);
  EXPECT_EQ(started["properties"]["is_authenticated"], false);
  EXPECT_TRUE(started["properties"]["session_id"].get<std::string>().starts_with("sess_"));
  EXPECT_FALSE(started.value("anonymousId", "").empty());
  EXPECT_FALSE(started.contains("userId"));
  EXPECT_EQ(started["context"]["app"]["name"], "tova");
  EXPECT_TRUE(started["context"]["externalIds"].is_array());

  ASSERT_EQ(::kill(suite_->hub().Pid(), SIGINT), 0);
  (void)suite_->hub().Wait();
  std::set<std::string> authorizations;
  const auto afterStop = Sent(&authorizations);
  const nlohmann::json* stopped = Find(afterStop, "App Stopped");
  ASSERT_NE(stopped, nullptr) << "the orderly stop sent no \"App Stopped\"";
  EXPECT_EQ((*stopped)["properties"]["reason"], "signal");
  EXPECT_GE((*stopped)["properties"]["session_seconds"].get<int64_t>(), 0);
  // Everything came from the anonymous destination, under one write key.
  for (const auto& m : afterStop) {
    EXPECT_TRUE(m["context"].contains("externalIds")) << m.dump();
    EXPECT_TRUE(m["properties"].contains("is_authenticated")) << m.dump();
  }
  EXPECT_EQ(authorizations.size(), 1u);
}

}  // namespace analytics_road_test
