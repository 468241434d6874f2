// Notification clicks by on-click mode.
#include "core/utils/taskbar_notification/taskbar_notification.h"

#include <gtest/gtest.h>

namespace core::utils::taskbar_notification {
namespace taskbar_notification_test {

class Client final : public clientManagementService {
 public:
  base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& args) override {
    ++starts;
    withArguments = withArguments || args.has_value();
    return {};
  }
  int starts = 0;
  bool withArguments = false;
};

TEST(NotificationClick, OnlyModeSixOpensTheClient) {
  struct Case {
    std::int64_t mode;
    int starts;
  } cases[] = {{6, 1}, {7, 0}, {0, 0}, {5, 0}, {-6, 0}};
  for (const auto& c : cases) {
    auto client = std::make_shared<Client>();
    onClickNotificationService(client).OnClick(c.mode, "Dota 2");
    EXPECT_EQ(client->starts, c.starts) << c.mode;
    EXPECT_FALSE(client->withArguments) << c.mode;
  }
}

}  // namespace taskbar_notification_test
}  // namespace core::utils::taskbar_notification
