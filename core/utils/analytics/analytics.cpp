// The analytics service's post.
#include "core/utils/analytics/analytics.h"

namespace core::utils::analytics {

base::Status service::Track(const Event& event) {
  if (!hub_) return base::Fail("drevon analytics not initialized");
  Event sent = event;
  sent.Properties["app"] = appName_;
  auto answer = hub_->PostJson("analytics/track", sent);
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

}  // namespace core::utils::analytics
