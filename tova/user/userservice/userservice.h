// The hub's user service: the one owner of the current user. It keeps the user rows of the hub
// database, logs a user in (or creates an account) at the accounts web service, keeps the
// stored profile in step with it, lets the user skip logging in, logs out, keeps the access
// token fresh, and forwards avatar and promotion requests with the user's token. Log-in and
// log-out are announced on the relay "local"; sign-in, sign-out and failed web calls go to
// analytics.
//
// The database is the state: no user is kept in memory, and each Current builds a new record.
// Operations run on public-API request tasks, the scheduler's check task and event-handler
// tasks at once; single statements are atomic on the hub's one connection, and when two
// operations change the same rows the last write wins. RefreshToken alone is serialised
// (refreshMu_), so that concurrent refreshes make one grant: under token rotation a second
// grant with the same refresh token would be refused and log the user out.
//
// Lock order: refreshMu_ before schedulerStartStopMutex; neither is held across a callback of
// the scheduler or the event manager. trackerMu_ is a leaf.
//
// Passwords, tokens and the sealing key never reach a log line, an event or a %v.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task_set.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/scheduler/scheduler.h"
#include "shared/sealing/sealing.h"
#include "tova/appid/appid.h"
#include "tova/localization/localization.h"
#include "tova/logger/logger.h"
#include "tova/setting/setting_functions/setting_functions.h"
#include "tova/user/user.h"
#include "tova/user/userservice/linked_accounts.h"
#include "tova/user/userservice/youtube_oauth.h"
#include "tova/user/userservice/storage.h"
#include "tova/webservices/accounts/accounts.h"
#include "tova/webservices/dotcom/dotcom.h"

namespace tova::setting {
class Service;
}

namespace tova::user::userservice {

inline constexpr std::string_view kEventUserLoggedIn = "EVENT_USER_LOGGED_IN";
inline constexpr std::string_view kEventUserLoggedOut = "EVENT_USER_LOGGED_OUT";
inline constexpr std::string_view kEventUserTokenRefreshed = "EVENT_USER_TOKEN_REFRESHED";
inline constexpr std::string_view kSecretsKeyFile = "user_secrets.key";

// What the service reads of the settings.
class BoolSettings {
 public:
  virtual ~BoolSettings() = default;
  virtual base::Result<bool> Bool(std::string_view key) const = 0;
};
// The hub's settings service as a reader; `settings` must outlive the reader.
std::shared_ptr<BoolSettings> FromSettings(const setting::Service& settings);

using Tracker = setting::setting_functions::Tracker;
using TrackEvent = setting::setting_functions::Event;

// What New takes; every pointer but logger and tracker is required.
struct Dependencies {
  std::shared_ptr<dbconfig::DB> db;
  std::shared_ptr<webservices::dotcom::DotcomService> dotcom;
  std::shared_ptr<webservices::accounts::AccountsService> accounts;
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster;  // the relay "local"
  std::shared_ptr<scheduler::IScheduler> scheduler;
  std::shared_ptr<eventing::IEventManager> eventManager;  // the "local" manager
  std::string threshold;                                  // tokenRefreshPercentageRemainingThreshold; "25" when empty
  std::shared_ptr<logger::Logger> logger;                 // discards when null
  std::shared_ptr<Tracker> tracker;                       // discards when null
  std::shared_ptr<appid::AppIDService> idService;
  std::shared_ptr<const BoolSettings> settingsService;
  std::shared_ptr<localization::ILocaleUtils> localizationService;
  std::function<base::Time()> clock;  // the wall clock when empty
  // The sealing key file, "user_secrets.key" in the hub data folder; required.
  std::string secretsKeyPath;
  // The linked YouTube account's settings and sign-in (browser, the client of the token
  // endpoint and of uploads, page folder); its texts come from localizationService, its log
  // lines go to logger, and its token expiries follow clock.
  youtubeSettings youtube{};
  webSignInOptions youtubeSignIn{};
  // The clip service's capture folder as the user's clip settings name it, asked of the core
  // at each upload; unset, or failing, no clip is uploaded.
  std::function<base::Result<std::string>()> captureFolder{};
};

// An upload's path that is not a regular file inside the capture folder (links resolved): the
// caller's fault, answered 400.
const base::Error& ErrNotAClip();

// The current user as the settings' save callbacks read it (personalizationEnabled's
// "Identify"); `provider` must outlive the adapter.
std::shared_ptr<setting::setting_functions::UserProvider> AsSettingsUserProvider(Provider& provider);

// The key file path in the hub data folder.
std::string SecretsKeyPath(std::string_view dataPath);

class service final : public Provider, public std::enable_shared_from_this<service> {
 public:
  // Refuses a missing collaborator with the first of: "Database can't be nil when creating the
  // user service", then the same for "Dotcom client", "Accounts client", "Broadcaster",
  // "Scheduler", "Event manager", "ID Service", "Settings Service", "Localization Service";
  // then fails when the sealing key cannot be opened. Seals token rows and settings written in
  // the clear by an older hub, then makes sure a row is current (the default user at first
  // start).
  static base::Result<std::shared_ptr<service>> New(Dependencies deps);
  ~service() override;

  // The current row with its token and application access; a token or access read that fails
  // leaves the record logged out or without access.
  base::Result<User> Current() override;
  base::Result<User> Login(const std::string& email, const std::string& password);
  base::Result<User> Create(const std::string& email, const std::string& password1, const std::string& password2,
                            bool acceptedPrivacyPolicy, bool subscribeToNewsletter);
  base::Result<User> UpdateProfile(User* user, std::optional<std::string> username, std::optional<int64_t> avatarID);
  base::Status Reload(User* user);
  // The current record; with a storage failure, that record and the error.
  std::pair<User, std::optional<base::Error>> SkipLogin();
  // Never fails for storage reasons; the row stays current.
  base::Status Logout(User* user, const std::string& reason);
  base::Result<std::vector<webservices::accounts::Avatar>> GetAvatars(User* user);
  base::Result<std::string> GetPromoCode(const std::string& promotion);
  base::Result<std::map<std::string, std::vector<webservices::dotcom::Promo>>> GetActivePromos();
  void SetTracker(std::shared_ptr<Tracker> tracker);

  // Token refresh.
  base::Status RefreshToken(User* user);
  base::Status TokenRefreshStartup();

  // Linked video-upload accounts of the current user.
  base::Result<std::vector<LinkedAccount>> GetLinkedAccounts();
  // Runs the account's browser sign-in and links it for the current user.
  base::Status AuthenticateLinkedAccount(const LinkedAccountPayload& payload);
  base::Status UnAuthenticateLinkedAccount(const LinkedAccountPayload& payload);
  // Uploads a clip to a linked account of the current user, reporting its progress on the
  // relay; the response is filled also when an error is returned.
  // Only a clip of the clip service goes: see ErrNotAClip.
  std::pair<UploadResponse, std::optional<base::Error>> UploadClip(const UploadClipPayload& payload);

  // For tests and diagnostics: whether the periodic check is running.
  bool RefreshSchedulerStarted() const;

 private:
  explicit service(Dependencies deps);

  base::Status ensureCurrent();
  base::Result<User> login(const webservices::accounts::Token& token);
  base::Result<User> getUserWithProfileOrDefault(const webservices::accounts::UserProfile& profile);
  base::Status loginOrCreateUser(User& user, const webservices::accounts::Token& token,
                                 const webservices::accounts::UserProfile& profile);
  base::Status updateProfile(User& user, const webservices::accounts::UserProfile& profile);
  base::Status updateToken(User& user, const webservices::accounts::Token& token);
  void track(const std::string& event, const std::string& userID, std::map<std::string, std::string> properties);
  void trackAppError(const base::Error& err, const std::string& source);
  std::shared_ptr<Tracker> tracker() const;

  base::Status startTokenRefreshScheduler();
  void stopTokenRefreshScheduler();
  void onTokenRefreshSchedulerStop(uint64_t generation);
  base::Status tokenRefreshCheckFunc();
  void registerTokenRefreshEventHandlers();

  Dependencies deps_;
  std::shared_ptr<logger::Logger> logger_;
  userDBStorage users_;
  std::shared_ptr<tokenDBStorage> tokens_;
  applicationAccessDBStorage applicationAccess_;
  std::shared_ptr<userSettingsDBStorage> userSettings_;
  std::unique_ptr<linkedAccountService> linkedAccount_;

  mutable std::mutex trackerMu_;  // guards tracker_
  std::shared_ptr<Tracker> tracker_;

  std::mutex refreshMu_;  // serialises RefreshToken

  // refreshScheduler
  std::string schedulerInterval_ = "24h";
  base::Duration scheduleAccuracy_ = base::kHour;
  mutable base::RWMutex schedulerStartStopMutex_;  // guards the three fields below
  scheduler::CancelFunc schedulerCancelFunc_;
  bool schedulerStarted_ = false;
  uint64_t schedulerGeneration_ = 0;  // bumped by each start; a stop callback clears only its own

  base::TaskSet tasks_;  // cancel calls
  std::vector<std::pair<std::string, std::string>> registrations_;  // event, handler id
};

}  // namespace tova::user::userservice
