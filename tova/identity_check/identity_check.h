// The one-time identity check at start-up: on the start that first recorded it, a signed-in
// user who allows personalisation is announced to analytics with "Identify" (user uuid and
// anonymous id).
#pragma once

#include "lib/base/error.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/seams.h"
#include "tova/appid/appid.h"
#include "tova/user/user.h"

namespace tova::identity_check {

// A missing dependency fails with, in this order: "metadata service cannot be nil",
// "settingsService cannot be nil", "userService cannot be nil", "appIdService cannot be nil",
// "tracker cannot be nil". A failure to read the user or the setting is given back; the
// tracking result is not.
base::Status CheckAndSendIdentity(const analytics::MetadataService* metadata, const analytics::SettingsReader* settings,
                                  user::Provider* users, const appid::AppIDService* ids, analytics::Tracker* tracker);

}  // namespace tova::identity_check
