#include "shared/sub_apps_ipc/sub_apps_ipc.h"

#include <gtest/gtest.h>

#include "lib/base/format.h"
#include "lib/web/testing/testing.h"

namespace sub_apps_ipc {
namespace sub_apps_ipc_test {

using web::testing::ScriptedResponse;
using web::testing::TestServer;

struct FakeRegistry : ISubAppEndpoints {
  std::mutex mu;
  std::map<std::string, EncryptedEndpoint> known;
  base::Result<EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) override {
    std::lock_guard lock(mu);
    auto it = known.find(name);
    if (it == known.end()) return base::Fail(base::Errorf("cannot return status for app: %v", name));
    return it->second;
  }
};

class SubAppsIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = TestServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server = std::move(*s);
    server->SetHandler([](const auto& r) { return ScriptedResponse{.status = 200, .body = "echo:" + r.body}; });
    registry.known["drevon"] = {server->Address(), server->CertificatePem()};
  }
  FakeRegistry registry;
  certificate::TLSCertificateUtils certificates;
  std::unique_ptr<TestServer> server;
};

TEST_F(SubAppsIpc, OneClientPerNameRebuiltWhenTheCertificateTextChanges) {
  Service service(registry, certificates);
  EXPECT_EQ(service.Get("drevon", "v1/a").value_or("?"), "echo:");
  EXPECT_EQ(service.Get("drevon", "v1/b").value_or("?"), "echo:");
  EXPECT_EQ(server->Connections(), 1);

  // Same address, another text (the same certificate with a line feed more): a new client.
  registry.known["drevon"].CertText += "\n";
  EXPECT_TRUE(service.Get("drevon", "v1/c"));
  EXPECT_EQ(server->Connections(), 2);
  EXPECT_TRUE(service.Get("drevon", "v1/d"));
  EXPECT_EQ(server->Connections(), 2);

  // A certificate text without a certificate fails, and the next good one builds again.
  registry.known["drevon"].CertText = "garbage";
  auto bad = service.Get("drevon", "v1/e");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "client certificate text could not be parsed");
  registry.known["drevon"].CertText = server->CertificatePem();
  EXPECT_TRUE(service.Get("drevon", "v1/f"));
}

TEST_F(SubAppsIpc, UnknownAndUnregisteredChildren) {
  Service service(registry, certificates);
  auto unknown = service.Get("glimSyncV2", "configs");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "cannot return status for app: glimSyncV2");

  registry.known["murmel"] = {"", ""};
  auto silent = service.PostJSON("murmel", "configs", std::vector<int>{1});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Text(), "no http client available for murmel");
  EXPECT_TRUE(server->Requests().empty());
}

TEST_F(SubAppsIpc, StatusCodesMethodsAndHeaders) {
  Service service(registry, certificates);
  server->Enqueue("/configs/new", {.status = 201, .body = "made"});
  server->Enqueue("/configs/old", {.status = 204});
  server->Enqueue("/configs/none", {.status = 404, .body = "no such config"});
  EXPECT_EQ(service.PostJSON("drevon", "configs/new", std::map<std::string, int>{{"id", 3}}).value_or("?"), "made");
  EXPECT_EQ(service.Delete("drevon", "configs/old").value_or("?"), "");
  auto missing = service.PutJSON("drevon", "configs/none", std::string("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "bad status code (404 404 Not Found) returned from drevon PUT path configs/none");
  ASSERT_TRUE(missing.error().As<BadStatus>());
  EXPECT_EQ(missing.error().As<BadStatus>()->Body, "no such config");
  EXPECT_TRUE(service.Get("drevon", "../../etc/passwd"));  // cannot climb above the root

  auto seen = server->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"id":3})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_FALSE(seen[1].HasHeader("Content-Type"));
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, "\"x\"");
  EXPECT_EQ(seen[3].path, "/etc/passwd");
  for (const auto& r : seen) EXPECT_FALSE(r.HasHeader("Authorization")) << r.path;
}

TEST_F(SubAppsIpc, BearerTokenWhenGiven) {
  Service service(registry, certificates, "core-api-key");
  ASSERT_TRUE(service.Get("drevon", "v1/status"));
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].Header("Authorization"), "Bearer core-api-key");
}

TEST(StatusLine, CodesAndReasons) {
  EXPECT_EQ(StatusLine(404), "404 Not Found");
  EXPECT_EQ(StatusLine(302), "302 Found");
  EXPECT_EQ(StatusLine(599), "599");
}

}  // namespace sub_apps_ipc_test
}  // namespace sub_apps_ipc
