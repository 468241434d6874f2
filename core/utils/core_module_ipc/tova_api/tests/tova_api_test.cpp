#include "core/utils/core_module_ipc/tova_api/tova_api.h"

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc::tova_api {
namespace tova_api_test {

TEST(ApiInstance, JoinsRoutesAndSendsTheToken) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) {
    return web::testing::ScriptedResponse{.status = 200, .body = R"({"user":{"id":1}})"};
  });
  ApiInstance api("https://" + (*hub)->Address(), (*hub)->CertificatePem(), "tok");
  Response got = api.Get("user");
  ASSERT_FALSE(got.Err) << got.Err->Text();
  EXPECT_EQ(got.Status, 200);
  EXPECT_EQ(got.Value["user"]["id"], 1);
  EXPECT_FALSE(api.PostJson("/subApps/ready", std::map<std::string, std::string>{{"name", "drevon"}}).Err);
  EXPECT_FALSE(api.Put("v1/loadouts/presets", std::string("{}")).Err);
  EXPECT_FALSE(api.Delete("v1/loadouts/defaultConfig/drevon").Err);

  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /user");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /subApps/ready");
  EXPECT_EQ(seen[1].body, R"({"name":"drevon"})");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "PUT /v1/loadouts/presets");
  EXPECT_EQ(seen[3].method + " " + seen[3].path, "DELETE /v1/loadouts/defaultConfig/drevon");
  for (const auto& r : seen) EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
}

TEST(ApiInstance, AnEncodingFailureIsTheCallsError) {
  ApiInstance api("https://127.0.0.1:1", "", "tok");
  Response got = api.Post("x", base::Fail("cannot encode"));
  ASSERT_TRUE(got.Err);
}

}  // namespace tova_api_test
}  // namespace core::utils::core_module_ipc::tova_api
