// The current user as the core sees it. The core keeps no accounts: the hub owns the signed-in
// user and its OAuth token, and every call here asks the hub anew (nothing is cached).
//
// `ServiceInterface` is what other services hold; start-up installs one process-wide value (a
// `UserService`) with SetService. Every operation is safe from any task. The access token is a
// secret: it is never logged nor put into an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace base {
class FormatState;
}

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::models::user {

using HubApi = core::utils::core_module_ipc::tova_api::ApiInstanceI;

struct User {
  std::int64_t Id = 0;
  std::string Name;
  std::string Username;
  std::string Avatar;  // the hub's answer carries none, so it stays empty
  std::string Email;
  bool LoggedIn = false;  // false: nobody is signed in and this is the hub's default user
  std::string Uuid;
  std::vector<std::string> ApplicationAccess;
  std::string CreatedAt;
  static base::JsonFields JsonDecl();

  // The signed-in user's access token, from the hub ("user/token", the text under
  // "userToken"); the record's fields play no part. Uses the process-wide hub client when
  // `hub` is null.
  base::Result<std::string> GetAccessToken(HubApi* hub = nullptr) const;
};

// "%v" and "%+v" print the record's fields (it holds no token).
void FormatValue(base::FormatState& st, const User& user);

class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  // The hub's current user. An answer without a user, or whose user has no positive id, is a
  // failure: links and configurations must never be stored for a user no hub user owns.
  virtual base::Result<User> GetCurrent() = 0;
  // Asks the hub to refresh its signed-in user's token; the answer is not read.
  virtual base::Status RefreshCurrentUserToken() = 0;
};

// Stateless apart from the hub client it calls (the process-wide one when built without).
class UserService final : public ServiceInterface {
 public:
  explicit UserService(std::shared_ptr<HubApi> hub = nullptr) : hub_(std::move(hub)) {}
  base::Result<User> GetCurrent() override;
  base::Status RefreshCurrentUserToken() override;

 private:
  std::shared_ptr<HubApi> Hub() const;
  std::shared_ptr<HubApi> hub_;
};

// The process-wide user service; null until start-up installs it.
std::shared_ptr<ServiceInterface> Service();
void SetService(std::shared_ptr<ServiceInterface> service);

}  // namespace core::models::user
