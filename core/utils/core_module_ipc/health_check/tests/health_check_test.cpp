#include "core/utils/core_module_ipc/health_check/health_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/base/timer.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc::health_check {
namespace health_check_test {

using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

std::string Health(bool status) {
  return std::string(R"({"healthCheck":{"status":)") + (status ? "true" : "false") + R"(,"db_read":true}})";
}

std::string BaseUrl(const TestServer& s) { return "https://" + s.Address(); }

TEST(HealthMonitor, NineteenFailuresThenAPassCallNothing) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  std::atomic<int> seen = 0;
  (*server)->SetHandler([&](const RecordedRequest& r) {
    EXPECT_EQ(r.path, "/healthCheck");
    EXPECT_FALSE(r.HasHeader("Authorization"));
    int n = ++seen;
    return ScriptedResponse{.status = 200, .body = Health(n >= 20)};
  });
  std::atomic<int> failures = 0;
  {
    monitorService m({.HealthCheckServerURL = BaseUrl(**server),
                      .HealthCheckServerCert = (*server)->CertificatePem(),
                      .PingInterval = std::chrono::hours(1),
                      .RetryInterval = std::chrono::milliseconds(1),
                      .OnFailureCallback = [&] { ++failures; }});
    m.Start();
    ASSERT_TRUE((*server)->WaitForRequests(20));
  }  // stopped and joined: the loop has dealt with the twentieth answer
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen.load(), 20);
}

TEST(HealthMonitor, TwentyFailuresInARowCallTheCallbackOnce) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 500, .body = "{}"}; });
  std::atomic<size_t> requestsAtFailure = 0;
  std::atomic<bool> failed = false;
  monitorService m({.HealthCheckServerURL = BaseUrl(**server),
                    .HealthCheckServerCert = (*server)->CertificatePem(),
                    .PingInterval = std::chrono::hours(1),
                    .RetryInterval = std::chrono::milliseconds(1),
                    .OnFailureCallback = [&] {
                      if (!failed.exchange(true)) requestsAtFailure = (*server)->Requests().size();
                    }});
  m.Start();
  ASSERT_TRUE((*server)->WaitForRequests(21));
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(requestsAtFailure.load(), 20u);
}

// The checks keep one connection of their own, whatever other requests to the hub do meanwhile.
TEST(HealthMonitor, EveryCheckGoesOverOneConnectionOfItsOwn) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = Health(true)}; });
  base::FakeClock clock;
  monitorService m({.HealthCheckServerURL = BaseUrl(**server),
                    .HealthCheckServerCert = (*server)->CertificatePem(),
                    .PingInterval = std::chrono::seconds(15),
                    .OnFailureCallback = {},
                    .Clock = &clock});
  m.Start();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE((*server)->WaitForRequests(2 * i - 1));
    // Another request to the hub between two checks, through the shared clients.
    ASSERT_TRUE(isTovaHealthy(BaseUrl(**server), (*server)->CertificatePem()));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(std::chrono::seconds(15));
  }
  ASSERT_TRUE((*server)->WaitForRequests(11));
  int checkConnection = 0;
  const auto seen = (*server)->Requests();
  for (size_t i = 0; i < seen.size(); i += 2) {
    if (i == 0) checkConnection = seen[i].connection;
    EXPECT_EQ(seen[i].connection, checkConnection) << i;
  }
  for (size_t i = 1; i < seen.size(); i += 2) EXPECT_NE(seen[i].connection, checkConnection) << i;
}

TEST(HealthMonitor, DefaultsFillZeroSettings) {
  auto m = NewMonitorService("https://127.0.0.1:1", "", nullptr);
  EXPECT_EQ(m->Settings().PingInterval, kDefaultPingInterval);
  EXPECT_EQ(m->Settings().RetryInterval, kDefaultRetryInterval);
  EXPECT_EQ(m->Settings().MaxErrorCount, 20);
}

TEST(HealthCheck, AnswersAndTheirVerdicts) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->Enqueue({.status = 200, .body = Health(true)});
  (*server)->Enqueue({.status = 200, .body = Health(false)});
  (*server)->Enqueue({.status = 503, .body = Health(true)});
  (*server)->Enqueue({.status = 200, .body = "not json"});
  const std::string url = BaseUrl(**server), cert = (*server)->CertificatePem();
  EXPECT_TRUE(isTovaHealthy(url, cert));
  EXPECT_FALSE(isTovaHealthy(url, cert));
  EXPECT_FALSE(isTovaHealthy(url, cert));
  EXPECT_FALSE(isTovaHealthy(url, cert));
  // A server with another certificate is not trusted.
  auto other = TestServer::Start();
  ASSERT_TRUE(other);
  (*other)->Enqueue({.status = 200, .body = Health(true)});
  EXPECT_FALSE(isTovaHealthy(BaseUrl(**other), cert));
}

TEST(ReadyWatchdog, PostsReadyOnceTheLightingRouteAnswers) {
  auto core = TestServer::Start();
  auto hub = TestServer::Start();
  ASSERT_TRUE(core && hub);
  std::atomic<int> polls = 0;
  (*core)->SetHandler([&](const RecordedRequest& r) {
    EXPECT_EQ(r.path, "/glim/currentConfig");
    EXPECT_EQ(r.Header("Authorization"), "Bearer core-key");
    return ScriptedResponse{.status = ++polls < 3 ? 503 : 200, .body = "{}"};
  });
  (*hub)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
  auto api = std::make_shared<tova_api::ApiInstance>(BaseUrl(**hub), (*hub)->CertificatePem(), "hub-token");
  {
    ReadyWatchdog w({.CoreAddress = (*core)->Address(),
                     .CoreCertText = (*core)->CertificatePem(),
                     .CoreApiKey = "core-key",
                     .Hub = api,
                     .Tick = std::chrono::milliseconds(5)});
    w.Start();
    ASSERT_TRUE((*hub)->WaitForRequests(1));
  }
  auto posts = (*hub)->Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].path, "/subApps/ready");
  EXPECT_EQ(posts[0].body, R"({"name":"drevon"})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Bearer hub-token");
  EXPECT_EQ(polls.load(), 3);
}

TEST(ReadyWatchdog, GivesUpAtItsLimitWithoutPosting) {
  auto core = TestServer::Start();
  auto hub = TestServer::Start();
  ASSERT_TRUE(core && hub);
  (*core)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 503}; });
  auto api = std::make_shared<tova_api::ApiInstance>(BaseUrl(**hub), (*hub)->CertificatePem(), "hub-token");
  base::FakeClock clock;
  std::atomic<int> gaveUp = 0;
  ReadyWatchdog w({.CoreAddress = (*core)->Address(),
                   .CoreCertText = (*core)->CertificatePem(),
                   .Hub = api,
                   .Tick = std::chrono::seconds(1),
                   .Limit = std::chrono::seconds(5),
                   .Clock = &clock,
                   .OnGiveUp = [&] { ++gaveUp; }});
  w.Start();
  // One tick at a time: the watchdog polls after each, and gives up at the fifth second.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(std::chrono::seconds(1));
  }
  for (int i = 0; i < 500 && !w.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(w.Finished());
  EXPECT_EQ((*core)->Requests().size(), 5u);  // one poll a tick, the last at the limit itself
  EXPECT_TRUE((*hub)->Requests().empty());
  EXPECT_EQ(gaveUp.load(), 1) << "the core is ended as the log line says";
}

}  // namespace health_check_test
}  // namespace core::utils::core_module_ipc::health_check
