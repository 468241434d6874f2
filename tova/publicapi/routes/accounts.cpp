// The main API's account and linked-account handlers.
#include "tova/publicapi/routes/accounts.h"

#include "lib/base/log.h"
#include "tova/user/userservice/userservice.h"
#include "tova/webservices/client/client.h"

namespace tova::publicapi {

using base::JsonField;

namespace {

constexpr std::string_view kRedacted = "<redacted>";

class Users final : public userService, public linkedAccountService {
 public:
  explicit Users(std::shared_ptr<user::userservice::service> s) : s_(std::move(s)) {}
  base::Result<user::User> Current() override { return s_->Current(); }
  base::Result<user::User> Login(const std::string& email, const std::string& password) override {
    return s_->Login(email, password);
  }
  base::Result<user::User> SkipLogin() override {
    auto [user, err] = s_->SkipLogin();
    if (err) return base::Fail(*err);
    return user;
  }
  base::Status Logout(user::User& user, const std::string& reason) override { return s_->Logout(&user, reason); }
  base::Result<user::User> Create(const std::string& email, const std::string& password1, const std::string& password2,
                                  bool acceptedPrivacyPolicy, bool subscribeToNewsletter) override {
    return s_->Create(email, password1, password2, acceptedPrivacyPolicy, subscribeToNewsletter);
  }
  base::Result<user::User> UpdateProfile(user::User& user, std::optional<std::string> username,
                                         std::optional<std::int64_t> avatarID) override {
    return s_->UpdateProfile(&user, std::move(username), avatarID);
  }
  base::Status Reload(user::User& user) override { return s_->Reload(&user); }
  base::Status RefreshToken(user::User& user) override { return s_->RefreshToken(&user); }
  base::Result<std::vector<webservices::accounts::Avatar>> GetAvatars(user::User& user) override {
    return s_->GetAvatars(&user);
  }
  base::Result<std::vector<user::userservice::LinkedAccount>> GetLinkedAccounts() override {
    return s_->GetLinkedAccounts();
  }
  base::Status AuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload& payload) override {
    return s_->AuthenticateLinkedAccount(payload);
  }
  base::Status UnAuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload& payload) override {
    return s_->UnAuthenticateLinkedAccount(payload);
  }
  std::pair<user::userservice::UploadResponse, std::optional<base::Error>> UploadClip(
      const user::userservice::UploadClipPayload& payload) override {
    return s_->UploadClip(payload);
  }

 private:
  std::shared_ptr<user::userservice::service> s_;
};

HandlerResult Failure(std::string key, const base::Error& err) { return MakeResult(std::move(key), {}, 500, err); }

// The failure form of log-in, creation and profile update: 200 with the key "error".
HandlerResult ClientError(const base::Error& err) { return MakeResult("error", createError(err)); }

}  // namespace

std::shared_ptr<userService> UsersFrom(std::shared_ptr<user::userservice::service> users) {
  return std::make_shared<Users>(std::move(users));
}

std::shared_ptr<linkedAccountService> LinkedAccountsFrom(std::shared_ptr<user::userservice::service> users) {
  return std::make_shared<Users>(std::move(users));
}

base::JsonFields LoginPayload::JsonDecl() {
  return {"LoginPayload", {JsonField<&LoginPayload::Email>("email"), JsonField<&LoginPayload::Password>("password")}};
}

void FormatValue(base::FormatState& st, const LoginPayload& p) {
  base::FormatRecord(st, "publicapi.LoginPayload", "Email", p.Email, "Password", kRedacted);
}

base::JsonFields CreateUserPayload::JsonDecl() {
  using P = CreateUserPayload;
  return {"CreateUserPayload",
          {JsonField<&P::Email>("email"), JsonField<&P::Password1>("password1"), JsonField<&P::Password2>("password2"),
           JsonField<&P::AcceptedPrivacyPolicy>("acceptedPrivacyPolicy"),
           JsonField<&P::SubscribeToNewsletter>("subscribeToNewsletter")}};
}

void FormatValue(base::FormatState& st, const CreateUserPayload& p) {
  base::FormatRecord(st, "publicapi.CreateUserPayload", "Email", p.Email, "Password1", kRedacted, "Password2", kRedacted,
                     "AcceptedPrivacyPolicy", p.AcceptedPrivacyPolicy, "SubscribeToNewsletter", p.SubscribeToNewsletter);
}

base::JsonFields UpdateProfilePayload::JsonDecl() {
  return {"UpdateProfilePayload",
          {JsonField<&UpdateProfilePayload::Username>("username"), JsonField<&UpdateProfilePayload::AvatarID>("avatarId")}};
}

base::JsonFields jsonUser::JsonDecl() {
  using U = jsonUser;
  return {"jsonUser",
          {JsonField<&U::ID>("id"), JsonField<&U::Name>("name"), JsonField<&U::Username>("username"),
           JsonField<&U::Discriminator>("discriminator"), JsonField<&U::IsUsernameChanged>("isUsernameChanged"),
           JsonField<&U::AvatarSmallUrl>("avatarSmallUrl"), JsonField<&U::Email>("email"),
           JsonField<&U::LoggedIn>("loggedIn"), JsonField<&U::LoginSkipped>("loginSkipped"),
           JsonField<&U::UUID>("uuid"), JsonField<&U::ApplicationAccess>("applicationAccess"),
           JsonField<&U::CreatedAt>("createdAt"),
           JsonField<&U::LoggedInWithoutRefreshToken>("loggedInWithoutRefreshToken")}};
}

jsonUser makeJsonUser(const user::User& user) {
  jsonUser j;
  j.ID = user.ID;
  j.LoggedIn = user.IsLoggedIn();
  j.LoginSkipped = user.IsLoginSkipped();
  if (user.IsLoggedIn()) {
    j.Name = user.Name;
    j.Username = user.Username;
    j.Discriminator = user.Discriminator;
    j.IsUsernameChanged = user.IsUsernameChanged;
    j.AvatarSmallUrl = user.AvatarSmallURL;
    j.Email = user.Email;
    j.UUID = user.UUID;
    j.ApplicationAccess = user.ApplicationAccess;
    j.CreatedAt = user.CreatedAt.Format("2006-01-02T15:04:05-07:00");
    j.LoggedInWithoutRefreshToken = !user.HasRefreshToken();
  }
  return j;
}

HandlerResult userResponse(const user::User& user) { return MakeResult("user", makeJsonUser(user)); }

std::string createError(const std::optional<base::Error>& err) {
  if (!err) return "";
  if (err->Is(webservices::client::ErrTimeout())) return "connection_error";
  if (const auto* api = webservices::client::AsAPIError(*err)) {
    if (!api->ErrorString.empty()) return api->ErrorString;
    return std::to_string(api->StatusCode);
  }
  return err->Text();
}

// ---- UserHandler -----------------------------------------------------------------------------

HandlerResult UserHandler::Login(LoginPayload& payload) const {
  auto user = Service->Login(payload.Email, payload.Password);
  if (!user) return ClientError(user.error());
  return userResponse(*user);
}

HandlerResult UserHandler::SkipLogin() const {
  auto user = Service->SkipLogin();
  if (!user) return Failure("user", user.error());
  return userResponse(*user);
}

HandlerResult UserHandler::Logout() const {
  auto user = Service->Current();
  if (!user) return Failure("user", user.error());
  if (auto st = Service->Logout(*user, "user_action"); !st) return Failure("user", st.error());
  return userResponse(*user);
}

HandlerResult UserHandler::Current() const {
  auto user = Service->Current();
  if (!user) {
    base::LogError("Error getting user from dotcom: %s", user.error());
    return Failure("user", user.error());
  }
  return userResponse(*user);
}

HandlerResult UserHandler::Create(CreateUserPayload& payload) const {
  auto user = Service->Create(payload.Email, payload.Password1, payload.Password2, payload.AcceptedPrivacyPolicy,
                              payload.SubscribeToNewsletter);
  if (!user) return ClientError(user.error());
  return userResponse(*user);
}

HandlerResult UserHandler::UpdateProfile(UpdateProfilePayload& payload) const {
  auto user = Service->Current();
  if (!user) return Failure("user", user.error());
  auto updated = Service->UpdateProfile(*user, payload.Username, payload.AvatarID);
  if (!updated) {
    base::LogError("Error while updating user profile on dotcom %v: %v", user->ID, updated.error());
    return ClientError(updated.error());
  }
  return userResponse(*updated);
}

HandlerResult UserHandler::Reload() const {
  auto user = Service->Current();
  if (!user) return Failure("user", user.error());
  if (auto st = Service->Reload(*user); !st) base::LogWarn("Error while reloading user %v: %v", user->ID, st.error());
  return userResponse(*user);
}

HandlerResult UserHandler::GetAccessToken() const {
  auto user = Service->Current();
  if (!user) return Failure("userToken", user.error());
  if (!user->HasAccessToken()) {
    base::LogWarn("No access token for user %v", user->ID);
    return Failure("userToken", base::Error("no access token"));
  }
  // Only the answer carries it: nothing here logs a success.
  return MakeResult("userToken", user->GetAccessToken());
}

HandlerResult UserHandler::RefreshToken() const {
  auto user = Service->Current();
  if (!user) return Failure("userTokenRefresh", user.error());
  if (auto st = Service->RefreshToken(*user); !st) return Failure("userTokenRefresh", st.error());
  return MakeResult("userTokenRefresh");
}

HandlerResult UserHandler::GetAvatars() const {
  auto user = Service->Current();
  if (!user) return Failure("avatars", user.error());
  auto avatars = Service->GetAvatars(*user);
  if (!avatars) return Failure("avatars", avatars.error());
  return MakeResult("avatars", *avatars);
}

// ---- UserLinkedAccountHandler ------------------------------------------------------------------

HandlerResult UserLinkedAccountHandler::LinkedAccounts() const {
  auto accounts = Service->GetLinkedAccounts();
  if (!accounts) return Failure("linkedAccounts", accounts.error());
  return MakeResult("linkedAccounts", *accounts);
}

HandlerResult UserLinkedAccountHandler::AuthenticateLinkedAccount(user::userservice::LinkedAccountPayload& payload) const {
  if (auto st = Service->AuthenticateLinkedAccount(payload); !st) return Failure("authenticate", st.error());
  return MakeResult("authenticate");
}

HandlerResult UserLinkedAccountHandler::UnAuthenticateLinkedAccount(
    user::userservice::LinkedAccountPayload& payload) const {
  if (auto st = Service->UnAuthenticateLinkedAccount(payload); !st) return Failure("unauthenticate", st.error());
  return MakeResult("unauthenticate");
}

HandlerResult UserLinkedAccountHandler::UploadClip(user::userservice::UploadClipPayload& payload) const {
  auto [response, err] = Service->UploadClip(payload);
  if (err && err->Is(user::userservice::ErrNotAClip())) return MakeResult("uploadClip", {}, 400, *err);
  if (err) return Failure("uploadClip", *err);
  return MakeResult("uploadClip", response);
}

}  // namespace tova::publicapi
