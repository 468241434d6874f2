#include "tova/webservices/accounts/accounts.h"

#include <gtest/gtest.h>

#include "lib/base/format.h"
#include "lib/web/testing/testing.h"

namespace tova::webservices::accounts {
namespace tova_webservices_accounts_accounts_test {

using web::testing::TestServer;

const base::Time kNow = base::Time::Date(2024, 5, 1, 12, 0, 0, 0);

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::move(*TestServer::Start());
    auto opts = client::ClientOptions(5);
    opts.pinnedPem = server_->CertificatePem();
    auto c = client::NewClient(server_->Url("/"), client::Config{}, *web::HttpClient::New(opts));
    service_ = NewService(c, Config{.ClientID = "hub", .ClientSecret = "s3cret", .nowFunc = [] { return kNow; }});
  }
  web::testing::RecordedRequest Last() { return server_->Requests().back(); }
  std::unique_ptr<TestServer> server_;
  std::shared_ptr<accountsService> service_;
};

const char* kGrant = R"({"access_token":"at","token_type":"bearer","expires_in":3600,"refresh_token":"rt","scope":"all"})";
const char* kProfile =
    R"({"id":"u-1","username":"ann","username_changed":true,"unique_username":"ann#0007","discriminator":7,)"
    R"("first_name":"A","last_name":"N","name":"Ann","email":"ann@x.test","avatar":{"small":"s.png","medium":"m.png","full":"f.png"},)"
    R"("verified_at":"2024-01-01T00:00:00Z","created_at":"2023-01-01T00:00:00Z","last_login_at":"","date_of_birth":"",)"
    R"("groups":["g"],"social_profile":{"is_verified":true,"verified_type":null},"application_access":["b","a"]})";
const std::string kBasic = "Basic aHViOnMzY3JldA==";  // "hub:s3cret"

TEST_F(Accounts, EveryOperationAsSentAndRead) {
  server_->Enqueue("/oauth2/token", {.status = 200, .body = kGrant});
  auto login = service_->Login("ann@x.test", "a&b=c d");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->AccessToken, "at");
  EXPECT_EQ(login->RefreshToken, "rt");
  EXPECT_EQ(login->ExpiresIn, 3600);
  EXPECT_EQ(login->ExpiresAt, kNow.Add(3599 * base::kSecond));
  auto seen = Last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "grant_type=password&password=a%26b%3Dc+d&username=ann%40x.test");
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.Header("Authorization"), kBasic);

  server_->Enqueue("/oauth2/token", {.status = 200, .body = R"({"access_token":"at2","refresh_token":"rt2","expires_in":0})"});
  auto refreshed = service_->RefreshToken("rt");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(Last().body, "grant_type=refresh_token&refresh_token=rt");
  EXPECT_TRUE(refreshed->IsExpired());

  server_->Enqueue("/api/v2/users", {.status = 201, .body = R"({"access_token":"c","refresh_token":"d","expires_in":60,"id_token":"x"})"});
  auto created = service_->CreateUser({"ann@x.test", "p1", "p2", true, false});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ExpiresAt, kNow.Add(59 * base::kSecond));
  EXPECT_EQ(Last().body,
            R"({"email":"ann@x.test","password1":"p1","password2":"p2","accepted_privacy_policy":true,"subscribe_to_newsletter":false})");
  EXPECT_EQ(Last().Header("Content-Type"), "application/json");
  EXPECT_EQ(Last().Header("Authorization"), kBasic);

  server_->Enqueue("/api/profile", {.status = 200, .body = kProfile});
  auto profile = service_->GetUserProfile("at");
  ASSERT_TRUE(profile);
  EXPECT_EQ(Last().method, "GET");
  EXPECT_EQ(Last().Header("Authorization"), "Bearer at");
  EXPECT_FALSE(Last().HasHeader("Content-Type"));
  EXPECT_EQ(profile->ID, "u-1");
  EXPECT_EQ(profile->Discriminator, 7);
  EXPECT_TRUE(profile->UsernameChanged);
  EXPECT_EQ(profile->AvatarSmallURL, "s.png");
  EXPECT_EQ(profile->VerifiedAt, "2024-01-01T00:00:00Z");
  EXPECT_EQ(profile->ApplicationAccess, (std::vector<std::string>{"b", "a"}));

  for (const auto& [data, body] : std::vector<std::pair<UpdateUserProfileData, std::string>>{
           {{}, "{}"}, {{"bob", std::nullopt}, R"({"username":"bob"})"}, {{std::nullopt, 0}, R"({"avatar_id":0})"},
           {{"bob", 3}, R"({"username":"bob","avatar_id":3})"}}) {
    server_->Enqueue("/api/v2/users/@me", {.status = 200, .body = kProfile});
    ASSERT_TRUE(service_->UpdateUserProfile("at", data));
    EXPECT_EQ(Last().method, "PATCH");
    EXPECT_EQ(Last().body, body);
    EXPECT_EQ(Last().Header("Content-Type"), "application/json");
  }

  server_->Enqueue("/api/v2/avatars", {.status = 200, .body = R"([{"id":1,"image_url":"a.png","is_current":true},{"id":2}])"});
  auto avatars = service_->GetAvatars("at");
  ASSERT_TRUE(avatars);
  ASSERT_EQ(avatars->size(), 2u);
  EXPECT_TRUE((*avatars)[0].IsCurrent);
  EXPECT_EQ((*avatars)[1].ID, 2);

  server_->Enqueue("/api/v2/users/@me/verification", {.status = 200, .body = R"({"uuid":"u","email":"e","email_verified":true})"});
  EXPECT_TRUE(*service_->IsEmailVerified("at"));
  server_->Enqueue("/api/v2/users/@me/verification/send", {.status = 200, .body = R"({"uuid":"u","email":"e"})"});
  EXPECT_TRUE(*service_->SendVerificationEmail("at"));
  EXPECT_EQ(Last().method, "POST");
  EXPECT_EQ(Last().body, "");
  EXPECT_FALSE(Last().HasHeader("Content-Type"));
  server_->Enqueue("/api/v2/users/@me/verification/send", {.status = 204});
  EXPECT_FALSE(service_->SendVerificationEmail("at"));
}

TEST_F(Accounts, ErrorsCarryTheDisplayText) {
  server_->Enqueue("/oauth2/token", {.status = 400, .body = R"({"error_code":"invalid_grant","error_description":"the password is wrong"})"});
  auto st = service_->Login("a", "b");
  ASSERT_FALSE(st);
  EXPECT_EQ(client::AsAPIError(st.error())->ErrorString, "invalid_grant");
  EXPECT_TRUE(st.error().Is(client::ErrBadRequest()));

  server_->Enqueue("/oauth2/token", {.status = 401});
  st = service_->RefreshToken("rt");
  EXPECT_EQ(client::AsAPIError(st.error())->StatusCode, 401);
  EXPECT_EQ(client::AsAPIError(st.error())->ErrorString, "");

  server_->Enqueue("/api/v2/users", {.status = 422, .body = R"({"code":"invalid","fields":{"password2":[{"code":"p2"}],"password1":[{"code":"short"},{"code":"x"}]}})"});
  auto created = service_->CreateUser({"e", "p", "q", true, true});
  EXPECT_EQ(client::AsAPIError(created.error())->ErrorString, "password1:short");

  // A failing encoder: nothing is sent.
  size_t before = server_->Requests().size();
  auto c = client::NewClient(server_->Url("/"), client::Config{}, nullptr);
  auto failing = NewService(c, Config{.marshalCreate = [](const CreateUserData&) -> base::Result<std::string> {
                              return base::Fail("cannot encode");
                            }});
  auto refused = failing->CreateUser({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "cannot encode");
  EXPECT_EQ(server_->Requests().size(), before);
}

TEST(AccountsRecords, SecretsPrintRedacted) {
  Token t{"access-secret", "refresh-secret", 5, {}};
  CreateUserData d{"e@x", "pw1", "pw2", true, false};
  std::string printed = base::Sprintf("%v %+v %v %+v %s", t, t, d, d, Config{.ClientSecret = "cs"});
  EXPECT_EQ(printed, "<redacted> <redacted> <redacted> <redacted> <redacted>");
}

TEST(AccountsRecords, ExpirySaturates) {
  EXPECT_EQ(ExpiryFor(kNow, 3600), kNow.Add(3599 * base::kSecond));
  EXPECT_EQ(ExpiryFor(kNow, 0), kNow.Add(-base::kSecond));
  EXPECT_TRUE(ExpiryFor(kNow, std::numeric_limits<int64_t>::max()).After(kNow.AddDate(200, 0, 0)));
  EXPECT_TRUE(ExpiryFor(kNow, std::numeric_limits<int64_t>::min()).Before(kNow.AddDate(-200, 0, 0)));
}

}  // namespace tova_webservices_accounts_accounts_test
}  // namespace tova::webservices::accounts
