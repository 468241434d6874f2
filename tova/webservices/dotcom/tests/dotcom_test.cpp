/*
 * Runs the promotions service through a real web client against a local HTTPS server, checking the
 * decoded results and the requests as the server saw them. The three calls share one server, so
 * each check of a request looks at the latest one recorded.
 */
#include "tova/webservices/dotcom/dotcom.h"

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"

namespace tova::webservices::dotcom {
namespace dotcom_test {

TEST(Dotcom, PromotionsAndCodes) {
  auto server = std::move(*web::testing::TestServer::Start());
  auto opts = client::ClientOptions(5);
  opts.pinnedPem = server->CertificatePem();
  auto service = NewService(client::NewClient(server->Url("/"), {}, *web::HttpClient::New(opts)), {.ClientID = "web", .ClientSecret = ""});

  // The second list, "other", shows that any key holding a list is decoded into the map; the
  // caller picks "promos".
  server->Enqueue("/api/v2/promos", {.status = 200, .body = R"({"promos":[{"id":3,"name":"Spring","slug":"spring","start_date":"2024-01-01T00:00:00Z","end_date":"2030-01-01T00:00:00Z"}],"other":[]})"});
  auto promos = service->GetActivePromos();
  ASSERT_TRUE(promos);
  ASSERT_EQ((*promos)["promos"].size(), 1u);
  EXPECT_EQ((*promos)["promos"][0].Slug, "spring");
  auto seen = server->Requests().back();
  EXPECT_EQ(seen.Header("Authorization"), "Basic d2ViOg==");  // "web:"
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");

  // The name stays one path segment.
  server->SetHandler([](const web::testing::RecordedRequest&) {
    // This handler answers whatever the path is, so a badly escaped name would show in the target
    // check below and not as an unanswered request.
    return web::testing::ScriptedResponse{.status = 200, .body = R"({"uuid":"u","promo_code_url":"https://x.test/code"})"};
  });
  auto code = service->GetPromoCode("a/b?c", "tok", "user-1");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "https://x.test/code");
  seen = server->Requests().back();
  EXPECT_EQ(seen.target, "/api/v1/promos/a%2Fb%3Fc");
  EXPECT_EQ(seen.body, R"({"uuid":"user-1"})");
  EXPECT_EQ(seen.Header("Authorization"), "Bearer tok");

  server->SetHandler([](const web::testing::RecordedRequest&) {
    return web::testing::ScriptedResponse{.status = 403, .body = R"({"code":"forbidden"})"};
  });
  // The kind derived from status 403 must survive the service's own return of the error.
  auto refused = service->GetPromoCode("p", "tok", "u");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(client::ErrForbidden()));
}

}  // namespace dotcom_test
}  // namespace tova::webservices::dotcom
