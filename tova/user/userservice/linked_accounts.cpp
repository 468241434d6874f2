// Linked video-upload accounts: listing, linking and unlinking.
#include "tova/user/userservice/linked_accounts.h"

#include "lib/base/format.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/payloads.h"
#include "shared/panicprotection/panicprotection.h"

namespace tova::user::userservice {

linkedAccountService::linkedAccountService(std::shared_ptr<userSettingsStorage> settings,
                                           std::function<base::Result<linkedAccountAuthentication>()> youtubeAuthenticate,
                                           std::shared_ptr<uploader> youtubeUploader,
                                           std::shared_ptr<event_distribution::IEventDistributor> broadcaster)
    : settings_(std::move(settings)),
      broadcaster_(std::move(broadcaster)),
      linkedAccounts_{{"youtube", "YouTube", true, true, std::move(youtubeAuthenticate), std::move(youtubeUploader)}} {}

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

std::pair<UploadResponse, std::optional<base::Error>> linkedAccountService::UploadClip(int64_t userID,
                                                                                     const UploadClipPayload& payload) {
  auto account = findAccount(payload.AccountKey);
  if (!account) return {UploadResponse{}, account.error()};
  const linkedAccountKind& kind = **account;
  if (!kind.upload) return {UploadResponse{}, base::Error(base::Sprintf("Upload service %s cannot upload here", kind.key))};
  auto token = settings_->GetUserSetting(userID, TokenKey(kind.key));
  if (!token) return {UploadResponse{}, token.error()};

  // The reports go out on a task of their own, in order, each with the clip's id; the queue is
  // closed after the last one and the relay has broadcast them all before this returns.
  auto statuses = std::make_shared<uploadStatusQueue>(210);
  struct relayTask {
    std::shared_ptr<uploadStatusQueue> statuses;
    base::Task task;
    ~relayTask() {
      (void)statuses->Close();
      task.Join();
    }
  } relay{statuses, ::panicprotection::CallWithPanicProtectionInNewTask(
                        [statuses, broadcaster = broadcaster_, id = payload.Id] {
                          while (auto status = statuses->Receive()) {
                            if (!broadcaster) continue;
                            broadcaster->BroadcastToAllGroups(
                                kEventLinkedAccountUploadStatus,
                                eventing::LinkedAccountUploadStatus{1, id, static_cast<int64_t>(status->Step),
                                                                    status->StepProgress,
                                                                    status->StepProgressIndeterminate});
                          }
                        },
                        "linked account upload status relay", false)};

  uploadResult result =
      kind.upload->Upload(*token, payload.Path, payload.Title, payload.Description, payload.Privacy, *statuses);
  UploadResponse response{result.url, result.reason, result.statusCode};
  if (result.error) return {response, result.error};
  if (!result.renewedToken.empty())
    if (auto st = settings_->SaveUserSetting(userID, TokenKey(kind.key), result.renewedToken); !st)
      return {response, st.error()};
  return {response, std::nullopt};
}

}  // namespace tova::user::userservice
