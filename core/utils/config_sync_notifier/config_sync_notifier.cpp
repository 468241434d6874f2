// The out-of-sync notification.
#include "core/utils/config_sync_notifier/config_sync_notifier.h"

#include "core/utils/localization/localization.h"
#include "lib/base/log.h"

namespace core::utils::config_sync_notifier {

namespace {
// How a point in time prints in the log.
constexpr std::string_view kLogTime = "2006-01-02 15:04:05.999999999 -0700 MST";
}  // namespace

Service::Service(Services services) : s_(std::move(services)) {
  if (!s_.now) s_.now = [] { return base::Time::Now(); };
}

void Service::NotifyUserDeviceOutOfSync(std::int64_t deviceId, const std::string& reason) {
  base::LogDebug("Called taskbar device out of sync callback with device ID %d, %s", deviceId, reason);
  auto title = s_.locale->GetLocalizedText(kTitleKey);
  if (!title) {
    base::LogError("Error getting title string for out of sync pop-up %s", title.error());
    return;
  }
  auto text = s_.locale->GetLocalizedText(kTextKey);
  if (!text) {
    base::LogError("Error getting text string for out of sync pop-up %s", text.error());
    return;
  }
  auto device = s_.devices->Find(deviceId);
  if (!device) {
    base::LogError("Didn't display out of sync pop-up because couldn't find device %s", device.error());
    return;
  }
  std::string message = *text;
  if (auto at = message.find("#DEVICENAME#"); at != std::string::npos) {
    message.replace(at, std::string_view("#DEVICENAME#").size(), device->FullName);
  }
  // The client shows the out-of-sync state itself.
  if (auto thread = s_.clients->GetClientThreadId(); thread && *thread != 0) return;

  base::Time last;
  base::Time now;
  {
    std::lock_guard lock(mu_);
    now = s_.now();
    // The zero time stands for "none yet": the first notification is always shown.
    if (!lastSyncNotification_.IsZero() && now.Sub(lastSyncNotification_) <= kMinimumInterval) return;
    last = lastSyncNotification_;
    lastSyncNotification_ = now;
  }
  base::LogDebug("Last time %v current time %v", last.Format(kLogTime), now.Format(kLogTime));
  (void)s_.notifier->DisplayNotification(*title, message, 6, "");
}

}  // namespace core::utils::config_sync_notifier
