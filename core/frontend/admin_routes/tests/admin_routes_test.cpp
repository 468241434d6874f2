#include "core/frontend/admin_routes/admin_routes.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "core/config/config.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/support/device_connector.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/frontend.h"
#include "core/frontend/tests/route_server.h"
#include "lib/base/format.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace core::frontend::admin_routes {
namespace admin_routes_test {

class AdminRoutesTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    config_.ApiKey = "admin-key";
    config::SetForTesting(std::shared_ptr<config::ConfigI>(&config_, [](config::ConfigI*) {}));
    Exec("insert into macros(id, name) values ('m1', 'Macro')");
    Exec("insert into configurations(id, device_id, name, user_id) values ('c1', 900, 'Mine', 1)");
  }
  void TearDown() override {
    config::SetForTesting(nullptr);
    StoreTest::TearDown();
  }

  // POST /resetDatabase to a real server over `config_`, registered as the core registers it.
  ::web::testing::RawResponse PostReset() {
    FrontendServer server(std::shared_ptr<config::ConfigI>(&config_, [](config::ConfigI*) {}));
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    certificate::ServerTlsConfig tls;
    tls.Context = certificate::SslContextRef(cert.ctx);
    DrevonAPI api;
    api.gated.push_back({RouteGate::kAdmin, RegisterAdminRoutes});
    std::thread serving([&] { server.Routes(api, tls); });
    for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::web::testing::RawConn::Options options;
    options.trustedCertPem = cert.certPem;
    auto r = ::web::testing::RawHttp(
        server.Port(), ::web::testing::BuildRequest("POST", "/resetDatabase", {{"Authorization", "Bearer admin-key"}}, {}),
        options);
    server.Shutdown();
    serving.join();
    EXPECT_TRUE(r.has_value());
    return r ? *r : ::web::testing::RawResponse{};
  }
};

TEST_F(AdminRoutesTest, ResetEmptiesTheUserTablesOnlyWithAdminApis) {
  struct Case {
    bool adminApis;
    int status;
    std::string body;
    int64_t rowsLeft;
  } cases[] = {
      {false, 404, "Page not found", 1},  // first: the rows must survive a closed gate
      {true, 200, "{}", 0},
  };
  for (const auto& c : cases) {
    config_.AdminApis = c.adminApis;
    auto r = PostReset();
    EXPECT_EQ(r.status, c.status) << c.adminApis;
    EXPECT_EQ(r.body, c.body) << c.adminApis;
    EXPECT_EQ(Count("select count(*) from macros"), c.rowsLeft) << c.adminApis;
    EXPECT_EQ(Count("select count(*) from configurations"), c.rowsLeft) << c.adminApis;
  }
}

// The connector as the admin routes use it: what they asked of it, and a failure of its own that
// must not reach the answer.
class RecordingConnector final : public device::support::IDeviceConnector {
 public:
  void DeviceEvent(std::uint32_t, std::uint32_t, const std::string&) override {}
  base::Status StopDevice(std::uint32_t) override { return {}; }
  base::Status PreConnect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status Connect(std::uint32_t main, std::uint32_t connected) override {
    Record(base::Sprintf("connect 0x%x 0x%x", main, connected));
    return base::Fail("the device answers nothing");
  }
  base::Status Disconnect(std::uint32_t main, std::uint32_t connected) override {
    Record(base::Sprintf("disconnect 0x%x 0x%x", main, connected));
    return base::Fail("already gone");
  }
  base::Status FirmwareUpdateProgress(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
  void MultimediaDeviceRefresh() override {}

  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  void Record(std::string line) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class AdminDeviceRoutesTest : public ::testing::Test {
 protected:
  void Start(bool adminApis) {
    domains::Device plugged;
    plugged.Id = 3;
    plugged.ProductId = 0x10001;
    plugged.ConnectedProductId = 0x10002;
    plugged.PhysicalDevices = {domains::PhysicalDevice{.ProductId = 0x10002}, domains::PhysicalDevice{.ProductId = 0x10003}};
    domains::Device bare;
    bare.Id = 4;
    bare.ProductId = 0x20001;
    records_ = {plugged, bare};
    AdminHandler handler{.DeviceConnector = connector_,
                         .find = [this](std::int64_t id) -> base::Result<domains::Device> {
                           for (const auto& d : records_) {
                             if (d.Id == id) return d;
                           }
                           return base::Fail("sql: no rows in result set");
                         },
                         .allExistingDevices = [this] { return base::Result<std::vector<domains::Device>>(records_); }};
    DrevonAPI api;
    api.gated.push_back({RouteGate::kAdmin, [handler](web::Server& s) { RegisterAdminDeviceRoutes(s, handler); }});
    ASSERT_TRUE(server_.Start(std::move(api), adminApis));
  }

  std::shared_ptr<RecordingConnector> connector_ = std::make_shared<RecordingConnector>();
  std::vector<domains::Device> records_;
  route_testing::RouteServer server_;
};

TEST_F(AdminDeviceRoutesTest, ConnectAndDisconnectAStoredDeviceIgnoringTheConnectorsResult) {
  Start(true);
  EXPECT_EQ(server_.Call("POST", "/admin/device/3/connect").body, "{}");
  EXPECT_EQ(server_.Call("POST", "/admin/device/3/disconnect").body, "{}");
  EXPECT_EQ(connector_->Calls(), (std::vector<std::string>{"connect 0x10001 0x10002", "disconnect 0x10001 0x10002"}));
  // Without physical devices, and without a record, nothing is asked of the connector.
  EXPECT_EQ(server_.Call("POST", "/admin/device/4/connect").body, std::string(communication::kHiddenErrorBody));
  EXPECT_EQ(server_.Call("POST", "/admin/device/5/disconnect").body, std::string(communication::kHiddenErrorBody));
  EXPECT_EQ(connector_->Calls().size(), 2u);
}

TEST_F(AdminDeviceRoutesTest, AllStoredDevicesAreListed) {
  Start(true);
  auto a = server_.Call("GET", "/admin/devices");
  EXPECT_EQ(a.status, 200);
  auto body = nlohmann::json::parse(a.body);
  ASSERT_EQ(body["devices"].size(), 2u);
  EXPECT_EQ(body["devices"][0]["id"], 3);
  EXPECT_EQ(body["devices"][1]["product_id"], 0x20001);
}

TEST_F(AdminDeviceRoutesTest, WithoutAdminApisTheRoutesAreNotThere) {
  Start(false);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/admin/device/3/connect"}, {"POST", "/admin/device/3/disconnect"}, {"GET", "/admin/devices"}}) {
    auto a = server_.Call(method, path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "Page not found") << path;
  }
  EXPECT_TRUE(connector_->Calls().empty());
}

}  // namespace admin_routes_test
}  // namespace core::frontend::admin_routes
