// The signed-in user as the clip service asks the hub for it (route "user" through the clip
// service's hub API instance), for the user id of its error reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::reelmark_user {

struct User {
  int64_t Id = 0;
  std::string Name;
  std::string Username;
  std::string Avatar;
  std::string Email;
  bool LoggedIn = false;
  std::string Uuid;
  std::vector<std::string> ApplicationAccess;
  std::string CreatedAt;
  bool operator==(const User&) const = default;
  static base::JsonFields JsonDecl() {
    return {"User",
            {base::JsonField<&User::Id>("id"), base::JsonField<&User::Name>("name"),
             base::JsonField<&User::Username>("username"), base::JsonField<&User::Avatar>("avatar"),
             base::JsonField<&User::Email>("email"), base::JsonField<&User::LoggedIn>("loggedIn"),
             base::JsonField<&User::Uuid>("uuid"), base::JsonField<&User::ApplicationAccess>("applicationAccess"),
             base::JsonField<&User::CreatedAt>("createdAt")}};
  }
};

class IUserService {
 public:
  virtual ~IUserService() = default;
  virtual base::Result<User> GetCurrent() = 0;
};

// Stateless; safe from any task.
class UserService final : public IUserService {
 public:
  // `hub` null: the process-wide clip hub instance at each call.
  explicit UserService(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub = nullptr)
      : hub_(std::move(hub)) {}
  // A failed request fails (its text logged) with an empty user. An answer without a readable
  // member "user" (not an object, or a member of the wrong shape) is an empty user, no error.
  base::Result<User> GetCurrent() override;

 private:
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub_;
};

// The process-wide service (null until the core's start-up installs it).
std::shared_ptr<IUserService> Service();
void SetService(std::shared_ptr<IUserService> service);

}  // namespace core::reelmark_user
