#include "core/utils/core_module_ipc/tova_loadouts.h"

#include <gtest/gtest.h>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc {
namespace tova_loadouts_test {

class ProfileReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    profiles = std::make_unique<tovaLoadoutsService>(
        std::make_shared<tova_api::ApiInstance>("https://" + hub->Address(), hub->CertificatePem(), "core-token"));
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : hub->Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::unique_ptr<web::testing::TestServer> hub;
  std::unique_ptr<tovaLoadoutsService> profiles;
};

TEST_F(ProfileReads, TheActiveProfile) {
  hub->Enqueue("/v1/loadouts/active",
               {.status = 200,
                .body = R"({"activeLoadout":{"id":"p1","name":"Mine","lastDeployTime":"2026-12-16T10:00:00Z",)"
                        R"("configs":[{"config_type":"drevon","config_metadata":"7","config_id":"c"}]}})"});
  auto active = profiles->GetActiveLoadout();
  ASSERT_TRUE(active) << active.error().Text();
  EXPECT_EQ(active->ID, "p1");
  ASSERT_EQ(active->Configs.size(), 1u);
  EXPECT_EQ(active->Configs[0], (loadouts::LoadoutsConfig{"drevon", "7", "c"}));

  struct Case {
    int status;
    std::string body, error;
  } failures[] = {
      {200, "", "Invalid loadout returned from activeLoadout API (blank ID)"},
      {200, R"({"activeLoadout":{"name":"no id"}})", "Invalid loadout returned from activeLoadout API (blank ID)"},
      {200, R"({"activeLoadout":[1]})", "error decoding active loadout: "},
      {500, "{}", ""},  // the transport's own error
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.body);
    hub->Enqueue("/v1/loadouts/active", {.status = c.status, .body = c.body});
    auto r = profiles->GetActiveLoadout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(Targets().size(), 5u);
}

TEST_F(ProfileReads, EveryProfileWithOrWithoutTheVirtualOne) {
  hub->Enqueue("/v1/loadouts", {.status = 200, .body = R"({"loadouts":[{"id":"p1"},{"id":"virtual"}]})"});
  hub->Enqueue("/v1/loadouts", {.status = 200, .body = R"({"loadouts":[]})"});
  hub->Enqueue("/v1/loadouts", {.status = 200, .body = R"({"loadouts":{"id":"p1"}})"});
  hub->Enqueue("/v1/loadouts", {.status = 404, .body = "{}"});
  auto all = profiles->GetLoadouts(true);
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].ID, "virtual");
  auto none = profiles->GetLoadouts(false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto bad = profiles->GetLoadouts(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("error decoding loadouts: ", 0), 0u) << bad.error().Text();
  auto refused = profiles->GetLoadouts(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().rfind("error fetching loadouts: ", 0), 0u) << refused.error().Text();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /v1/loadouts?includeVirtualProfile", "GET /v1/loadouts",
                                                  "GET /v1/loadouts", "GET /v1/loadouts"}));
  EXPECT_EQ(hub->Requests()[0].Header("Authorization"), "Bearer core-token");
}

}  // namespace tova_loadouts_test
}  // namespace core::utils::core_module_ipc
