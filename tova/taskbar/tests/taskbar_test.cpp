// The status item on the real notifier: clicks sent to the hub's port by a stand-in launcher app
// reach the relay and the click callback.
#include "tova/taskbar/taskbar.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "platform/messageport/messageport.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "tova/taskbar/native/notifier.h"

namespace tova::taskbar {
namespace taskbar_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private runtime folder for the process's notifier.
fs::path RuntimeFolder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tbs-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

std::string ModeBytes(std::int32_t mode) { return native::UserNotificationMessage("", "", mode).substr(2048); }

TEST(TaskbarDeathTest, ASecondInitializeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto relay = std::make_shared<event_distribution::FakeEventDistributor>();
  EXPECT_DEATH(
      {
        // No runtime folder: the listener gives up at once and leaves no socket behind.
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("HOME");
        (void)Initialize(relay, nullptr);
        (void)Initialize(relay, nullptr);
      },
      "Only one Taskbar instance allowed. If you want access to the taskbar context, pass it in as a dependency "
      "from main");
}

// One status item for the tests below, as in the hub.
class TaskbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = RuntimeFolder();
    relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
    auto made = Initialize(relay_, nullptr);
    ASSERT_TRUE(made) << made.error().Text();
    taskbar_ = *made;
    for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(dir / native::kCorePortName)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  static void TearDownTestSuite() {
    taskbar_->Clear();
    taskbar_.reset();
    fs::remove_all(RuntimeFolder());
  }
  void TearDown() override { taskbar_->SetNotificationClickCb(nullptr); }

  // Sends message 2 to the hub's port, as the launcher app does.
  static void Click(std::int32_t mode) {
    auto hub = ::platform::messageport::Default()->CreateRemote(native::kCorePortName);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(hub->Send(native::kNotificationClickMessageId, ModeBytes(mode), 5s));
  }
  static std::vector<event_distribution::FakeEventDistributor::Broadcast> WaitForBroadcasts(std::size_t n) {
    for (int i = 0; i < 500 && relay_->Sent().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return relay_->Sent();
  }

  static inline std::shared_ptr<event_distribution::FakeEventDistributor> relay_;
  static inline std::shared_ptr<taskbar> taskbar_;
};

TEST_F(TaskbarTest, AClickIsBroadcastToAllGroupsWithAnEmptyGameNameThenHandedToTheCallback) {
  const std::size_t before = relay_->Sent().size();
  // Without a callback the click is still broadcast.
  Click(3);
  auto sent = WaitForBroadcasts(before + 1);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().group, "");
  EXPECT_EQ(sent.back().event, "EVENT_TASKBAR_NOTIFICATION_CLICK");
  EXPECT_EQ(sent.back().frame, R"({"event":"EVENT_TASKBAR_NOTIFICATION_CLICK","data":{"onClickMode":3,"gameName":""}})");

  // A notification's game name does not come back with its click.
  base::Channel<std::pair<TaskBarOnClickMode, std::string>> clicked(4);
  taskbar_->SetNotificationClickCb([&](TaskBarOnClickMode mode, const std::string& game) {
    (void)clicked.TrySend({mode, game});
  });
  ASSERT_TRUE(taskbar_->DisplayNotification("Update", "Ready", -1, "Some Game"));
  Click(-1);
  auto got = clicked.ReceiveFor(5s).value;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, -1);
  EXPECT_EQ(got->second, "");
  EXPECT_EQ(WaitForBroadcasts(before + 2).back().frame,
            R"({"event":"EVENT_TASKBAR_NOTIFICATION_CLICK","data":{"onClickMode":-1,"gameName":""}})");

  // Menus and status are accepted without effect.
  EXPECT_TRUE(taskbar_->SetContextMenu("menu", contextmenu::MenuItem{"root", "Root", {}, std::nullopt}));
  EXPECT_TRUE(taskbar_->ClearContextMenu("menu"));
  taskbar_->SetTaskBarStatus(1, "Recording");
}

TEST_F(TaskbarTest, ASetterWaitsUntilTheClickInProgressHasBeenHandled) {
  base::Channel<bool> entered(1), release(1);
  taskbar_->SetNotificationClickCb([&](TaskBarOnClickMode, const std::string&) {
    (void)entered.Send(true);
    (void)release.Receive();
  });
  Click(1);
  ASSERT_TRUE(entered.ReceiveFor(5s).value);
  std::atomic<bool> replaced{false};
  base::Task setter = base::StartTask("setter", [&] {
    taskbar_->SetOpenFn([] {});
    replaced = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(replaced.load());
  (void)release.Send(true);
  setter.Join();
  EXPECT_TRUE(replaced.load());
}

}  // namespace taskbar_test
}  // namespace tova::taskbar
