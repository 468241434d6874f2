// Linked video-upload accounts: listing, linking and unlinking.
#include "tova/user/userservice/linked_accounts.h"

#include "lib/base/format.h"

namespace tova::user::userservice {

linkedAccountService::linkedAccountService(std::shared_ptr<userSettingsStorage> settings,
                                           std::function<base::Result<linkedAccountAuthentication>()> youtubeAuthenticate)
    : settings_(std::move(settings)), linkedAccounts_{{"youtube", "YouTube", true, true, std::move(youtubeAuthenticate)}} {}

std::string linkedAccountService::TokenKey(std::string_view account) { return base::Sprintf("UPLOAD_AUTH_%s", account); }
std::string linkedAccountService::NameKey(std::string_view account) { return base::Sprintf("UPLOAD_AUTH_%s_NAME", account); }

base::Result<const linkedAccountKind*> linkedAccountService::findAccount(const std::string& key) const {
  for (const auto& a : linkedAccounts_)
    if (a.key == key) return &a;
  return base::Fail(base::Sprintf("Could not find upload service with name %s", key));
}

base::Result<std::vector<LinkedAccount>> linkedAccountService::GetLinkedAccounts(int64_t userID) {
  std::vector<LinkedAccount> out;
  for (const auto& a : linkedAccounts_) {
    LinkedAccount rec{a.key, a.displayName, a.authenticationAvailable, a.authenticationRequired, false, ""};
    if (a.authenticationAvailable) {
      auto token = settings_->GetUserSetting(userID, TokenKey(a.key));
      if (!token) return base::Fail(token.error());
      rec.Authenticated = !token->empty();
      if (rec.Authenticated) {
        auto name = settings_->GetUserSetting(userID, NameKey(a.key));
        if (!name) return base::Fail(name.error());
        rec.AuthenticatedName = *name;
      }
    }
    out.push_back(std::move(rec));
  }
  return out;
}

void linkedAccountService::deleteAccountAuthenticationAndName(int64_t userID, const linkedAccountKind& account) {
  if (settings_->DeleteUserSettings(userID, TokenKey(account.key))) (void)settings_->DeleteUserSettings(userID, NameKey(account.key));
}

base::Status linkedAccountService::AuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload) {
  auto account = findAccount(payload.Key);
  if (!account) return base::Fail(account.error());
  if (!(*account)->authenticate)
    return base::Fail(base::Sprintf("Upload service %s cannot be linked here", (*account)->key));
  auto signedIn = (*account)->authenticate();
  if (!signedIn) return base::Fail(signedIn.error());
  if (auto st = settings_->SaveUserSetting(userID, TokenKey((*account)->key), signedIn->token); !st) return st;
  return settings_->SaveUserSetting(userID, NameKey((*account)->key), signedIn->name);
}

base::Status linkedAccountService::UnAuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload) {
  auto account = findAccount(payload.Key);
  if (!account) return base::Fail(account.error());
  deleteAccountAuthenticationAndName(userID, **account);
  return {};
}

base::Status linkedAccountService::UnAuthenticateAllLinkedAccount(int64_t userID) {
  for (const auto& a : linkedAccounts_) deleteAccountAuthenticationAndName(userID, a);
  return {};
}

}  // namespace tova::user::userservice
