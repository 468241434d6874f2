#include "core/models/user/user.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::models::user {
namespace user_test {

using core::utils::core_module_ipc::tova_api::ApiInstance;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;

constexpr const char* kToken = "hub-bearer-for-drevon";

// A fake hub on loopback behind the real hub client, and every log line written meanwhile.
class UserServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub_ = std::move(*started);
    api_ = std::make_shared<ApiInstance>("https://" + hub_->Address(), hub_->CertificatePem(), kToken);
    logs_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("user-test", base::LogLevel::kFinest, logs_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("user-test"); }

  void Answer(int status, std::string body) {
    hub_->SetHandler([status, body](const RecordedRequest&) { return ScriptedResponse{.status = status, .body = body}; });
  }
  std::vector<std::string> Logged() {
    base::DefaultLogger().Flush();
    return logs_->Messages();
  }
  // Each request went to `route` with the core's bearer token.
  void ExpectRequests(const std::string& route) {
    for (const auto& r : hub_->Requests()) {
      EXPECT_EQ(r.method + " " + r.path, "GET " + route);
      EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
    }
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<ApiInstance> api_;
  std::shared_ptr<base::RecordingLogWriter> logs_;
};

User With(std::int64_t id, const std::function<void(User&)>& fill) {
  User u;
  u.Id = id;
  fill(u);
  return u;
}

TEST_F(UserServiceTest, CurrentUserAnswers) {
  // The hub's own answer for its logged-out default user, byte for byte.
  const std::string loggedOut =
      R"({"user": {"id":1,"name":"","username":"","discriminator":"","isUsernameChanged":false,)"
      R"("avatarSmallUrl":"","email":"","loggedIn":false,"loginSkipped":false,"uuid":"",)"
      R"("applicationAccess":[],"createdAt":"","loggedInWithoutRefreshToken":false}})";
  const std::string signedIn =
      R"({"user":{"id":42,"name":"Kim","username":"kim#0001","avatarSmallUrl":"https://x/a.png","email":"k@x",)"
      R"("loggedIn":true,"uuid":"u-1","applicationAccess":["beta"],"createdAt":"2024-03-01T10:00:00+00:00",)"
      R"("somethingNew":{"a":1}}})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    User want;
  };
  const std::vector<Case> cases = {
      {"logged-out default user", 200, loggedOut, true, With(1, [](User&) {})},
      {"unknown keys ignored, no avatar", 200, signedIn, true, With(42, [](User& u) {
         u.Name = "Kim";
         u.Username = "kim#0001";
         u.Email = "k@x";
         u.LoggedIn = true;
         u.Uuid = "u-1";
         u.ApplicationAccess = {"beta"};
         u.CreatedAt = "2024-03-01T10:00:00+00:00";
       })},
      {"a wrong-typed field stays empty", 200, R"({"user":{"id":5,"name":7,"email":"e"}})", true,
       With(5, [](User& u) { u.Email = "e"; })},
      {"no user", 200, "{}", false, {}},
      {"user id 0", 200, R"({"user":{"id":0,"name":"ghost"}})", false, {}},
      {"user without id", 200, R"({"user":{"name":"ghost"}})", false, {}},
      {"negative id", 200, R"({"user":{"id":-3}})", false, {}},
      {"user is a list", 200, R"({"user":[]})", false, {}},
      {"answer is a list", 200, R"([{"id":1}])", false, {}},
      {"hub fails", 500, R"({"error":"sql: no rows in result set"})", false, {}},
  };
  UserService service(api_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.status, c.body);
    auto got = service.GetCurrent();
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(got->Id, c.want.Id);
    EXPECT_EQ(got->Name, c.want.Name);
    EXPECT_EQ(got->Username, c.want.Username);
    EXPECT_EQ(got->Avatar, "");
    EXPECT_EQ(got->Email, c.want.Email);
    EXPECT_EQ(got->LoggedIn, c.want.LoggedIn);
    EXPECT_EQ(got->Uuid, c.want.Uuid);
    EXPECT_EQ(got->ApplicationAccess, c.want.ApplicationAccess);
    EXPECT_EQ(got->CreatedAt, c.want.CreatedAt);
  }
  ExpectRequests("/user");
  EXPECT_EQ(hub_->Requests().size(), cases.size()) << "nothing is cached";
}

TEST_F(UserServiceTest, AFailedHubCallIsLoggedWithItsLineEnd) {
  Answer(500, R"({"error":"boom"})");
  auto got = UserService(api_).GetCurrent();
  ASSERT_FALSE(got);
  auto lines = Logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), got.error().Text() + "\r\n");
}

TEST_F(UserServiceTest, AccessTokenUnchangedAndNeverLogged) {
  const std::string secret = R"(ya29.a0&<b>"c"\d)";
  Answer(200, nlohmann::json({{"userToken", secret}}).dump());
  auto token = User{}.GetAccessToken(api_.get());
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(*token, secret);
  ExpectRequests("/user/token");

  for (const std::string& body : {std::string("{}"), std::string(R"({"userToken":17})"), std::string("[]")}) {
    SCOPED_TRACE(body);
    Answer(200, body);
    EXPECT_FALSE(User{}.GetAccessToken(api_.get()));
  }
  // The hub answers 500 when its user has no token.
  Answer(500, R"({"error":"no token"})");
  EXPECT_FALSE(User{}.GetAccessToken(api_.get()));

  for (const auto& line : Logged()) {
    EXPECT_EQ(line.find("ya29"), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
}

TEST_F(UserServiceTest, RefreshAsksTheHubAndReadsNoAnswer) {
  UserService service(api_);
  Answer(200, R"({"token":{"expiresIn":3599}})");
  EXPECT_TRUE(service.RefreshCurrentUserToken());
  Answer(500, R"({"error":"refresh failed"})");
  EXPECT_FALSE(service.RefreshCurrentUserToken());
  ExpectRequests("/user/token/refresh");
}

TEST(UserServiceProcessWide, UsesTheProcessHubClientAndTheInstalledService) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = R"({"user":{"id":9}})"}; });
  core::utils::core_module_ipc::tova_api::SetInstance(
      std::make_shared<ApiInstance>("https://" + (*hub)->Address(), (*hub)->CertificatePem(), kToken));
  SetService(std::make_shared<UserService>());
  auto got = Service()->GetCurrent();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Id, 9);
  SetService(nullptr);
  core::utils::core_module_ipc::tova_api::SetInstance(nullptr);
  EXPECT_FALSE(UserService().GetCurrent()) << "no hub client is a failure, not an empty user";
}

}  // namespace user_test
}  // namespace core::models::user
