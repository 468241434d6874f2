#include "tova/publicapi/authentication/authentication.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/server.h"
#include "lib/web/tests/support/raw_client.h"

namespace tova::publicapi::authentication {
namespace authentication_test {

using web::testing::BuildRequest;
using web::testing::RawHttp;

TEST(TokenService, OneTokenPerNameRandomAndValidatedExactly) {
  auto s = NewService(false, true);
  auto a = s->GetTokenFor("Frontend");
  auto again = s->GetTokenFor("Frontend");
  auto other = s->GetTokenFor("glimSyncV2");
  ASSERT_TRUE(a && again && other);
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other);
  ASSERT_EQ(a->size(), 36u);
  EXPECT_EQ((*a)[14], '4');  // version 4
  EXPECT_TRUE(s->IsTokenValid(*a));
  std::string upper = *a;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(s->IsTokenValid(upper));
  EXPECT_FALSE(s->IsTokenValid(""));
  EXPECT_EQ(s->ClientNameFor(*other), "glimSyncV2");

  auto key = s->CoreAPIKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(*s->CoreAPIKey(), *key);
  EXPECT_FALSE(s->IsTokenValid(*key));  // never a hub token
  EXPECT_NE(*NewService(false, true)->CoreAPIKey(), *key);
}

TEST(TokenService, DevelopmentTokenOfFrontend) {
  setenv("TOVA_API_AUTH_TOKEN", "fixed-dev-token", 1);
  auto dev = NewService(true, true);
  auto prod = NewService(false, true);
  unsetenv("TOVA_API_AUTH_TOKEN");
  EXPECT_EQ(*dev->GetTokenFor("Frontend"), "fixed-dev-token");
  EXPECT_NE(*prod->GetTokenFor("Frontend"), "fixed-dev-token");
  EXPECT_FALSE(prod->IsTokenValid("fixed-dev-token"));
}

TEST(TokenService, AuthorizationValueForms) {
  struct Case {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc", "abc"}, {"abc", "abc"}, {"  Bearer  abc \t", "abc"}, {"abc Bearer", "abc"},
      {"bearer abc", "bearer abc"}, {"Bearer Bearer abc", "Bearer abc"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenFromAuthorization(c.header), c.token) << c.header;
}

TEST(VerifyTokenMiddleware, OverARealServer) {
  auto enforced = NewService(false, true);
  auto open = NewService(false, false);
  std::string token = *enforced->GetTokenFor("Frontend");
  auto build = [](const service& s) {
    auto router = std::make_unique<web::Router>();
    router->Use([&s](web::Handler next) { return s.VerifyTokenMiddleware(std::move(next)); });
    web::Handler who = [](web::ResponseWriter& w, web::Request& r) { w.Write("caller=" + r.callerName); };
    router->Handle("/healthCheck", who).Methods({"GET"});
    router->Handle("/settings", who).Methods({"GET"});
    router->Handle("/eventing", who).Methods({"GET"});
    return router;
  };
  auto enforcedRouter = build(*enforced);
  auto openRouter = build(*open);
  auto serverE = *web::HttpServer::Listen("127.0.0.1:0", enforcedRouter->AsHandler(), {});
  auto serverO = *web::HttpServer::Listen("127.0.0.1:0", openRouter->AsHandler(), {});
  auto t1 = base::StartTask("e", [&] { (void)serverE->Serve(); });
  auto t2 = base::StartTask("o", [&] { (void)serverO->Serve(); });

  struct Case {
    bool enforce;
    const char* method;
    std::string path;
    std::string authorization;  // empty: none
    int status;
    std::string body;
  } cases[] = {
      {true, "GET", "/settings", "Bearer " + token, 200, "caller=Frontend"},
      {true, "GET", "/settings", token, 200, "caller=Frontend"},
      {true, "GET", "/settings", "bearer " + token, 401, "You're Unauthorized"},
      {true, "GET", "/settings", "Bearer wrong", 401, "You're Unauthorized"},
      {true, "GET", "/settings", "", 401, "You're Unauthorized"},
      {true, "GET", "/settings?x=" + token, "", 401, "You're Unauthorized"},
      {true, "GET", "/healthCheck", "", 200, "caller="},
      {true, "GET", "/eventing", "", 200, "caller="},
      {true, "GET", "/healthCheck/", "", 404, "404 page not found"},
      {true, "GET", "/nothing", "", 404, "404 page not found"},
      {true, "POST", "/settings", "", 405, ""},
      {true, "OPTIONS", "/healthCheck", "", 405, ""},
      {false, "GET", "/settings", "", 200, "caller="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " [" + c.authorization + "]");
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    auto res = RawHttp(c.enforce ? serverE->Port() : serverO->Port(), BuildRequest(c.method, c.path, headers));
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    if (c.status == 401) {
      EXPECT_EQ(res->Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res->body.size(), 19u);
    }
  }
  (void)serverE->Shutdown(std::chrono::seconds(5));
  (void)serverO->Shutdown(std::chrono::seconds(5));
}

TEST(VerifyTokenMiddleware, AFloodOfCallsWithoutATokenAddsAFewLines) {
  auto enforced = NewService(false, true);
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("authflood", base::LogLevel::kFinest, log);
  int called = 0;
  web::Handler guarded = enforced->VerifyTokenMiddleware([&](web::ResponseWriter&, web::Request&) { ++called; });
  for (int i = 0; i < 10'000; ++i) {
    web::Request r;
    r.method = "GET";
    r.path = r.target = "/settings";
    r.headers.Add("Authorization", "Bearer guess-" + std::to_string(i));
    web::BufferedResponse w;
    guarded(w, r);
    ASSERT_EQ(w.Status(), 401);
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("authflood");
  EXPECT_EQ(called, 0);
  size_t lines = 0;
  for (const auto& m : log->Messages()) {
    if (m.starts_with("Unauthorized caller to /settings")) ++lines;
    EXPECT_EQ(m.find("guess-"), std::string::npos) << m;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 10u);
}

}  // namespace authentication_test
}  // namespace tova::publicapi::authentication
