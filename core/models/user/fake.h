// A current-user service for tests: the user `id`, or the failure "hub down" while `fail` is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/models/user/user.h"

namespace core::models::user {

class FakeUserService final : public ServiceInterface {
 public:
  std::atomic<std::int64_t> id{1};
  std::atomic<bool> fail{false};
  std::atomic<int> asked{0};  // GetCurrent calls
  base::Result<User> GetCurrent() override {
    ++asked;
    if (fail) return base::Fail("hub down");
    User u;
    u.Id = id;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

}  // namespace core::models::user
