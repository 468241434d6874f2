// Hosted mode against a substitute host on loopback HTTPS: the client's addresses, the
// registration and readiness records, and the health monitor's counting.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/web/testing/testing.h"
#include "shared/module_ipc/module_ipc.h"
#include "tova/core_module_ipc/core_module_ipc.h"
#include "tova/halden_ipc/halden_ipc.h"
#include "tova/new_tova_api/new_tova_api.h"

namespace tova_halden_ipc_hosted_test {

using namespace std::chrono_literals;
using tova::new_tova_api::apiInstance;

TEST(HostApi, JoinsPathsAndRefusesABadBase) {
  struct Case {
    std::string base, path, url;
  };
  for (const Case& c : std::vector<Case>{{"https://127.0.0.1:9000", "subApps/register", "https://127.0.0.1:9000/subApps/register"},
                                         {"https://127.0.0.1:9000/api/", "/health", "https://127.0.0.1:9000/api/health"},
                                         {"https://h:1/a", "../b//c/./d", "https://h:1/b/c/d"},
                                         {"", "health", "/health"}}) {
    auto api = apiInstance::New(c.base, "", "");
    ASSERT_TRUE(api) << c.base;
    EXPECT_EQ((*api)->URL(c.path), c.url);
  }
  auto bad = apiInstance::New("https://host\n:1", "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("bad base path (https://host\n:1): ", 0), 0u) << bad.error().Text();
}

struct HostedMode : ::testing::Test {
  void SetUp() override {
    module_ipc::InitClientCache();
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    host = std::move(*s);
    host->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
    auto a = apiInstance::New("https://" + host->Address(), host->CertificatePem(), "hub-token");
    ASSERT_TRUE(a);
    api = *a;
  }
  std::unique_ptr<web::testing::TestServer> host;
  std::shared_ptr<apiInstance> api;
};

TEST_F(HostedMode, RegistrationAndReadinessNameOldTovaWithTheHubsAddressesAndCertificate) {
  tova::core_module_ipc::tovaRegistrationService reg(api, "127.0.0.1:6327", "127.0.0.1:6328");
  ASSERT_TRUE(reg.SendWebserverAddressesToTova("HUB PEM"));
  ASSERT_TRUE(reg.SendReady());
  auto seen = host->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/subApps/register");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer hub-token");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            nlohmann::json::parse(R"({"name":"oldTova","metadata":{"encryptedWebServerAddress":"127.0.0.1:6327",)"
                                  R"("address":"127.0.0.1:6328"},"secretMetadata":{"encryptedWebServerAddressCertText":"HUB PEM"}})"));
  EXPECT_EQ(seen[1].path, "/subApps/ready");
  EXPECT_EQ(nlohmann::json::parse(seen[1].body), nlohmann::json::parse(R"({"name":"oldTova"})"));
}

TEST_F(HostedMode, RegistrationWithoutAHostFails) {
  auto none = apiInstance::New("", "", "");
  ASSERT_TRUE(none);
  tova::core_module_ipc::tovaRegistrationService reg(*none, "a", "b");
  EXPECT_FALSE(reg.SendWebserverAddressesToTova("pem"));
}

TEST_F(HostedMode, TwentyFailedChecksInARowCallTheFailureCallback) {
  // 204 is no healthy answer either.
  host->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 204}; });
  std::atomic<int> failures{0};
  std::atomic<size_t> checksAtFailure{0};
  tova::halden_ipc::monitorService monitor(api);
  monitor.PingInterval = 10ms;
  monitor.RetryInterval = 1ms;
  // The count is taken before the failure is counted: the test thread reads it once it sees one.
  monitor.OnFailureCallback = [&] {
    if (failures.load() == 0) checksAtFailure = host->Requests().size();
    ++failures;
  };
  monitor.Start();
  for (int i = 0; i < 600 && failures == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(failures.load(), 1);
  EXPECT_EQ(checksAtFailure.load(), 20u);
  EXPECT_EQ(host->Requests().front().path, "/health");
}

TEST(Monitor, NineteenFailuresThenAnAnswerCallNothingAndTheFirstRetryIsImmediate) {
  base::FakeClock clock;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> checks;
  std::atomic<bool> failed{false};
  auto none = apiInstance::New("", "", "");
  ASSERT_TRUE(none);
  tova::halden_ipc::monitorService monitor(*none);
  monitor.clock = &clock;
  monitor.OnFailureCallback = [&] { failed = true; };
  monitor.check = [&] {
    std::lock_guard lock(mu);
    checks.push_back(clock.Now());
    return checks.size() > 19;  // 19 failures, then healthy
  };
  monitor.Start();
  auto count = [&] {
    std::lock_guard lock(mu);
    return checks.size();
  };
  // Two checks (the failure and its immediate retry) at the same moment.
  for (int i = 0; i < 200 && count() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count(), 2u);
  for (int i = 0; i < 2000 && count() < 20; ++i) {
    clock.Advance(1s);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GE(count(), 20u);
  EXPECT_FALSE(failed.load());
  std::lock_guard lock(mu);
  EXPECT_EQ(checks[0], checks[1]);
  for (size_t i = 2; i < 20; ++i) EXPECT_GE(checks[i] - checks[i - 1], std::chrono::seconds(1)) << i;  // never sooner than the retry interval
}

}  // namespace tova_halden_ipc_hosted_test
