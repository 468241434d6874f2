// What saving two settings does outside the settings table: shouldAutoStart switches the login
// autostart entry, personalizationEnabled renews the anonymous id and, when switched on, tells
// analytics who the user is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/log.h"
#include "shared/types/analytics_event.h"
#include "tova/appid/appid.h"
#include "tova/setting/setting.h"

namespace tova::setting::setting_functions {

// The launch agent's property list, members in the order they are written.
struct PListXml {
  bool RunAtLoad = false;
  std::string Label;
  std::vector<std::string> ProgramArguments;
};

// Rewrites the run-at-load flag of the property list at `path`, keeping what precedes its
// <plist element (less its trailing line breaks, so repeated saves give the same bytes).
// Failures are logged.
void ShouldAutoStartUpdated(const std::string& path, bool value, base::Logger* logger = nullptr);

// The same for this platform's autostart entry (platform/launch_agent). Failures are logged.
void AutoStartEntryUpdated(const std::string& path, bool value, base::Logger* logger = nullptr);

using Event = types::AnalyticsEvent;
class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual base::Status Track(const Event& event) = 0;
};
class DiscardTracker final : public Tracker {
 public:
  base::Status Track(const Event&) override { return {}; }
};

struct User {
  std::string uuid;
};
// The signed-in user, as the hub's user service gives it.
class UserProvider {
 public:
  virtual ~UserProvider() = default;
  virtual base::Result<User> Current() = 0;
};

void PersonalizationEnabledUpdated(bool value, appid::AppIDService& ids, UserProvider& users, Tracker& tracker,
                                   base::Logger* logger = nullptr);

// The save callbacks as the hub's start-up attaches them.
SaveCallback ShouldAutoStartCallback(std::string entryPath, base::Logger* logger = nullptr);
SaveCallback PersonalizationEnabledCallback(appid::AppIDService& ids, UserProvider& users, Tracker& tracker,
                                            base::Logger* logger = nullptr);

}  // namespace tova::setting::setting_functions
