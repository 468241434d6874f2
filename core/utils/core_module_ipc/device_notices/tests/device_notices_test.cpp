// The device notices against a loopback HTTPS hub.
#include "core/utils/core_module_ipc/device_notices/device_notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/cloud/error_reports/error_reports.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc {
namespace device_notices_test {

class RecordingReports : public cloud::error_reports::IErrorReports {
 public:
  std::string CaptureError(const base::Error& err, const std::map<std::string, std::string>&) override {
    std::lock_guard g(mu);
    seen.push_back(err.Text());
    return "id";
  }
  std::string CaptureErrorForDevice(const base::Error& err, const std::string& device) override {
    std::lock_guard g(mu);
    seen.push_back(device + ": " + err.Text());
    return "id";
  }
  std::string CapturePanic(const std::string& message, const base::Error&, const cloud::error_reports::Tags&) override {
    std::lock_guard g(mu);
    seen.push_back("panic: " + message);
    return "id";
  }
  bool ReportingEnabled() override { return true; }
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST(DeviceNotices, PostTheRecordsToTheirRoutesWithTheBearer) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200}; });
  auto api = std::make_shared<tova_api::ApiInstance>("https://" + (*hub)->Address(), (*hub)->CertificatePem(), "core-token");
  auto reports = std::make_shared<RecordingReports>();
  DeviceNotices ipc(api, reports);

  module_ipc::DeviceConnectionData connected;
  connected.DeviceId = 3;
  connected.DeviceName = "kelvara_demo_pad";
  connected.ConnectedProductId = 0x4B56A002;
  ASSERT_TRUE(ipc.DeviceConnected(connected));
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceId = 3;
  gone.DisconnectedProductId = 0x4B56A002;
  gone.FullyDisconnected = true;
  ASSERT_TRUE(ipc.DeviceDisconnected(gone));

  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /drevon/device/connected");
  EXPECT_EQ(seen[0].body, *base::JsonMarshal(connected));
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /drevon/device/disconnected");
  EXPECT_EQ(seen[1].body, *base::JsonMarshal(gone));
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer core-token");
  EXPECT_TRUE(reports->seen.empty());
}

TEST(DeviceNotices, ARefusalOrAnotherServerIsReportedForTheDevice) {
  auto hub = web::testing::TestServer::Start();
  auto impostor = web::testing::TestServer::Start();
  ASSERT_TRUE(hub && impostor);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500}; });
  struct Case {
    const char* name;
    std::string address;
  };
  const Case cases[] = {
      {"refused", "https://" + (*hub)->Address()},
      // Pinned to the hub's certificate: another self-signed server is never trusted.
      {"another server", "https://" + (*impostor)->Address()},
  };
  for (const auto& c : cases) {
    auto reports = std::make_shared<RecordingReports>();
    DeviceNotices ipc(std::make_shared<tova_api::ApiInstance>(c.address, (*hub)->CertificatePem(), "t"), reports);
    module_ipc::DeviceDisconnectionData gone;
    gone.DisconnectedProductId = 1263968258;
    auto st = ipc.DeviceDisconnected(gone);
    ASSERT_FALSE(st) << c.name;
    ASSERT_EQ(reports->seen.size(), 1u) << c.name;
    EXPECT_EQ(reports->seen[0], "1263968258: " + st.error().Text()) << c.name;
  }
  EXPECT_TRUE((*impostor)->Requests().empty());
}

}  // namespace device_notices_test
}  // namespace core::utils::core_module_ipc
