// The analytics service's post.
#include "core/utils/analytics/analytics.h"

#include <mutex>

namespace core::utils::analytics {

namespace {

std::mutex hubMu;
std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI>& Hub() {
  static auto* hub = new std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI>();
  return *hub;
}

}  // namespace

void SetHubApi(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub) {
  std::lock_guard lock(hubMu);
  Hub() = std::move(hub);
}

base::Status Track(const std::string& event, const std::string& userId, Properties properties) {
  std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub;
  {
    std::lock_guard lock(hubMu);
    hub = Hub();
  }
  return service(std::move(hub)).Track(Event{event, userId, std::move(properties)});
}

base::Status service::Track(const Event& event) {
  if (!hub_) return base::Fail("drevon analytics not initialized");
  Event sent = event;
  sent.Properties["app"] = appName_;
  auto answer = hub_->PostJson("analytics/track", sent);
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

}  // namespace core::utils::analytics
