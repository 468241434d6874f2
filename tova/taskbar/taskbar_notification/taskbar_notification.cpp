// Notification clicks to update actions.
#include "tova/taskbar/taskbar_notification/taskbar_notification.h"

#include "lib/base/log.h"

namespace tova::taskbar::taskbar_notification {

void taskbarClickNotificationService::OnClick(TaskBarOnClickMode mode, const std::string&) {
  base::LogDebug("taskbarClickNotificationService.OnClick: onClickMode: %d", mode);
  auto& ch = *appUpdateChannels_;
  // The mode returns with the click exactly as it was given to DisplayNotification, so callers
  // there must use these numbers. 1 installs the update, for example, while 7 or -1 triggers
  // nothing and just leaves a debug line.
  switch (mode) {
    case 0: (void)ch.TriggerCheckForAppUpdateAndStartDownload(); break;
    case 1: (void)ch.TriggerUpdateInstall(); break;
    case 2: (void)ch.TriggerCheckForAppUpdateAndRestartDownload(); break;
    case 3: (void)ch.TriggerCheckForAppUpdateAndResumeDownload(); break;
    case 4: (void)ch.TriggerCheckForAppUpdateAndAbortDownload(); break;
    default:
      base::LogDebug("taskbarClickNotificationService.OnClick: Cannot perform click action - unknown onClickMode: %d", mode);
  }
}

}  // namespace tova::taskbar::taskbar_notification
