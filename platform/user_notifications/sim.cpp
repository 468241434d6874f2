// The simulated notification centre.
#include <algorithm>

#include "platform/user_notifications/user_notifications.h"

namespace platform::user_notifications {

void SimCenter::deliverNotification(UserNotification notification) {
  if (notification.identifier.empty()) notification.identifier = "sim-" + std::to_string(++next_);
  // The delegate's answer affects only this count; a declined notification is still listed below.
  // It is asked before the move, while the notification still has its contents.
  if (delegate_ == nullptr || delegate_->shouldPresentNotification(notification)) ++presented_;
  delivered_.push_back(std::move(notification));
}

void SimCenter::removeDeliveredNotification(const std::string& identifier) {
  // Removes every entry with this identifier, since delivery does not reject duplicates; Activate
  // picks the first.
  std::erase_if(delivered_, [&](const UserNotification& n) { return n.identifier == identifier; });
}

bool SimCenter::Activate(const std::string& identifier, ActivationType type) {
  auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const UserNotification& n) { return n.identifier == identifier; });
  if (it == delivered_.end()) return false;
  const UserNotification copy = *it;  // the delegate may remove it
  if (delegate_ != nullptr) delegate_->didActivateNotification(copy, type);
  return true;
}

bool SimCenter::Dismiss(const std::string& identifier) {
  // The removal returns nothing, so a changed size is the sign that something matched. The
  // delegate hears nothing of a dismissal.
  const auto before = delivered_.size();
  removeDeliveredNotification(identifier);
  return delivered_.size() != before;
}

}  // namespace platform::user_notifications
