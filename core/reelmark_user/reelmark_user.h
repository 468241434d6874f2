// The signed-in user as the clip service asks the hub for it (route "user" through the clip
// service's hub API instance), for the user id of its error reports.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "core/models/user/user.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::reelmark_user {

// The hub's user record, as the core's user service reads it.
using User = ::core::models::user::User;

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
