#include "core/frontend/admin_routes/admin_routes.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "core/config/config.h"
#include "core/db/tests/store_fixture.h"
#include "core/frontend/frontend.h"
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

}  // namespace admin_routes_test
}  // namespace core::frontend::admin_routes
