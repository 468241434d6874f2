// The hub's own usage events. Each builder gives an event with an empty user id whose
// properties start with `app` = "tova"; they keep no state and may be called from any task.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/time.h"
#include "platform/screen/screen.h"
#include "tova/analytics/analytics.h"

namespace tova::analytics {

inline constexpr std::string_view kAppName = "tova";

// "App Started": `reason` is "auto_startup" for an automatic launch, else the campaign text;
// the main display's size (0 x 0 when it cannot be read); `hdr_enabled` false.
Event AppStarted(bool automaticStart, const std::string& campaign, const ::platform::screen::Display& display);

// "App Stopped": `session_seconds` is the time from start to end rounded to the nearest second
// (halves away from zero), or -1 when either time is zero or the result is negative.
Event AppStopped(const base::Time& start, const base::Time& end, const std::string& reason);

// "Pivra Profile Switched"; an "automatic" switch also names the game, or "Default" three times
// when the unique id is empty or the scanner is 0.
Event PivraProfileSwitched(const std::string& profileName, const std::string& switchType,
                           const std::string& profileType, const std::string& gameName, int64_t gameScanner,
                           const std::string& gameUniqueID);

// "<scanner name>:<unique id without its leading "<scanner>_">".
std::string getGameID(int64_t scanner, const std::string& uniqueID);

}  // namespace tova::analytics
