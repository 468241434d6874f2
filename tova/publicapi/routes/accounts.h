// The main API's account handlers: log-in (or skipping it), log-out, account creation, the
// profile and its reload, the access token, avatars, and the user's linked video-upload
// accounts. Both records delegate to the hub's user service and shape its user record into the
// one form the client reads (jsonUser).
//
// Log-in, creation and profile update report a failure with status 200 and the key "error"
// (the client tells them apart by the key); every other account route answers failures 500.
//
// Secrets: the payloads print their passwords as "<redacted>" and are never logged; the access
// token answered by GET /user/token goes into no log line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "tova/publicapi/responses.h"
#include "tova/user/user.h"
#include "tova/user/userservice/linked_accounts.h"
#include "tova/webservices/accounts/accounts.h"

namespace tova::user::userservice {
class service;
}

namespace tova::publicapi {

// The user service as these handlers call it. Operations on a user change the given record.
class userService {
 public:
  virtual ~userService() = default;
  // The current user with its token and application access; fails when none is stored.
  virtual base::Result<user::User> Current() = 0;
  virtual base::Result<user::User> Login(const std::string& email, const std::string& password) = 0;
  virtual base::Result<user::User> SkipLogin() = 0;
  virtual base::Status Logout(user::User& user, const std::string& reason) = 0;
  virtual base::Result<user::User> Create(const std::string& email, const std::string& password1,
                                          const std::string& password2, bool acceptedPrivacyPolicy,
                                          bool subscribeToNewsletter) = 0;
  virtual base::Result<user::User> UpdateProfile(user::User& user, std::optional<std::string> username,
                                                 std::optional<std::int64_t> avatarID) = 0;
  virtual base::Status Reload(user::User& user) = 0;
  virtual base::Status RefreshToken(user::User& user) = 0;
  virtual base::Result<std::vector<webservices::accounts::Avatar>> GetAvatars(user::User& user) = 0;
};

// The same service through its linked-account operations.
class linkedAccountService {
 public:
  virtual ~linkedAccountService() = default;
  virtual base::Result<std::vector<user::userservice::LinkedAccount>> GetLinkedAccounts() = 0;
  virtual base::Status AuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload& payload) = 0;
  virtual base::Status UnAuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload& payload) = 0;
  virtual std::pair<user::userservice::UploadResponse, std::optional<base::Error>> UploadClip(
      const user::userservice::UploadClipPayload& payload) = 0;
};

// The hub's user service seen through the two interfaces.
std::shared_ptr<userService> UsersFrom(std::shared_ptr<user::userservice::service> users);
std::shared_ptr<linkedAccountService> LinkedAccountsFrom(std::shared_ptr<user::userservice::service> users);

struct LoginPayload {
  std::string Email;
  std::string Password;
  static base::JsonFields JsonDecl();
};
void FormatValue(base::FormatState& st, const LoginPayload& p);

struct CreateUserPayload {
  std::string Email;
  std::string Password1;
  std::string Password2;
  bool AcceptedPrivacyPolicy = false;
  bool SubscribeToNewsletter = false;
  static base::JsonFields JsonDecl();
};
void FormatValue(base::FormatState& st, const CreateUserPayload& p);

// An absent key leaves that item unchanged.
struct UpdateProfilePayload {
  std::optional<std::string> Username;
  std::optional<std::int64_t> AvatarID;
  static base::JsonFields JsonDecl();
};

// The user as the client sees it, keys in this order; the account fields are filled only for a
// user who holds a token.
struct jsonUser {
  std::int64_t ID = 0;
  std::string Name;
  std::string Username;
  std::string Discriminator;
  bool IsUsernameChanged = false;
  std::string AvatarSmallUrl;
  std::string Email;
  bool LoggedIn = false;
  bool LoginSkipped = false;
  std::string UUID;
  std::vector<std::string> ApplicationAccess;
  std::string CreatedAt;
  bool LoggedInWithoutRefreshToken = false;
  static base::JsonFields JsonDecl();
};

jsonUser makeJsonUser(const user::User& user);
// 200 with {"user": jsonUser}.
HandlerResult userResponse(const user::User& user);
// The text the client is shown for a failed log-in, creation or profile update: empty for none,
// "connection_error" for the accounts client's time-out, the accounts service's error string
// (else its status code in decimal) for its refusals, else the error's own text.
std::string createError(const std::optional<base::Error>& err);

struct UserHandler {
  std::shared_ptr<userService> Service;

  HandlerResult Login(LoginPayload& payload) const;
  HandlerResult SkipLogin() const;
  HandlerResult Logout() const;
  HandlerResult Current() const;
  HandlerResult Create(CreateUserPayload& payload) const;
  HandlerResult UpdateProfile(UpdateProfilePayload& payload) const;
  // A failed reload is only logged: the answer is the user as held.
  HandlerResult Reload() const;
  HandlerResult GetAccessToken() const;
  HandlerResult RefreshToken() const;
  HandlerResult GetAvatars() const;
};

struct UserLinkedAccountHandler {
  std::shared_ptr<linkedAccountService> Service;

  HandlerResult LinkedAccounts() const;
  HandlerResult AuthenticateLinkedAccount(user::userservice::LinkedAccountPayload& payload) const;
  HandlerResult UnAuthenticateLinkedAccount(user::userservice::LinkedAccountPayload& payload) const;
  // The video service's own refusals are answered 200 with their status and reason; other
  // failures 500.
  HandlerResult UploadClip(user::userservice::UploadClipPayload& payload) const;
};

}  // namespace tova::publicapi
