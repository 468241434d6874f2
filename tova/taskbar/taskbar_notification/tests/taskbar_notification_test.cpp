#include "tova/taskbar/taskbar_notification/taskbar_notification.h"

#include <gtest/gtest.h>

#include <vector>

namespace tova::taskbar::taskbar_notification {
namespace taskbar_notification_test {

struct Recorder final : app_update::app_update_channels::UpdateTriggers {
  std::vector<std::string> calls;
  base::Status Record(const char* what) {
    calls.emplace_back(what);
    return base::Fail("refused");  // refusals are dropped by the click handler
  }
  base::Status TriggerCheckForAppUpdateAndAbortDownload() override { return Record("abort"); }
  base::Status TriggerCheckForAppUpdateAndRestartDownload() override { return Record("restart"); }
  base::Status TriggerCheckForAppUpdateAndResumeDownload() override { return Record("resume"); }
  base::Status TriggerCheckForAppUpdateAndStartDownload() override { return Record("start"); }
  base::Status TriggerUpdateInstall() override { return Record("install"); }
};

TEST(TaskbarNotificationClick, ModesMapToTheirUpdateActions) {
  auto rec = std::make_shared<Recorder>();
  taskbarClickNotificationService clicks(rec);
  // Modes 0 to 4 must fire exactly one trigger. 7 and -1 lie on either side of that range and must
  // fire none, hence the empty lists.
  const std::pair<TaskBarOnClickMode, std::vector<std::string>> cases[] = {
      {0, {"start"}}, {1, {"install"}}, {2, {"restart"}}, {3, {"resume"}}, {4, {"abort"}}, {7, {}}, {-1, {}},
  };
  for (const auto& [mode, want] : cases) {
    // The recorder is shared by all cases, so without this a case would also see the calls of
    // those before it.
    rec->calls.clear();
    clicks.OnClick(mode, "some game");
    EXPECT_EQ(rec->calls, want) << mode;
  }
}

}  // namespace taskbar_notification_test
}  // namespace tova::taskbar::taskbar_notification
