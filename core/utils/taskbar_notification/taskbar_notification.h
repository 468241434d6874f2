// What a click on one of the core's desktop notifications does: mode 6 opens the desktop
// client, mode 7 nothing. Stateless; safe from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace core::utils::taskbar_notification {

class clientManagementService {
 public:
  virtual ~clientManagementService() = default;
  virtual base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& clientArguments) = 0;
};

class onClickNotificationService {
 public:
  explicit onClickNotificationService(std::shared_ptr<clientManagementService> client) : client_(std::move(client)) {}
  void OnClick(std::int64_t onClickMode, const std::string& gameName);

 private:
  std::shared_ptr<clientManagementService> client_;
};

}  // namespace core::utils::taskbar_notification
