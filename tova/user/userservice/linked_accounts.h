// The user's linked video-upload accounts as the hub stores them: per user, the serialized
// token under "UPLOAD_AUTH_<key>" and the profile name under "UPLOAD_AUTH_<key>_NAME" in
// user_settings. One account, YouTube: listing, linking through its sign-in and unlinking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "tova/user/userservice/storage.h"

namespace tova::user::userservice {

struct LinkedAccount {
  std::string Key;
  std::string DisplayName;
  bool AuthenticationAvailable = false;
  bool AuthenticationRequired = false;
  bool Authenticated = false;
  std::string AuthenticatedName;
  static base::JsonFields JsonDecl() {
    return {"userservice.LinkedAccount",
            {base::JsonField<&LinkedAccount::Key>("key"), base::JsonField<&LinkedAccount::DisplayName>("display_name"),
             base::JsonField<&LinkedAccount::AuthenticationAvailable>("authentication_available"),
             base::JsonField<&LinkedAccount::AuthenticationRequired>("authentication_required"),
             base::JsonField<&LinkedAccount::Authenticated>("authenticated"),
             base::JsonField<&LinkedAccount::AuthenticatedName>("authenticated_name")}};
  }
};

struct LinkedAccountPayload {
  std::string Key;
  static base::JsonFields JsonDecl() { return {"userservice.LinkedAccountPayload", {base::JsonField<&LinkedAccountPayload::Key>("key")}}; }
};

// What a completed sign-in gives: the profile name (maybe empty) and the serialized token.
struct linkedAccountAuthentication {
  std::string name;
  std::string token;
};

// One linkable account.
struct linkedAccountKind {
  std::string key;
  std::string displayName;
  bool authenticationAvailable = true;
  bool authenticationRequired = true;
  // Runs the account's sign-in; unset: the account cannot be linked here.
  std::function<base::Result<linkedAccountAuthentication>()> authenticate{};
};

class linkedAccountService {
 public:
  // The one YouTube account, signing in with `youtubeAuthenticate`.
  linkedAccountService(std::shared_ptr<userSettingsStorage> settings,
                       std::function<base::Result<linkedAccountAuthentication>()> youtubeAuthenticate = {});

  base::Result<std::vector<LinkedAccount>> GetLinkedAccounts(int64_t userID);
  // Runs the account's sign-in, then stores its token, then its name; a failed sign-in stores
  // nothing and leaves an existing link as it was.
  base::Status AuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload);
  base::Status UnAuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload);
  // Always succeeds.
  base::Status UnAuthenticateAllLinkedAccount(int64_t userID);

  static std::string TokenKey(std::string_view account);  // "UPLOAD_AUTH_%s"
  static std::string NameKey(std::string_view account);   // "UPLOAD_AUTH_%s_NAME"

 private:
  base::Result<const linkedAccountKind*> findAccount(const std::string& key) const;
  void deleteAccountAuthenticationAndName(int64_t userID, const linkedAccountKind& account);

  std::shared_ptr<userSettingsStorage> settings_;
  std::vector<linkedAccountKind> linkedAccounts_;
};

}  // namespace tova::user::userservice
