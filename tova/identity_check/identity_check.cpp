// The identity check.
#include "tova/identity_check/identity_check.h"

#include "tova/analytics/events.h"

namespace tova::identity_check {

base::Status CheckAndSendIdentity(const analytics::MetadataService* metadata, const analytics::SettingsReader* settings,
                                  user::Provider* users, const appid::AppIDService* ids, analytics::Tracker* tracker) {
  if (!metadata) return base::Fail("metadata service cannot be nil");
  if (!settings) return base::Fail("settingsService cannot be nil");
  if (!users) return base::Fail("userService cannot be nil");
  if (!ids) return base::Fail("appIdService cannot be nil");
  if (!tracker) return base::Fail("tracker cannot be nil");
  if (!metadata->ShouldSendIdentify()) return {};
  auto user = users->Current();
  if (!user) return base::Fail(user.error());
  auto personalization = settings->Bool("personalizationEnabled");
  if (!personalization) return base::Fail(personalization.error());
  if (user->IsLoggedIn() && *personalization) {
    analytics::Event e;
    e.Event = "Identify";
    e.Properties = {{"app", analytics::kAppName}, {"user_id", user->UUID}, {"anonymous_id", ids->AnonymousID()}};
    (void)tracker->Track(e);
  }
  return {};
}

}  // namespace tova::identity_check
