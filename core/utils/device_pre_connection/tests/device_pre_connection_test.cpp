// The pre-connection notices against a loopback HTTPS hub, the retries on a fake clock.
#include "core/utils/device_pre_connection/device_pre_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::utils::device_pre_connection {
namespace device_pre_connection_test {

std::shared_ptr<core_module_ipc::tova_api::ApiInstance> Api(web::testing::TestServer& hub) {
  return std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + hub.Address(), hub.CertificatePem(), "core-token");
}

TEST(PreConnection, TheDeviceNoticeCarriesExactlyTheRecordsIdAndName) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200}; });
  service s(Api(**hub));
  models::device_connector::Device d;
  d.Id = 7;
  d.Name = "kelvara_demo_pad";
  d.FullName = "Pad";
  d.ProductId = 1263968258;
  ASSERT_TRUE(s.PreConnectDevice(d));
  (*hub)->Enqueue({.status = 503});
  EXPECT_FALSE(s.PreConnectDevice(d)) << "an answer other than 200 is the notice's error";

  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /drevon/device/preConnect");
  EXPECT_EQ(seen[0].body, R"({"deviceId":7,"deviceName":"kelvara_demo_pad"})");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer core-token");
}

TEST(PreConnection, CompletionIsRetriedEvery500msUntilTheHubAcceptsItOnce) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  base::FakeClock clock;
  const auto start = clock.Now();
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> at;
  int answered = 0;
  (*hub)->SetHandler([&](const web::testing::RecordedRequest&) {
    std::lock_guard g(mu);
    at.push_back(clock.Now() - start);
    return web::testing::ScriptedResponse{.status = ++answered <= 3 ? 500 : 200};
  });
  service s(Api(**hub), clock);
  s.PreConnectFinishedCallback();
  for (size_t refused = 1; refused <= 3; refused++) {
    ASSERT_TRUE((*hub)->WaitForRequests(refused));
    ASSERT_TRUE(clock.WaitForWaiters(1));  // back asleep before the clock moves
    clock.Advance(500 * base::kMillisecond);
  }
  ASSERT_TRUE((*hub)->WaitForRequests(4));
  s.Shutdown();  // joins the task: it has ended on the success
  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method + " " + r.path, "POST /drevon/device/preConnectionsComplete");
    EXPECT_EQ(r.body, "null");
  }
  std::lock_guard g(mu);
  EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(0), std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)}));
}

TEST(PreConnection, ShutdownEndsACompletionThatIsStillRetrying) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500}; });
  base::FakeClock clock;
  service s(Api(**hub), clock);
  s.PreConnectFinishedCallback();
  ASSERT_TRUE((*hub)->WaitForRequests(1));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  s.Shutdown();  // returns without the clock moving: the wait was stopped
  EXPECT_EQ((*hub)->Requests().size(), 1u);
}

}  // namespace device_pre_connection_test
}  // namespace core::utils::device_pre_connection
