// The accounts service client.
#include "tova/webservices/accounts/accounts.h"

#include <algorithm>
#include <limits>

namespace tova::webservices::accounts {
namespace {

using client::ApiRequestInfo;

struct oAuthResponseFull {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Scope;
  static base::JsonFields JsonDecl() {
    return {"accounts.oAuthResponseFull",
            {base::JsonField<&oAuthResponseFull::AccessToken>("access_token"),
             base::JsonField<&oAuthResponseFull::TokenType>("token_type"),
             base::JsonField<&oAuthResponseFull::ExpiresIn>("expires_in"),
             base::JsonField<&oAuthResponseFull::RefreshToken>("refresh_token"),
             base::JsonField<&oAuthResponseFull::Scope>("scope")}};
  }
};

struct accountCreationResponseFull {
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresIn = 0;
  std::string IdToken;
  std::string TokenType;
  std::string Scope;
  static base::JsonFields JsonDecl() {
    return {"accounts.accountCreationResponseFull",
            {base::JsonField<&accountCreationResponseFull::AccessToken>("access_token"),
             base::JsonField<&accountCreationResponseFull::RefreshToken>("refresh_token"),
             base::JsonField<&accountCreationResponseFull::ExpiresIn>("expires_in"),
             base::JsonField<&accountCreationResponseFull::IdToken>("id_token"),
             base::JsonField<&accountCreationResponseFull::TokenType>("token_type"),
             base::JsonField<&accountCreationResponseFull::Scope>("scope")}};
  }
};

struct avatarImages {
  std::string Small, Medium, Full;
  static base::JsonFields JsonDecl() {
    return {"accounts.avatar", {base::JsonField<&avatarImages::Small>("small"), base::JsonField<&avatarImages::Medium>("medium"),
                                base::JsonField<&avatarImages::Full>("full")}};
  }
};

struct verifiedType {
  std::string Name, Slug;
  static base::JsonFields JsonDecl() {
    return {"accounts.verifiedType", {base::JsonField<&verifiedType::Name>("name"), base::JsonField<&verifiedType::Slug>("slug")}};
  }
};

struct socialProfile {
  bool IsVerified = false;
  std::optional<verifiedType> VerifiedType;
  static base::JsonFields JsonDecl() {
    return {"accounts.socialProfile", {base::JsonField<&socialProfile::IsVerified>("is_verified"),
                                       base::JsonField<&socialProfile::VerifiedType>("verified_type")}};
  }
};

struct userProfileResponseFull {
  std::string ID;
  std::string Username;
  bool UsernameChanged = false;
  std::string UniqueUsername;
  int64_t Discriminator = 0;
  std::string FirstName, LastName, Name, Email;
  avatarImages Avatar;
  std::string VerifiedAt, CreatedAt, LastLoginAt, DateOfBirth;
  std::vector<std::string> Groups;
  socialProfile SocialProfile;
  std::vector<std::string> ApplicationAccess;
  static base::JsonFields JsonDecl() {
    using R = userProfileResponseFull;
    return {"accounts.userProfileResponseFull",
            {base::JsonField<&R::ID>("id"), base::JsonField<&R::Username>("username"),
             base::JsonField<&R::UsernameChanged>("username_changed"), base::JsonField<&R::UniqueUsername>("unique_username"),
             base::JsonField<&R::Discriminator>("discriminator"), base::JsonField<&R::FirstName>("first_name"),
             base::JsonField<&R::LastName>("last_name"), base::JsonField<&R::Name>("name"), base::JsonField<&R::Email>("email"),
             base::JsonField<&R::Avatar>("avatar"), base::JsonField<&R::VerifiedAt>("verified_at"),
             base::JsonField<&R::CreatedAt>("created_at"), base::JsonField<&R::LastLoginAt>("last_login_at"),
             base::JsonField<&R::DateOfBirth>("date_of_birth"), base::JsonField<&R::Groups>("groups"),
             base::JsonField<&R::SocialProfile>("social_profile"),
             base::JsonField<&R::ApplicationAccess>("application_access")}};
  }
};

struct userVerificationResponse {
  std::string UUID, Email;
  bool EmailVerified = false;
  static base::JsonFields JsonDecl() {
    return {"accounts.userVerificationResponse",
            {base::JsonField<&userVerificationResponse::UUID>("uuid"), base::JsonField<&userVerificationResponse::Email>("email"),
             base::JsonField<&userVerificationResponse::EmailVerified>("email_verified")}};
  }
};

struct sendEmailVerificationResponse {
  std::string UUID, Email;
  static base::JsonFields JsonDecl() {
    return {"accounts.sendEmailVerificationResponse", {base::JsonField<&sendEmailVerificationResponse::UUID>("uuid"),
                                                       base::JsonField<&sendEmailVerificationResponse::Email>("email")}};
  }
};

UserProfile ProfileFrom(const userProfileResponseFull& r) {
  return {r.ID,    r.Username,     r.UsernameChanged, r.Discriminator, r.Name,
          r.Email, r.Avatar.Small, r.VerifiedAt,      r.CreatedAt,     r.ApplicationAccess};
}

}  // namespace

base::Time ExpiryFor(const base::Time& now, int64_t expiresIn) {
  // Keep the arithmetic inside what a Duration holds.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  int64_t seconds = std::clamp<int64_t>(expiresIn, -kMaxSeconds, kMaxSeconds) - 1;
  return now.Add(seconds * base::kSecond);
}

bool Token::IsExpired() const { return base::Time::Now().After(ExpiresAt); }

std::shared_ptr<accountsService> NewService(std::shared_ptr<client::DotcomClient> c, Config config) {
  if (!config.nowFunc) config.nowFunc = base::Time::Now;
  if (!config.marshalCreate)
    config.marshalCreate = [](const CreateUserData& d) { return base::JsonMarshal(d); };
  if (!config.marshalUpdate)
    config.marshalUpdate = [](const UpdateUserProfileData& d) { return base::JsonMarshal(d); };
  return std::shared_ptr<accountsService>(new accountsService(std::move(c), std::move(config)));
}

base::Result<Token> accountsService::Grant(const client::FormValues& form) {
  oAuthResponseFull answer;
  client::OAuthErrorResponse error;
  ApiRequestInfo info{.Url = client_->GenerateURL("/oauth2/token"),
                      .Method = "POST",
                      .Payload = client_->GeneratePayload(form),
                      .ContentType = "application/x-www-form-urlencoded",
                      .Auth = client_->BasicAuth(config_.ClientID, config_.ClientSecret),
                      .ResponseStruct = client::DecodeInto(answer),
                      .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return Token{answer.AccessToken, answer.RefreshToken, answer.ExpiresIn, ExpiryFor(config_.nowFunc(), answer.ExpiresIn)};
}

base::Result<Token> accountsService::Login(const std::string& loginName, const std::string& password) {
  return Grant({{"grant_type", {"password"}}, {"username", {loginName}}, {"password", {password}}});
}

base::Result<Token> accountsService::RefreshToken(const std::string& refreshToken) {
  return Grant({{"grant_type", {"refresh_token"}}, {"refresh_token", {refreshToken}}});
}

base::Result<Token> accountsService::CreateUser(const CreateUserData& data) {
  auto body = config_.marshalCreate(data);
  if (!body) return base::Fail(body.error());
  accountCreationResponseFull answer;
  client::UserErrorResponse error;
  ApiRequestInfo info{.Url = client_->GenerateURL("/api/v2/users"),
                      .Method = "POST",
                      .Payload = std::move(*body),
                      .ContentType = "application/json",
                      .Auth = client_->BasicAuth(config_.ClientID, config_.ClientSecret),
                      .ResponseStruct = client::DecodeInto(answer),
                      .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return Token{answer.AccessToken, answer.RefreshToken, answer.ExpiresIn, ExpiryFor(config_.nowFunc(), answer.ExpiresIn)};
}

base::Result<UserProfile> accountsService::Profile(ApiRequestInfo info) {
  userProfileResponseFull answer;
  client::UserErrorResponse error;
  info.ResponseStruct = client::DecodeInto(answer);
  info.ErrorStruct = &error;
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return ProfileFrom(answer);
}

base::Result<UserProfile> accountsService::GetUserProfile(const std::string& accessToken) {
  return Profile({.Url = client_->GenerateURL("/api/profile"), .Method = "GET", .Auth = client_->BearerTokenAuth(accessToken)});
}

base::Result<UserProfile> accountsService::UpdateUserProfile(const std::string& accessToken,
                                                             const UpdateUserProfileData& data) {
  auto body = config_.marshalUpdate(data);
  if (!body) return base::Fail(body.error());
  return Profile({.Url = client_->GenerateURL("/api/v2/users/@me"),
                  .Method = "PATCH",
                  .Payload = std::move(*body),
                  .ContentType = "application/json",
                  .Auth = client_->BearerTokenAuth(accessToken)});
}

base::Result<std::vector<Avatar>> accountsService::GetAvatars(const std::string& accessToken) {
  std::vector<Avatar> answer;
  client::UserErrorResponse error;
  ApiRequestInfo info{.Url = client_->GenerateURL("/api/v2/avatars"),
                      .Method = "GET",
                      .Auth = client_->BearerTokenAuth(accessToken),
                      .ResponseStruct = client::DecodeInto(answer),
                      .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return answer;
}

base::Result<bool> accountsService::IsEmailVerified(const std::string& accessToken) {
  userVerificationResponse answer;
  client::UserErrorResponse error;
  ApiRequestInfo info{.Url = client_->GenerateURL("/api/v2/users/@me/verification"),
                      .Method = "GET",
                      .Auth = client_->BearerTokenAuth(accessToken),
                      .ResponseStruct = client::DecodeInto(answer),
                      .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return answer.EmailVerified;
}

base::Result<bool> accountsService::SendVerificationEmail(const std::string& accessToken) {
  sendEmailVerificationResponse answer;
  client::UserErrorResponse error;
  ApiRequestInfo info{.Url = client_->GenerateURL("/api/v2/users/@me/verification/send"),
                      .Method = "POST",
                      .Auth = client_->BearerTokenAuth(accessToken),
                      .ResponseStruct = client::DecodeInto(answer),
                      .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return true;
}

}  // namespace tova::webservices::accounts
