// The tracking-protocol client against a loopback HTTPS fake of the analytics service.
#include "shared/segment/segment.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/base/encoding.h"
#include "lib/web/testing/testing.h"

namespace segment_test {

// Fixed, so that a test can rebuild the Authorization header from it and search the log lines for
// it.
constexpr const char* kWriteKey = "Qk3Lm7Zx1Vb5Nc9Rt2Yh6Uj0Ik4Ol8Pa";

// What the client logged. Its task writes from another thread while the test may read, so access
// goes through mu; All returns a copy.
struct Lines {
  std::mutex mu;
  std::vector<std::string> normal, errors;
  std::vector<std::string> All() {
    std::lock_guard lock(mu);
    auto all = normal;
    all.insert(all.end(), errors.begin(), errors.end());
    return all;
  }
};

// The log functions keep a reference to lines, so lines must outlive the client. The tests declare
// it first, which makes it the later one to be destroyed.
segment::Config ConfigFor(const web::testing::TestServer& server, Lines& lines) {
  segment::Config c;
  // Built with a "/" path; the tests expect "/v1/batch" without a doubled slash, because the
  // client strips trailing ones.
  c.endpoint = server.Url("/");
  c.writeKey = kWriteKey;
  c.pinnedPem = server.CertificatePem();
  c.context.appName = "tova";
  c.context.appVersion = "1.2.3";
  c.context.osName = "Linux";
  c.context.osVersion = "6.1";
  c.context.timezone = "UTC";
  // With the default of three attempts the pauses are 1 ms and 2 ms.
  c.retryDelay = base::kMillisecond;
  c.logf = [&lines](const std::string& s) {
    std::lock_guard lock(lines.mu);
    lines.normal.push_back(s);
  };
  c.errorf = [&lines](const std::string& s) {
    std::lock_guard lock(lines.mu);
    lines.errors.push_back(s);
  };
  return c;
}

// One parsed body per recorded request, in the order the server lists them; a body that is not
// JSON throws and fails the test.
std::vector<nlohmann::json> Batches(const web::testing::TestServer& server) {
  std::vector<nlohmann::json> out;
  for (const auto& r : server.Requests()) out.push_back(nlohmann::json::parse(r.body));
  return out;
}

TEST(SegmentClient, EveryMessageKindReachesTheBatchPathWithItsFields) {
  auto server = web::testing::TestServer::Start();
  ASSERT_TRUE(server.has_value());
  Lines lines;
  auto config = ConfigFor(**server, lines);
  config.batchSize = 1;
  auto client = segment::Client::New(config);
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  ASSERT_TRUE((*client)->Enqueue(segment::Identify("user-1", "", {{"drevon_guid", "g"}})));
  ASSERT_TRUE((*client)->Enqueue(segment::Alias("user-1", "g")));
  ASSERT_TRUE((*client)->Enqueue(segment::Track("anon-1", "", "App Started", {{"app", "tova"}, {"n", 2}},
                                                {{"externalIds", nlohmann::json::array()}})));
  // Close returns after the task has ended, so the requests can be counted without waiting for
  // them.
  ASSERT_TRUE((*client)->Close());

  auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 3u);  // batch size 1: one POST per message, in order
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/batch");
    EXPECT_EQ(r.Header("Authorization"), "Basic " + base::Base64::Std().Encode(std::string(kWriteKey) + ":"));
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  auto batches = Batches(**server);
  const auto& identify = batches[0]["batch"][0];
  EXPECT_EQ(identify["type"], "identify");
  EXPECT_EQ(identify["userId"], "user-1");
  // An empty id is left out as a key, not sent as an empty text.
  EXPECT_FALSE(identify.contains("anonymousId"));
  EXPECT_EQ(identify["traits"], nlohmann::json({{"drevon_guid", "g"}}));
  const auto& alias = batches[1]["batch"][0];
  EXPECT_EQ(alias["type"], "alias");
  EXPECT_EQ(alias["previousId"], "g");
  const auto& track = batches[2]["batch"][0];
  EXPECT_EQ(track["type"], "track");
  EXPECT_EQ(track["event"], "App Started");
  EXPECT_EQ(track["anonymousId"], "anon-1");
  EXPECT_FALSE(track.contains("userId"));
  EXPECT_EQ(track["properties"]["n"], 2);
  EXPECT_EQ(track["context"]["app"], nlohmann::json({{"name", "tova"}, {"version", "1.2.3"}}));
  EXPECT_EQ(track["context"]["os"], nlohmann::json({{"name", "Linux"}, {"version", "6.1"}}));
  EXPECT_EQ(track["context"]["timezone"], "UTC");
  EXPECT_FALSE(track["context"].contains("locale"));  // empty: left out
  EXPECT_EQ(track["context"]["externalIds"], nlohmann::json::array());
  EXPECT_FALSE(identify["context"].contains("externalIds"));  // a message's extra context is its own
  // Each message has its own id and a time stamp.
  EXPECT_EQ(track["messageId"].get<std::string>().size(), 36u);
  EXPECT_NE(track["messageId"], identify["messageId"]);
  EXPECT_TRUE(base::ParseRFC3339(track["timestamp"].get<std::string>()).has_value());
}

TEST(SegmentClient, CloseSendsWhatIsPendingAndRefusesLaterMessages) {
  auto server = web::testing::TestServer::Start();
  ASSERT_TRUE(server.has_value());
  Lines lines;
  auto config = ConfigFor(**server, lines);
  // Three messages stay below the batch size of 10, and the interval is an hour, so Run is held in
  // its timed wait until Close wakes it.
  config.batchSize = 10;
  config.flushInterval = 3600 * base::kSecond;  // only Close can send them
  auto client = segment::Client::New(config);
  ASSERT_TRUE(client.has_value());
  // The {} for the properties becomes JSON null, which MessageJson turns into an empty object.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*client)->Enqueue(segment::Track("a", "", "E" + std::to_string(i), {})));
  EXPECT_TRUE((*server)->Requests().empty());
  ASSERT_TRUE((*client)->Close());
  auto batches = Batches(**server);
  // The three go out together: at close Run takes up to batchSize messages without waiting for
  // more.
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0]["batch"].size(), 3u);
  EXPECT_EQ(batches[0]["batch"][2]["event"], "E2");

  auto refused = (*client)->Enqueue(segment::Track("a", "", "late", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "segment: the client is closed");
  EXPECT_TRUE((*client)->Close());  // a second close does nothing
  EXPECT_EQ((*server)->Requests().size(), 1u);
}

TEST(SegmentClient, ServerErrorsAreRetriedAndFailuresLoggedWithoutTheWriteKey) {
  auto server = web::testing::TestServer::Start();
  ASSERT_TRUE(server.has_value());
  (*server)->Enqueue("/v1/batch", {.status = 503});
  (*server)->Enqueue("/v1/batch", {.status = 200, .body = "{}"});
  (*server)->Enqueue("/v1/batch", {.status = 400});  // not retried
  Lines lines;
  auto config = ConfigFor(**server, lines);
  config.batchSize = 1;
  auto client = segment::Client::New(config);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->Enqueue(segment::Track("a", "", "first", {})));
  ASSERT_TRUE((*client)->Enqueue(segment::Track("a", "", "second", {})));
  ASSERT_TRUE((*client)->Close());
  // The answers are used up in order: "first" gets 503 and, on its second attempt, 200; "second"
  // gets 400 and is given up at once. That makes three requests, with "first" in two of them.
  auto batches = Batches(**server);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0]["batch"][0]["event"], "first");
  EXPECT_EQ(batches[1]["batch"][0]["event"], "first");
  EXPECT_EQ(batches[2]["batch"][0]["event"], "second");
  {
    std::lock_guard lock(lines.mu);
    // Only the 400 counts as an error; the 503 was followed by a success, which goes to the normal
    // log.
    ASSERT_EQ(lines.errors.size(), 1u);
    EXPECT_NE(lines.errors[0].find("status 400"), std::string::npos);
  }
  // The encoded form gives the key away as easily as the plain one, so both are searched for.
  const std::string encoded = base::Base64::Std().Encode(std::string(kWriteKey) + ":");
  for (const auto& line : lines.All()) {
    EXPECT_EQ(line.find(kWriteKey), std::string::npos) << line;
    EXPECT_EQ(line.find(encoded), std::string::npos) << line;
  }
}

TEST(SegmentClient, AServerOutsideTheTrustIsRefusedAndAnIncompleteConfigFails) {
  auto server = web::testing::TestServer::Start();
  auto other = web::testing::TestServer::Start();
  ASSERT_TRUE(server.has_value() && other.has_value());
  Lines lines;
  auto config = ConfigFor(**server, lines);
  config.batchSize = 1;
  config.maxAttempts = 1;
  // The client trusts only this certificate, and the server it calls presents another, so the
  // connection fails before a request is sent.
  config.pinnedPem = (*other)->CertificatePem();
  auto client = segment::Client::New(config);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->Enqueue(segment::Track("a", "", "E", {})));
  ASSERT_TRUE((*client)->Close());
  EXPECT_TRUE((*server)->Requests().empty());
  {
    std::lock_guard lock(lines.mu);
    // With maxAttempts at 1 the transport failure is logged straight away instead of being
    // retried.
    EXPECT_EQ(lines.errors.size(), 1u);
  }

  auto noEndpoint = ConfigFor(**server, lines);
  noEndpoint.endpoint.clear();
  // New checks the endpoint and the key before it makes the HTTP client or starts a task.
  EXPECT_FALSE(segment::Client::New(noEndpoint));
  auto noKey = ConfigFor(**server, lines);
  noKey.writeKey.clear();
  EXPECT_FALSE(segment::Client::New(noKey));
}

}  // namespace segment_test
