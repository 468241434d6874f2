// The user's linked video-upload accounts as the hub stores them: per user, the serialized
// token under "UPLOAD_AUTH_<key>" and the profile name under "UPLOAD_AUTH_<key>_NAME" in
// user_settings. One account, YouTube: listing, linking through its sign-in, unlinking, and
// uploading a clip with progress reports to every process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "tova/user/userservice/storage.h"

namespace event_distribution {
class IEventDistributor;
}

namespace tova::user::userservice {

// Broadcast to all groups for each progress report of an upload.
inline constexpr std::string_view kEventLinkedAccountUploadStatus = "EVENT_LINKED_ACCOUNT_UPLOAD_STATUS";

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

// A clip to publish on a linked account; an empty privacy means "unlisted".
struct UploadClipPayload {
  std::string Id;  // the clip's id, echoed in every status event
  std::string AccountKey;
  std::string Path;
  std::string Title;
  std::string Description;
  std::string Privacy;
  static base::JsonFields JsonDecl() {
    return {"userservice.UploadClipPayload",
            {base::JsonField<&UploadClipPayload::Id>("id"), base::JsonField<&UploadClipPayload::AccountKey>("accountKey"),
             base::JsonField<&UploadClipPayload::Path>("path"), base::JsonField<&UploadClipPayload::Title>("title"),
             base::JsonField<&UploadClipPayload::Description>("description"),
             base::JsonField<&UploadClipPayload::Privacy>("privacy")}};
  }
};

// statusCode: 200 on success, the service's status for an error it answered, else 0.
struct UploadResponse {
  std::string Url;
  std::string ReasonForError;
  int64_t StatusCode = 0;
  static base::JsonFields JsonDecl() {
    return {"userservice.UploadResponse",
            {base::JsonField<&UploadResponse::Url>("url"), base::JsonField<&UploadResponse::ReasonForError>("reasonForError"),
             base::JsonField<&UploadResponse::StatusCode>("statusCode")}};
  }
};

enum class uploadStep : int64_t { uploading = 0, processing = 1, success = 2, failure = 3 };

// One progress report; the uploader leaves Id empty (the relay puts the payload's in).
struct uploadStatus {
  std::string Id;
  uploadStep Step = uploadStep::uploading;
  int64_t StepProgress = 0;  // percent
  bool StepProgressIndeterminate = false;
};
using uploadStatusQueue = base::Channel<uploadStatus>;

// What an upload ends with. A failure the service answered has its status and reason and no
// error; any other failure has status 0 and the error. renewedToken: the token to keep
// afterwards, serialized (empty: keep the stored one).
struct uploadResult {
  std::string url;
  int64_t statusCode = 0;
  std::string reason;
  std::string renewedToken;
  std::optional<base::Error> error;
};

// Publishes a file on one kind of account with the account's stored token, putting its
// progress reports on `statuses` in order (a full queue makes it wait).
class uploader {
 public:
  virtual ~uploader() = default;
  virtual uploadResult Upload(const std::string& serializedToken, const std::string& path, const std::string& title,
                              const std::string& description, const std::string& privacy,
                              uploadStatusQueue& statuses) = 0;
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
  // Null: clips cannot be uploaded to the account here.
  std::shared_ptr<uploader> upload{};
};

class linkedAccountService {
 public:
  // The one YouTube account, signing in with `youtubeAuthenticate` and uploading with
  // `youtubeUploader`; upload reports go to `broadcaster`.
  linkedAccountService(std::shared_ptr<userSettingsStorage> settings,
                       std::function<base::Result<linkedAccountAuthentication>()> youtubeAuthenticate = {},
                       std::shared_ptr<uploader> youtubeUploader = nullptr,
                       std::shared_ptr<event_distribution::IEventDistributor> broadcaster = nullptr);

  base::Result<std::vector<LinkedAccount>> GetLinkedAccounts(int64_t userID);
  // Runs the account's sign-in, then stores its token, then its name; a failed sign-in stores
  // nothing and leaves an existing link as it was.
  base::Status AuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload);
  base::Status UnAuthenticateLinkedAccount(int64_t userID, const LinkedAccountPayload& payload);
  // Always succeeds.
  base::Status UnAuthenticateAllLinkedAccount(int64_t userID);
  // Uploads the clip with the account's stored token, broadcasting every report as
  // EVENT_LINKED_ACCOUNT_UPLOAD_STATUS with the payload's id before it returns, and keeps the
  // token the upload ends with. The response is filled also when an error is returned.
  std::pair<UploadResponse, std::optional<base::Error>> UploadClip(int64_t userID, const UploadClipPayload& payload);

  static std::string TokenKey(std::string_view account);  // "UPLOAD_AUTH_%s"
  static std::string NameKey(std::string_view account);   // "UPLOAD_AUTH_%s_NAME"

 private:
  base::Result<const linkedAccountKind*> findAccount(const std::string& key) const;
  void deleteAccountAuthenticationAndName(int64_t userID, const linkedAccountKind& account);

  std::shared_ptr<userSettingsStorage> settings_;
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster_;
  std::vector<linkedAccountKind> linkedAccounts_;
};

}  // namespace tova::user::userservice
