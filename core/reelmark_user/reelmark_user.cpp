#include "core/reelmark_user/reelmark_user.h"

#include <mutex>

#include "core/models/reelmark/tova_api/tova_api.h"
#include "lib/base/log.h"

namespace core::reelmark_user {

namespace {
std::mutex& ClipUserMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<IUserService>& ClipUserSlot() {
  static std::shared_ptr<IUserService> service;
  return service;
}
}  // namespace

base::Result<User> UserService::GetCurrent() {
  auto hub = hub_ ? hub_ : models::reelmark::tova_api::Instance();
  if (!hub) {
    base::LogError("%v\r\n", "no hub API instance for the clip service");
    return base::Fail("no hub API instance for the clip service");
  }
  auto answer = hub->Get("user");
  if (answer.Err) {
    base::LogError("%v\r\n", *answer.Err);
    return base::Fail(*answer.Err);
  }
  User user;
  if (answer.Value.is_object()) {
    auto it = answer.Value.find("user");
    // Decoding problems leave the fields the member could not fill empty.
    if (it != answer.Value.end()) (void)base::JsonFromValue(*it, user);
  }
  return user;
}

std::shared_ptr<IUserService> Service() {
  std::lock_guard lock(ClipUserMutex());
  return ClipUserSlot();
}

void SetService(std::shared_ptr<IUserService> service) {
  std::lock_guard lock(ClipUserMutex());
  ClipUserSlot() = std::move(service);
}

}  // namespace core::reelmark_user
