#include "core/utils/core_module_ipc/core_module_ipc.h"

#include <gtest/gtest.h>

#include "core/config/fake.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc {
namespace core_module_ipc_test {

class HubCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    config->HubAddress = "https://" + hub->Address();
    config->HubCert = hub->CertificatePem();
    config->HubToken = "core-token";
    config->ServerAddress = "127.0.0.1:5123";
  }
  std::unique_ptr<web::testing::TestServer> hub;
  std::shared_ptr<config::FakeConfig> config = std::make_shared<config::FakeConfig>();
};

TEST_F(HubCalls, RegistrationNamesTheCoresAddressAndCertificate) {
  hub->Enqueue("/subApps/register", {.status = 200, .body = "{}"});
  auto api = std::make_shared<tova_api::ApiInstance>(config->HubAddress, config->HubCert, config->HubToken);
  auto registration = NewTovaRegistrationService(api, config);
  ASSERT_TRUE(registration) << registration.error().Text();
  ASSERT_TRUE((*registration)->SendWebserverAddressesToTova("CERT\n\"PEM\""));

  auto seen = hub->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /subApps/register");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer core-token");
  EXPECT_EQ(seen[0].body,
            R"({"name":"drevon","metadata":{"encryptedWebServerAddress":"127.0.0.1:5123"},)"
            R"("secretMetadata":{"encryptedWebServerAddressCertText":"CERT\n\"PEM\""}})");

  // A hub that refuses the registration: the call fails, nothing is retried.
  hub->Enqueue("/subApps/register", {.status = 500, .body = "{}"});
  EXPECT_FALSE((*registration)->SendWebserverAddressesToTova("CERT"));
  EXPECT_EQ(hub->Requests().size(), 2u);
}

TEST_F(HubCalls, ShutdownRequestPostsTheEmptyObject) {
  hub->Enqueue("/shutdown", {.status = 200, .body = "{}"});
  ASSERT_TRUE(SendShutdownRequestToTova(*config));
  auto seen = hub->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path + " " + seen[0].body, "POST /shutdown {}");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer core-token");

  // Another self-signed server at the same address is not the hub.
  config->HubCert = web::testing::MakeSelfSignedCertificate()->certPem;
  EXPECT_FALSE(SendShutdownRequestToTova(*config));
  EXPECT_EQ(hub->Requests().size(), 1u);
}

TEST_F(HubCalls, ClipRulesUpdateNamesTheGame) {
  hub->Enqueue("/reelmark/requestRulesUpdate", {.status = 200, .body = "{}"});
  tova_api::ApiInstance api(config->HubAddress, config->HubCert, config->HubToken);
  ASSERT_TRUE(RequestReelmarkVyrelRulesUpdate(api, "MY\"GAME"));
  auto seen = hub->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path + " " + seen[0].body, R"(POST /reelmark/requestRulesUpdate {"game":"MY\"GAME"})");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer core-token");
  // An answer other than 200 fails the call.
  EXPECT_FALSE(RequestReelmarkVyrelRulesUpdate(api, "GAME"));
}

TEST(Registration, MissingArgumentsAreRefused) {
  auto api = std::make_shared<tova_api::ApiInstance>("https://127.0.0.1:1", "", "");
  auto config = std::make_shared<config::FakeConfig>();
  auto noApi = NewTovaRegistrationService(nullptr, config);
  ASSERT_FALSE(noApi);
  EXPECT_EQ(noApi.error().Text(), "apiInstance cannot be nil: nil argument");
  auto noConfig = NewTovaRegistrationService(api, nullptr);
  ASSERT_FALSE(noConfig);
  EXPECT_EQ(noConfig.error().Text(), "config cannot be nil: nil argument");
}

}  // namespace core_module_ipc_test
}  // namespace core::utils::core_module_ipc
