// A current user that never asks the hub: user `id`, or a failure while `id` is 0.
#pragma once

#include <cstdint>

#include "core/models/user/user.h"

namespace core::models::user::testing {

struct FixedUser final : ServiceInterface {
  explicit FixedUser(std::int64_t userId = 1) : id(userId) {}
  std::int64_t id;
  base::Result<User> GetCurrent() override {
    if (id == 0) return base::Fail("no user");
    User u;
    u.Id = id;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

}  // namespace core::models::user::testing
