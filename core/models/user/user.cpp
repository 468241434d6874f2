/*
 * Turns answers from the hub into user records, access tokens and refresh requests. Each operation
 * picks its client when it is called, the one it was given or else the process-wide instance, and
 * sends one Get. A missing client, a reported error or, where the answer is read, one of the wrong
 * shape becomes a failed result. The installed service sits in an atomic shared pointer, so a
 * reader keeps its own reference even while another task replaces the service.
 */
#include "core/models/user/user.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::models::user {

namespace tova_api = core::utils::core_module_ipc::tova_api;

void FormatValue(base::FormatState& st, const User& u) {
  base::FormatRecord(st, "user.User", "Id", u.Id, "Name", u.Name, "Username", u.Username, "Avatar", u.Avatar, "Email",
                     u.Email, "LoggedIn", u.LoggedIn, "Uuid", u.Uuid, "ApplicationAccess", u.ApplicationAccess,
                     "CreatedAt", u.CreatedAt);
}

base::JsonFields User::JsonDecl() {
  return {"User",
          {base::JsonField<&User::Id>("id"), base::JsonField<&User::Name>("name"),
           base::JsonField<&User::Username>("username"), base::JsonField<&User::Avatar>("avatar"),
           base::JsonField<&User::Email>("email"), base::JsonField<&User::LoggedIn>("loggedIn"),
           base::JsonField<&User::Uuid>("uuid"), base::JsonField<&User::ApplicationAccess>("applicationAccess"),
           base::JsonField<&User::CreatedAt>("createdAt")}};
}

namespace {

std::shared_ptr<HubApi> Resolve(const std::shared_ptr<HubApi>& given) { return given ? given : tova_api::Instance(); }

const base::Error& ErrNoHubClient() {
  static const base::Error e = base::Error::New("the hub client is not set up");
  return e;
}

}  // namespace

base::Result<std::string> User::GetAccessToken(HubApi* hub) const {
  // Owns the process-wide client until the function returns, since hub is only a raw pointer into
  // it. A caller that passes its own client has to keep that one alive during the call.
  std::shared_ptr<HubApi> process;
  if (hub == nullptr) {
    process = tova_api::Instance();
    hub = process.get();
  }
  if (hub == nullptr) return base::Fail(ErrNoHubClient());
  auto got = hub->Get("user/token");
  if (got.Err) {
    base::LogError("%v\r\n", *got.Err);
    return base::Fail(*got.Err);
  }
  // Only the kind of the value is named in the failure: the answer may hold the token itself.
  if (!got.Value.is_object() || !got.Value.contains("userToken") || !got.Value["userToken"].is_string()) {
    return base::Fail("the hub's token answer has no user token");
  }
  return got.Value["userToken"].get<std::string>();
}

std::shared_ptr<HubApi> UserService::Hub() const { return Resolve(hub_); }

base::Result<User> UserService::GetCurrent() {
  auto hub = Hub();
  if (!hub) return base::Fail(ErrNoHubClient());
  auto got = hub->Get("user");
  if (got.Err) {
    base::LogError("%v\r\n", *got.Err);
    return base::Fail(*got.Err);
  }
  if (!got.Value.is_object()) return base::Fail("the hub's user answer is not a JSON object");
  auto it = got.Value.find("user");
  if (it == got.Value.end() || !it->is_object()) return base::Fail("the hub's user answer has no user");
  User user;
  // The nested object goes back to text because the field table from JsonDecl is applied by an
  // unmarshal that reads text.
  auto text = base::JsonMarshal(*it);
  if (!text) return base::Fail(text.error());
  // Lenient: a field of the wrong type stays empty while the others fill.
  (void)base::JsonUnmarshal(*text, user);
  // This catches what the lenient read lets through: an id given as "7" instead of 7 leaves Id at
  // 0 and fails here.
  if (user.Id <= 0) return base::Fail("the hub's user has no valid id");
  return user;
}

base::Status UserService::RefreshCurrentUserToken() {
  auto hub = Hub();
  if (!hub) return base::Fail(ErrNoHubClient());
  auto got = hub->Get("user/token/refresh");
  // The error is handed to the caller without a log line, unlike in the two calls above.
  if (got.Err) return base::Fail(*got.Err);
  return {};
}

namespace {
std::atomic<std::shared_ptr<ServiceInterface>> gService;
}

std::shared_ptr<ServiceInterface> Service() { return gService.load(); }
void SetService(std::shared_ptr<ServiceInterface> service) { gService.store(std::move(service)); }

}  // namespace core::models::user
