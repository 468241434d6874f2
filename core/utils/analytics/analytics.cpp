// The analytics service's post.
#include "core/utils/analytics/analytics.h"

namespace core::utils::analytics {

using base::JsonField;

base::JsonFields Event::JsonDecl() {
  return {"Event",
          {JsonField<&Event::EventName>("event"), JsonField<&Event::UserId>("user_id"),
           JsonField<&Event::Properties>("properties")}};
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
