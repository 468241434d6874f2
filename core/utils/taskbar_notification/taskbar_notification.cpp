// Notification clicks.
#include "core/utils/taskbar_notification/taskbar_notification.h"

#include "lib/base/log.h"

namespace core::utils::taskbar_notification {

void onClickNotificationService::OnClick(std::int64_t onClickMode, const std::string&) {
  base::LogDebug("taskbar_notification.OnClick: onClickMode: %d", onClickMode);
  switch (onClickMode) {
    case 6:
      if (auto st = client_->SendStartClientToTova(std::nullopt); !st) base::LogError("SendStartClientToTova: %v", st.error());
      return;
    case 7:
      return;
    default:
      base::LogDebug("Doing nothing after pop-up was clicked");
  }
}

}  // namespace core::utils::taskbar_notification
