#include "core/cloud/cloud.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::cloud {
namespace cloud_test {

using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;

struct Reply {
  std::string status;
  int64_t count = 0;
  static base::JsonFields JsonDecl() {
    return {"Reply", {base::JsonField<&Reply::status>("status"), base::JsonField<&Reply::count>("count")}};
  }
};

// A JSON value that cannot be encoded.
struct Unencodable {
  double value = std::numeric_limits<double>::quiet_NaN();
  static base::JsonFields JsonDecl() { return {"Unencodable", {base::JsonField<&Unencodable::value>("value")}}; }
};

// The account-sync service and the hub on loopback; the client pinned to the service.
class CoreCloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sync = web::testing::TestServer::Start();
    ASSERT_TRUE(sync);
    sync_ = std::move(*sync);
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    hub_->SetHandler([this](const RecordedRequest& r) {
      if (r.path == "/user/token/refresh") {
        ++refreshes_;
        return ScriptedResponse{.status = refreshStatus_, .body = "{}"};
      }
      if (r.path == "/user/token") return ScriptedResponse{.status = tokenStatus_, .body = R"({"userToken":"tok-1"})"};
      return ScriptedResponse{.status = 404, .body = "{}"};
    });
    auto api = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>(
        "https://" + hub_->Address(), hub_->CertificatePem(), "hub-secret");
    Collaborators c;
    c.hub = api;
    c.users = std::make_shared<core::models::user::UserService>(api);
    c.userInfoUrl = [this] { return userInfo_; };
    c.pinnedPem = sync_->CertificatePem();
    userInfo_ = "https://" + sync_->Address() + "/userinfo";
    cloud_ = std::make_shared<Cloud>(std::move(c));
    SetClient(cloud_);
  }
  void TearDown() override { SetClient(nullptr); }

  base::Status Submit(Reply& into, Body body = JsonBody(Reply{"hello", 1})) {
    return Client()->SubmitUserRequestWithRetry(User{}, "PUT", sync_->Url("/account"), body, Into(into));
  }

  std::unique_ptr<web::testing::TestServer> sync_, hub_;
  std::shared_ptr<Cloud> cloud_;
  std::string userInfo_;
  std::atomic<int> refreshes_{0};
  int refreshStatus_ = 200;
  int tokenStatus_ = 200;
};

TEST_F(CoreCloudClient, SuccessDecodesAndSendsTheUsersBearer) {
  sync_->Enqueue(ScriptedResponse{.status = 200, .body = R"({"status":"ok","count":3})"});
  Reply r;
  ASSERT_TRUE(Submit(r));
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.count, 3);
  auto seen = sync_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/account");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"status":"hello","count":1})");
  EXPECT_EQ(refreshes_, 0);
}

TEST_F(CoreCloudClient, Unauthorized401RefreshesOnceAndResends) {
  sync_->Enqueue(ScriptedResponse{.status = 401, .body = "expired"});
  sync_->Enqueue(ScriptedResponse{.status = 200, .body = R"({"status":"again"})"});
  Reply r;
  ASSERT_TRUE(Submit(r));
  EXPECT_EQ(r.status, "again");
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(sync_->Requests().size(), 2u);

  // Twice 401: the second answer is the failure; no third attempt.
  sync_->Enqueue(ScriptedResponse{.status = 401, .body = "no"});
  sync_->Enqueue(ScriptedResponse{.status = 401, .body = "still no"});
  auto st = Submit(r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "HTTP status not ok - 401 Unauthorized still no");
  EXPECT_EQ(refreshes_, 2);
  EXPECT_EQ(sync_->Requests().size(), 4u);

  // A refresh that fails is the result, and nothing is resent.
  refreshStatus_ = 500;
  sync_->Enqueue(ScriptedResponse{.status = 401, .body = "no"});
  EXPECT_FALSE(Submit(r));
  EXPECT_EQ(sync_->Requests().size(), 5u);
}

TEST_F(CoreCloudClient, FailingStatusesAndBodies) {
  struct Case {
    int status;
    std::string body, error;
  };
  const Case cases[] = {
      {500, "busy", "HTTP status not ok - 500 Internal Server Error busy"},
      {404, R"({"status":"gone"})", R"(HTTP status not ok - 404 Not Found {"status":"gone"})"},
      {201, "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    sync_->Enqueue(ScriptedResponse{.status = c.status, .body = c.body});
    Reply r;
    auto st = Submit(r);
    ASSERT_FALSE(st) << c.status;
    EXPECT_EQ(st.error().Text(), c.error);
  }
}

TEST_F(CoreCloudClient, TokenAndBodyProblemsStillSend) {
  tokenStatus_ = 500;
  sync_->Enqueue(ScriptedResponse{.status = 200, .body = "{}"});
  Reply r;
  ASSERT_TRUE(Submit(r, JsonBody(Unencodable{})));
  auto seen = sync_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string bearer = seen[0].Header("Authorization");
  EXPECT_TRUE(bearer == "Bearer " || bearer == "Bearer") << "no token: an empty bearer, not " << bearer;
  EXPECT_TRUE(seen[0].body.empty()) << "an unencodable body is not sent";
}

TEST_F(CoreCloudClient, NothingIsSentWithoutHttpsOrNetwork) {
  Reply r;
  auto plain = Client()->SubmitUserRequestWithRetry(User{}, "PUT", "http://" + sync_->Address() + "/account", std::nullopt,
                                                    Into(r));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "account address must use https");
  EXPECT_FALSE(Client()->SubmitUserRequestWithRetry(User{}, "BAD METHOD", sync_->Url("/account"), std::nullopt, Into(r)));

  // The probe's host is refused: nothing goes out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int closedPort = ntohs(addr.sin_port);
  // Bound and never listening: the port refuses, and no other test's server can take it meanwhile.
  userInfo_ = "https://127.0.0.1:" + std::to_string(closedPort) + "/info";
  auto refused = Submit(r);
  close(fd);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos)
      << refused.error().Text();
  EXPECT_TRUE(sync_->Requests().empty());
}

TEST_F(CoreCloudClient, ProbeDialsTheGivenPortOrPort80) {
  EXPECT_TRUE(checkInternet("https://" + hub_->Address() + "/x")) << "a listener with its port";
  EXPECT_TRUE(checkInternet("https://user@" + hub_->Address()));
  auto noPort = checkInternet("http://127.0.0.1/path");
  if (!noPort) {
    EXPECT_NE(noPort.error().Text().find("127.0.0.1:80"), std::string::npos) << noPort.error().Text();
  }
  EXPECT_FALSE(checkInternet("no address"));
  EXPECT_FALSE(checkInternet("https:///nohost"));
}

}  // namespace cloud_test
}  // namespace core::cloud
