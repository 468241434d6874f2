// The client of the maker's accounts service: OAuth password and refresh-token grants, account
// creation, the user profile, avatars and e-mail verification, each one request through the
// web-services client. Failures are that client's APIError, returned unchanged; nothing is
// logged here. No mutable state: any number of tasks may call at once.
//
// Tokens, passwords and the creation form print as "<redacted>" with %v and %+v.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "tova/webservices/client/client.h"

namespace tova::webservices::accounts {

struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresIn = 0;
  base::Time ExpiresAt;  // computed: not part of the JSON form
  // True when the system time is after ExpiresAt.
  bool IsExpired() const;
  std::string String() const { return "<redacted>"; }
  static base::JsonFields JsonDecl() {
    return {"accounts.Token",
            {base::JsonField<&Token::AccessToken>("accessToken"), base::JsonField<&Token::RefreshToken>("refreshToken"),
             base::JsonField<&Token::ExpiresIn>("expiresIn")}};
  }
};

struct CreateUserData {
  std::string Email;
  std::string Password1;
  std::string Password2;
  bool AcceptedPrivacyPolicy = false;
  bool SubscribeToNewsletter = false;
  std::string String() const { return "<redacted>"; }
  static base::JsonFields JsonDecl() {
    return {"accounts.CreateUserData",
            {base::JsonField<&CreateUserData::Email>("email"), base::JsonField<&CreateUserData::Password1>("password1"),
             base::JsonField<&CreateUserData::Password2>("password2"),
             base::JsonField<&CreateUserData::AcceptedPrivacyPolicy>("accepted_privacy_policy"),
             base::JsonField<&CreateUserData::SubscribeToNewsletter>("subscribe_to_newsletter")}};
  }
};

// Either part may be absent; an absent part is left out of the body.
struct UpdateUserProfileData {
  std::optional<std::string> Username;
  std::optional<int64_t> AvatarID;
  static base::JsonFields JsonDecl() {
    return {"accounts.UpdateUserProfileData", {base::JsonField<&UpdateUserProfileData::Username>("username,omitempty"),
                                               base::JsonField<&UpdateUserProfileData::AvatarID>("avatar_id,omitempty")}};
  }
};

struct UserProfile {
  std::string ID;
  std::string Username;
  bool UsernameChanged = false;
  int64_t Discriminator = 0;
  std::string Name;
  std::string Email;
  std::string AvatarSmallURL;
  std::string VerifiedAt;
  std::string CreatedAt;
  std::vector<std::string> ApplicationAccess;
  static base::JsonFields JsonDecl() {
    return {"accounts.UserProfile",
            {base::JsonField<&UserProfile::ID>("id"), base::JsonField<&UserProfile::Username>("username"),
             base::JsonField<&UserProfile::UsernameChanged>("username_changed"),
             base::JsonField<&UserProfile::Discriminator>("discriminator"), base::JsonField<&UserProfile::Name>("name"),
             base::JsonField<&UserProfile::Email>("email"), base::JsonField<&UserProfile::AvatarSmallURL>("avatar_small_url"),
             base::JsonField<&UserProfile::VerifiedAt>("verified_at"), base::JsonField<&UserProfile::CreatedAt>("created_at"),
             base::JsonField<&UserProfile::ApplicationAccess>("application_access")}};
  }
};

inline void FormatValue(base::FormatState& st, const UserProfile& p) {
  base::FormatRecord(st, "accounts.UserProfile", "ID", p.ID, "Username", p.Username, "UsernameChanged", p.UsernameChanged,
                     "Discriminator", p.Discriminator, "Name", p.Name, "Email", p.Email, "AvatarSmallURL",
                     p.AvatarSmallURL, "VerifiedAt", p.VerifiedAt, "CreatedAt", p.CreatedAt, "ApplicationAccess",
                     p.ApplicationAccess);
}

struct Avatar {
  int64_t ID = 0;
  std::string ImageURL;
  bool IsCurrent = false;
  static base::JsonFields JsonDecl() {
    return {"accounts.Avatar", {base::JsonField<&Avatar::ID>("id"), base::JsonField<&Avatar::ImageURL>("image_url"),
                                base::JsonField<&Avatar::IsCurrent>("is_current")}};
  }
};

// What the user service holds.
class AccountsService {
 public:
  virtual ~AccountsService() = default;
  virtual base::Result<Token> CreateUser(const CreateUserData& data) = 0;
  virtual base::Result<std::vector<Avatar>> GetAvatars(const std::string& accessToken) = 0;
  virtual base::Result<UserProfile> GetUserProfile(const std::string& accessToken) = 0;
  virtual base::Result<Token> Login(const std::string& loginName, const std::string& password) = 0;
  virtual base::Result<Token> RefreshToken(const std::string& refreshToken) = 0;
  virtual base::Result<UserProfile> UpdateUserProfile(const std::string& accessToken,
                                                      const UpdateUserProfileData& data) = 0;
};

struct Config {
  std::string ClientID{};
  std::string ClientSecret{};  // may be empty
  std::function<base::Time()> nowFunc{};  // the system clock when empty
  // The JSON writer when empty.
  std::function<base::Result<std::string>(const CreateUserData&)> marshalCreate{};
  std::function<base::Result<std::string>(const UpdateUserProfileData&)> marshalUpdate{};
  client::TovaVersionInfo VersionInfo{};
  std::string String() const { return "<redacted>"; }
};

class accountsService final : public AccountsService {
 public:
  base::Result<Token> CreateUser(const CreateUserData& data) override;
  base::Result<std::vector<Avatar>> GetAvatars(const std::string& accessToken) override;
  base::Result<UserProfile> GetUserProfile(const std::string& accessToken) override;
  base::Result<Token> Login(const std::string& loginName, const std::string& password) override;
  base::Result<Token> RefreshToken(const std::string& refreshToken) override;
  base::Result<UserProfile> UpdateUserProfile(const std::string& accessToken, const UpdateUserProfileData& data) override;
  // Offered without a caller in the hub.
  base::Result<bool> IsEmailVerified(const std::string& accessToken);
  base::Result<bool> SendVerificationEmail(const std::string& accessToken);

 private:
  friend std::shared_ptr<accountsService> NewService(std::shared_ptr<client::DotcomClient> c, Config config);
  accountsService(std::shared_ptr<client::DotcomClient> c, Config config)
      : client_(std::move(c)), config_(std::move(config)) {}
  base::Result<Token> Grant(const client::FormValues& form);
  base::Result<UserProfile> Profile(client::ApiRequestInfo info);

  std::shared_ptr<client::DotcomClient> client_;
  Config config_;
};

std::shared_ptr<accountsService> NewService(std::shared_ptr<client::DotcomClient> c, Config config);

// ExpiresAt for a lifetime granted at `now`: now + expiresIn - 1 s, saturating at the ends of
// the time range instead of overflowing.
base::Time ExpiryFor(const base::Time& now, int64_t expiresIn);

}  // namespace tova::webservices::accounts
