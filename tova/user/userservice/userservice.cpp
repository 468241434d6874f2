// The user service: current user, log-in, profile, log-out and promotions.
#include "tova/user/userservice/userservice.h"
#include "tova/user/userservice/youtube_upload.h"

#include <sys/stat.h>

#include <cstdlib>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"
#include "shared/eventing/payloads.h"
#include "tova/db/db.h"
#include "tova/setting/setting.h"

namespace tova::user::userservice {
namespace {

namespace accounts = webservices::accounts;

class ServiceSettings final : public BoolSettings {
 public:
  explicit ServiceSettings(const setting::Service& s) : s_(s) {}
  base::Result<bool> Bool(std::string_view key) const override { return s_.Bool(key); }

 private:
  const setting::Service& s_;
};

eventing::EventUserSessionData SessionData(const User& u) {
  eventing::EventUserSessionData d;
  d.UserId = u.ID;
  d.Name = u.Name;
  d.Username = u.Username;
  d.Discriminator = u.Discriminator;
  d.IsUsernameChanged = u.IsUsernameChanged;
  d.AvatarSmallURL = u.AvatarSmallURL;
  d.Email = u.Email;
  d.LoggedIn = u.IsLoggedIn();
  d.CreatedAt = base::FormatRFC3339(u.CreatedAt);
  d.LoginSkipped = u.IsLoginSkipped();
  d.ApplicationAccess = u.ApplicationAccess;
  d.UUID = u.UUID;
  return d;
}

base::Time ParseProfileTime(const std::string& text) {
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  return t ? *t : base::Time{};
}

class SettingsUserProvider final : public setting::setting_functions::UserProvider {
 public:
  explicit SettingsUserProvider(Provider& p) : p_(p) {}
  base::Result<setting::setting_functions::User> Current() override {
    auto u = p_.Current();
    if (!u) return base::Fail(u.error());
    return setting::setting_functions::User{u->UUID};
  }

 private:
  Provider& p_;
};

}  // namespace

std::shared_ptr<setting::setting_functions::UserProvider> AsSettingsUserProvider(Provider& provider) {
  return std::make_shared<SettingsUserProvider>(provider);
}

std::shared_ptr<BoolSettings> FromSettings(const setting::Service& settings) {
  return std::make_shared<ServiceSettings>(settings);
}

std::string SecretsKeyPath(std::string_view dataPath) { return base::path::Join(dataPath, kSecretsKeyFile); }

service::service(Dependencies deps)
    : deps_(std::move(deps)),
      logger_(deps_.logger),
      users_(deps_.db),
      applicationAccess_(deps_.db),
      tracker_(deps_.tracker) {}

service::~service() {
  for (const auto& [event, id] : registrations_) deps_.eventManager->Unregister(event, id);
  scheduler::CancelFunc cancel;
  {
    std::unique_lock<base::RWMutex> lock(schedulerStartStopMutex_);
    cancel = std::move(schedulerCancelFunc_);
    schedulerStarted_ = false;
  }
  if (cancel) cancel();
  tasks_.WaitFor(std::chrono::seconds(10));
}

base::Result<std::shared_ptr<service>> service::New(Dependencies deps) {
  struct Check {
    bool missing;
    const char* what;
  } checks[] = {
      {!deps.db, "Database"},
      {!deps.dotcom, "Dotcom client"},
      {!deps.accounts, "Accounts client"},
      {!deps.broadcaster, "Broadcaster"},
      {!deps.scheduler, "Scheduler"},
      {!deps.eventManager, "Event manager"},
      {!deps.idService, "ID Service"},
      {!deps.settingsService, "Settings Service"},
      {!deps.localizationService, "Localization Service"},
  };
  for (const auto& c : checks)
    if (c.missing) return base::Fail(base::Sprintf("%s can't be nil when creating the user service", c.what));
  if (!deps.logger) deps.logger = std::make_shared<logger::DiscardLogger>();
  if (!deps.tracker) deps.tracker = std::make_shared<setting::setting_functions::DiscardTracker>();
  if (deps.threshold.empty()) deps.threshold = "25";
  if (!deps.clock) deps.clock = base::Time::Now;
  auto sealer = sealing::Sealer::OpenKeyFile(deps.secretsKeyPath);
  if (!sealer && sealer.error().Is(sealing::ErrDamagedKey())) {
    // What was sealed under a damaged key no longer opens, which is being logged out, as with a
    // missing key: a new key is made, and the damaged one is kept beside it, never deleted.
    auto moved = base::MoveAside(deps.secretsKeyPath);
    if (!moved) return base::Fail(base::Errorf("opening the user secrets key: %v; %w", sealer.error(), moved.error()));
    deps.logger->Error(
        "The user secrets key %s is damaged (%v); kept it as %s and made a new one: the stored sign-in no longer "
        "opens, so the user is logged out",
        deps.secretsKeyPath, sealer.error(), moved->target);
    sealer = sealing::Sealer::OpenKeyFile(deps.secretsKeyPath);
  }
  if (!sealer) return base::Fail(base::Errorf("opening the user secrets key: %w", sealer.error()));

  std::shared_ptr<service> s(new service(std::move(deps)));
  s->tokens_ = std::make_shared<tokenDBStorage>(s->deps_.db, *sealer, s->logger_);
  s->userSettings_ = std::make_shared<userSettingsDBStorage>(s->deps_.db, *sealer, s->logger_);
  {
    webSignInOptions signIn = s->deps_.youtubeSignIn;
    if (!signIn.texts) {
      std::weak_ptr<localization::ILocaleUtils> texts = s->deps_.localizationService;
      signIn.texts = [texts](std::string_view key) -> base::Result<std::string> {
        auto locale = texts.lock();
        if (!locale) return base::Fail("no localization");
        return locale->GetLocalizedText(key);
      };
    }
    if (!signIn.logger) signIn.logger = s->logger_;
    if (!signIn.clock) signIn.clock = s->deps_.clock;
    s->linkedAccount_ = std::make_unique<linkedAccountService>(
        s->userSettings_,
        [settings = s->deps_.youtube, signIn]() -> base::Result<linkedAccountAuthentication> {
          auto signedIn = youtubeAuthenticate(settings, signIn);
          if (!signedIn) return base::Fail(signedIn.error());
          return linkedAccountAuthentication{std::move(signedIn->first), std::move(signedIn->second)};
        },
        std::make_shared<youtubeUploader>(s->deps_.youtube, signIn), s->deps_.broadcaster);
  }
  // Rows an older hub wrote in the clear are sealed now.
  if (auto st = s->tokens_->SealPlainRows(); !st) s->logger_->Error("sealing stored tokens: %v", st.error());
  if (auto st = s->userSettings_->SealPlainRows(); !st) s->logger_->Error("sealing stored user settings: %v", st.error());
  (void)s->ensureCurrent();
  return s;
}

base::Status service::ensureCurrent() {
  if (users_.current()) return {};
  auto user = users_.withUUID(std::string(kDefaultUserUUID));
  if (!user) {
    User fresh;
    fresh.UUID = std::string(kDefaultUserUUID);
    if (auto st = users_.insert(fresh); !st) return st;
    user = fresh;
  }
  return users_.setCurrent(*user);
}

base::Result<User> service::Current() {
  auto user = users_.current();
  if (!user) return user;
  if (auto token = tokens_->get(*user)) user->Token = std::move(*token);
  if (auto access = applicationAccess_.get(*user)) user->ApplicationAccess = std::move(*access);
  return user;
}

std::shared_ptr<Tracker> service::tracker() const {
  std::lock_guard<std::mutex> lock(trackerMu_);
  return tracker_;
}

void service::SetTracker(std::shared_ptr<Tracker> tracker) {
  if (!tracker) tracker = std::make_shared<setting::setting_functions::DiscardTracker>();
  std::lock_guard<std::mutex> lock(trackerMu_);
  tracker_ = std::move(tracker);
}

void service::track(const std::string& event, const std::string& userID, std::map<std::string, std::string> properties) {
  properties["app"] = "tova";
  (void)tracker()->Track({event, userID, {properties.begin(), properties.end()}});
}

void service::trackAppError(const base::Error& err, const std::string& source) {
  track("App Error", "", {{"error_message", err.Text()}, {"error_source", source}, {"error_type", "api"}});
}

// ---- log-in ----------------------------------------------------------------------------------

base::Result<User> service::Login(const std::string& email, const std::string& password) {
  auto token = deps_.accounts->Login(email, password);
  if (!token) {
    trackAppError(token.error(), "dotcom/Login");
    return base::Fail(token.error());
  }
  return login(*token);
}

base::Result<User> service::Create(const std::string& email, const std::string& password1, const std::string& password2,
                                   bool acceptedPrivacyPolicy, bool subscribeToNewsletter) {
  auto token = deps_.accounts->CreateUser({email, password1, password2, acceptedPrivacyPolicy, subscribeToNewsletter});
  if (!token) {
    trackAppError(token.error(), "dotcom/CreateUser");
    return base::Fail(token.error());
  }
  return login(*token);
}

base::Result<User> service::login(const accounts::Token& token) {
  auto profile = deps_.accounts->GetUserProfile(token.AccessToken);
  if (!profile) {
    trackAppError(profile.error(), "dotcom/GetUserProfile");
    return base::Fail(profile.error());
  }
  User user;
  if (auto st = loginOrCreateUser(user, token, *profile); !st) return base::Fail(st.error());
  bool personalization = false;
  if (auto enabled = deps_.settingsService->Bool("personalizationEnabled")) {
    personalization = *enabled;
  } else {
    logger_->Error("There was an error retrieving setting for personalization enabled");
  }
  if (personalization) track("Identify", "", {{"user_id", user.UUID}, {"anonymous_id", deps_.idService->AnonymousID()}});
  track("Signed In", "", {});
  deps_.broadcaster->BroadcastToAllGroups(kEventUserLoggedIn, SessionData(user));
  return user;
}

base::Result<User> service::getUserWithProfileOrDefault(const accounts::UserProfile& profile) {
  if (auto u = users_.withUUID(profile.ID)) return u;
  if (auto u = users_.withEmail(profile.Email)) return u;
  return users_.withUUID(std::string(kDefaultUserUUID));
}

base::Status service::loginOrCreateUser(User& user, const accounts::Token& token, const accounts::UserProfile& profile) {
  if (auto found = getUserWithProfileOrDefault(profile)) {
    user = std::move(*found);
  } else {
    user = User{};
    user.UUID = profile.ID;
    user.Email = profile.Email;
  }
  if (auto st = updateProfile(user, profile); !st) return st;
  if (auto st = updateToken(user, token); !st) return st;
  if (users_.setLoginSkipped(user, base::Time{})) user.LoginSkippedAt = base::Time{};
  if (auto st = users_.setCurrent(user); !st) return st;
  user.IsCurrent = true;
  return {};
}

base::Status service::updateProfile(User& user, const accounts::UserProfile& profile) {
  User fresh;
  fresh.ID = user.ID;
  fresh.UUID = profile.ID;
  fresh.Name = profile.Name;
  fresh.Username = profile.Username;
  fresh.AvatarSmallURL = profile.AvatarSmallURL;
  fresh.Email = profile.Email;
  fresh.Discriminator = base::Sprintf("%04d", profile.Discriminator);
  fresh.IsUsernameChanged = profile.UsernameChanged;
  fresh.VerifiedAt = ParseProfileTime(profile.VerifiedAt);
  fresh.CreatedAt = ParseProfileTime(profile.CreatedAt);
  fresh.UpdatedAt = deps_.clock().UTC();
  if (auto st = users_.save(fresh); !st) {
    logger_->Error("error updating user %v with profile %+v: %v", user.ID, profile, st.error());
    return st;
  }
  if (auto st = applicationAccess_.update(fresh, profile.ApplicationAccess); !st) {
    logger_->Error("error updating application accesses for user %v: %v", fresh.ID, st.error());
    return st;
  }
  user.ID = fresh.ID;
  user.UUID = fresh.UUID;
  user.Name = fresh.Name;
  user.Username = fresh.Username;
  user.Discriminator = fresh.Discriminator;
  user.IsUsernameChanged = fresh.IsUsernameChanged;
  user.AvatarSmallURL = fresh.AvatarSmallURL;
  user.Email = fresh.Email;
  user.VerifiedAt = fresh.VerifiedAt;
  user.CreatedAt = fresh.CreatedAt;
  user.UpdatedAt = fresh.UpdatedAt;
  user.ApplicationAccess = profile.ApplicationAccess;
  return {};
}

base::Status service::updateToken(User& user, const accounts::Token& token) {
  Token t;
  t.AccessToken = token.AccessToken;
  t.RefreshToken = token.RefreshToken;
  t.ExpiresIn = token.ExpiresIn;
  t.ExpiresAt = token.ExpiresAt;
  t.CreatedAt = t.UpdatedAt = deps_.clock().UTC();
  if (auto st = tokens_->save(user, t); !st) return st;
  user.Token = std::move(t);
  return {};
}

// ---- profile -------------------------------------------------------------------------------

base::Result<User> service::UpdateProfile(User* user, std::optional<std::string> username, std::optional<int64_t> avatarID) {
  if (!user) return base::Fail("user cannot be nil");
  if (!user->HasAccessToken()) return base::Fail("no access token");
  auto profile = deps_.accounts->UpdateUserProfile(user->GetAccessToken(), {std::move(username), avatarID});
  if (!profile) {
    trackAppError(profile.error(), "dotcom/UpdateUserProfile");
    return base::Fail(profile.error());
  }
  if (auto st = updateProfile(*user, *profile); !st) return base::Fail(st.error());
  return *user;
}

base::Status service::Reload(User* user) {
  if (!user) return base::Fail("user cannot be nil");
  if (!user->HasAccessToken()) return base::Fail("no access token");
  auto profile = deps_.accounts->GetUserProfile(user->GetAccessToken());
  if (!profile) {
    trackAppError(profile.error(), "dotcom/GetUserProfile");
    return base::Fail(profile.error());
  }
  return updateProfile(*user, *profile);
}

std::pair<User, std::optional<base::Error>> service::SkipLogin() {
  auto user = Current();
  if (!user) return {User{}, user.error()};
  if (!user->IsLoggedIn()) {
    base::Time now = deps_.clock().UTC();
    if (auto st = users_.setLoginSkipped(*user, now); !st) return {*user, st.error()};
    user->LoginSkippedAt = now;
  }
  return {*user, std::nullopt};
}

base::Status service::Logout(User* user, const std::string& reason) {
  if (!user) return base::Fail("user cannot be nil");
  if (auto st = tokens_->del(*user); !st) logger_->Error("error deleting tokens for user %v: %v", user->ID, st.error());
  user->Token.reset();
  if (auto st = applicationAccess_.del(*user); !st)
    logger_->Error("error deleting application access for user %v: %v", user->ID, st.error());
  user->ApplicationAccess.clear();
  if (auto st = users_.setLoginSkipped(*user, base::Time{}); !st)
    logger_->Error("error updating login skipped for user %v: %v", user->ID, st.error());
  user->LoginSkippedAt = base::Time{};
  if (auto id = deps_.idService->GenerateAndSaveAnonymousID(); !id)
    logger_->Error("Unable to generate anonymous ID on user logout: %v", id.error());
  (void)linkedAccount_->UnAuthenticateAllLinkedAccount(user->ID);
  track("Signed Out", user->UUID, {{"reason", reason}});
  deps_.broadcaster->BroadcastToAllGroups(kEventUserLoggedOut, eventing::EventUserLogoutData{user->ID, user->UUID, reason});
  return {};
}

base::Result<std::vector<accounts::Avatar>> service::GetAvatars(User* user) {
  if (!user) return base::Fail("user cannot be nil");
  if (!user->HasAccessToken()) return base::Fail("no access token");
  auto avatars = deps_.accounts->GetAvatars(user->GetAccessToken());
  if (!avatars) trackAppError(avatars.error(), "dotcom/GetAvatars");
  return avatars;
}

base::Result<std::string> service::GetPromoCode(const std::string& promotion) {
  auto user = Current();
  if (!user) return base::Fail(user.error());
  if (!user->HasAccessToken()) return base::Fail("no access token");
  auto code = deps_.dotcom->GetPromoCode(promotion, user->GetAccessToken(), user->UUID);
  if (!code) trackAppError(code.error(), "dotcom/GetPromoCode");
  return code;
}

base::Result<std::map<std::string, std::vector<webservices::dotcom::Promo>>> service::GetActivePromos() {
  auto promos = deps_.dotcom->GetActivePromos();
  if (!promos) trackAppError(promos.error(), "dotcom/GetActivePromos");
  return promos;
}

// ---- linked accounts -----------------------------------------------------------------------

base::Result<std::vector<LinkedAccount>> service::GetLinkedAccounts() {
  auto user = Current();
  if (!user) return base::Fail(user.error());
  return linkedAccount_->GetLinkedAccounts(user->ID);
}

base::Status service::AuthenticateLinkedAccount(const LinkedAccountPayload& payload) {
  auto user = Current();
  if (!user) return base::Fail(user.error());
  return linkedAccount_->AuthenticateLinkedAccount(user->ID, payload);
}

base::Status service::UnAuthenticateLinkedAccount(const LinkedAccountPayload& payload) {
  auto user = Current();
  if (!user) return base::Fail(user.error());
  return linkedAccount_->UnAuthenticateLinkedAccount(user->ID, payload);
}

const base::Error& ErrNotAClip() {
  static const base::Error err("not a clip of the clip service");
  return err;
}

namespace {

// The clip's path with every link resolved, when it is a regular file inside the capture folder
// (itself resolved): the caller names the file, so nothing else of the user's may leave.
base::Result<std::string> ClipPath(const std::function<base::Result<std::string>()>& captureFolder,
                                   const std::string& path) {
  if (!captureFolder) return base::Fail("the clip service's capture folder is not known");
  auto folder = captureFolder();
  if (!folder) return base::Fail(base::Errorf("asking the clip service for its capture folder: %v", folder.error()));
  if (folder->empty()) return base::Fail("the clip service names no capture folder");
  auto resolve = [](const std::string& p) -> std::optional<std::string> {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
  };
  auto refuse = [&](std::string_view why) {
    return base::Fail(base::Error::Wrap(base::Sprintf("upload of %q: %s", path, why), ErrNotAClip()));
  };
  auto root = resolve(*folder);
  if (!root) return refuse("the capture folder is missing");
  auto clip = resolve(path);
  if (!clip) return refuse("no such file");
  if (!base::path::IsWithin(*root, *clip)) return refuse("outside the capture folder");
  struct stat st {};
  if (::stat(clip->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
  return *clip;
}

}  // namespace

std::pair<UploadResponse, std::optional<base::Error>> service::UploadClip(const UploadClipPayload& payload) {
  auto user = Current();
  if (!user) return {UploadResponse{}, user.error()};
  auto clip = ClipPath(deps_.captureFolder, payload.Path);
  if (!clip) return {UploadResponse{}, clip.error()};
  UploadClipPayload checked = payload;
  checked.Path = *clip;
  return linkedAccount_->UploadClip(user->ID, checked);
}

}  // namespace tova::user::userservice
