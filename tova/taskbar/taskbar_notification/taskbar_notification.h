// What a click on a desktop notification asks for: the notification's on-click mode becomes one
// request to the update action loop. Runs on the taskbar's click-delivery path; each trigger
// waits until the loop takes its request, and a refusal is dropped.
#pragma once

#include <memory>
#include <string>

#include "tova/app_update/app_update_channels/app_update_channels.h"
#include "tova/taskbar/taskbar.h"

namespace tova::taskbar::taskbar_notification {

class taskbarClickNotificationService {
 public:
  explicit taskbarClickNotificationService(std::shared_ptr<app_update::app_update_channels::UpdateTriggers> channels)
      : appUpdateChannels_(std::move(channels)) {}
  // The game name is not used.
  void OnClick(TaskBarOnClickMode mode, const std::string& gameName);

 private:
  std::shared_ptr<app_update::app_update_channels::UpdateTriggers> appUpdateChannels_;
};

}  // namespace tova::taskbar::taskbar_notification
