// AppDelegate: the launcher's start-up and termination, its status item, and the hub's desktop
// notifications over message ports.
//
//   "com.kelvara.orvane.app.port"   the launcher's port; message 1 from the hub: a notification
//   "com.kelvara.orvane.core.port"  the hub's port; message 2 to it: the notification clicked
//
// Message 1 is exactly 2052 bytes: the title at 0 and the text at 1024 (UTF-8, each ended by a
// NUL within its 1024 bytes, or filling them), then the 32-bit on-click mode in machine order.
// Message 2 is that mode's 4 bytes. Messages of another size are logged and dropped; invalid
// UTF-8 is shown with U+FFFD.
//
// The status item is drawn by the desktop's tray (platform/status_item): the hub's menus, one
// submenu per owner key in byte order, a separator, then the launcher's own items 1 and -1.
// The hub sends its menus, status and hover text as message 3 (JSON) and gets message 5 when
// the launcher starts; a click on one of its items goes back as message 4 with the item's uuid,
// and a click that finds no hub port clears the hub's menus (they would outlive it otherwise).
// Items keep their style: check mark, greyed out, clicks disabled, and bitmaps 1-5 as the
// theme's battery icons. Clicking the icon itself opens the client, as a reopen does.
//
// Threads: every member runs on the run loop's thread. The port is served on a task of its
// own, which copies each message and posts it to the run loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "platform/messageport/messageport.h"
#include "platform/status_item/status_item.h"
#include "platform/user_notifications/user_notifications.h"
#include "shared/executils/executils.h"
#include "tova/taskbar/native/notifier.h"
#include "tova/scripts/macos/OrvaneLauncher/bundle.h"
#include "tova/scripts/macos/OrvaneLauncher/drevon_launcher.h"
#include "tova/scripts/macos/OrvaneLauncher/run_loop.h"
#include "tova/scripts/macos/OrvaneLauncher/status_item.h"

namespace tova::scripts::macos::launcher {

// The two ports and messages, as the hub's notifier names them.
using ::tova::taskbar::native::kAppPortName;
using ::tova::taskbar::native::kCorePortName;
using ::tova::taskbar::native::kNotificationClickMessageId;
using ::tova::taskbar::native::kTextFieldSize;
using ::tova::taskbar::native::kUserNotificationMessageId;
using ::tova::taskbar::native::kUserNotificationMessageSize;
inline constexpr std::chrono::seconds kClickSendTimeout{5};

struct LauncherEnvironment {
  Bundle bundle;
  std::vector<std::string> arguments;  // argv, the program path first
  RunLoop* loop = nullptr;
  std::shared_ptr<::platform::messageport::Ports> ports;
  ::platform::user_notifications::Center* center = nullptr;
  ::platform::status_item::StatusItem* tray = nullptr;  // the status item the desktop draws
  executils::IExec* exec = nullptr;
  DrevonLauncher::NotifierFactory makeNotifier;
};

class AppDelegate final : public ::platform::user_notifications::Delegate {
 public:
  explicit AppDelegate(LauncherEnvironment env);
  ~AppDelegate() override;

  // Takes the launcher's port name, before anything starts: ErrNameInUse when another launcher
  // holds it (its process id in `ownerPid` when known).
  base::Status claimAppPort(int* ownerPid = nullptr);
  void awakeFromNib();
  void applicationDidFinishLaunching();
  void launchFrontEnd() { launcher_->startFrontEnd(); }
  bool applicationShouldHandleReopen();
  // Runs once; later calls do nothing.
  void applicationWillTerminate();
  // The user's choice of a menu item: 1 opens the client, -1 quits (ends the run loop).
  void menuItemSelected(int tag);

  void MessagePortCallback(std::uint32_t msgid, std::string_view data);
  // A click on a row of the drawn menu.
  void menuRowClicked(const ::platform::status_item::MenuRow& row);
  const ::tova::taskbar::native::taskbarState& hubState() const { return hubState_; }
  void displayUserNotification(std::string_view record);
  bool shouldPresentNotification(const ::platform::user_notifications::UserNotification&) override { return true; }
  void didActivateNotification(const ::platform::user_notifications::UserNotification& notification,
                               ::platform::user_notifications::ActivationType type) override;

  const StatusItem& statusItem() const { return statusItem_; }
  const StatusMenu& statusMenu() const { return statusMenu_; }
  DrevonLauncher& launcher() { return *launcher_; }
  // Whether start-up brought the application to the front.
  bool activatedIgnoringOtherApps() const { return activated_; }

 private:
  // Sends to the hub's port, connecting again when needed; false when the hub has none.
  bool sendToHub(std::uint32_t msgid, std::string_view data);
  // Hands the menu (the hub's and the launcher's items) and the hover text to the tray.
  void drawMenu();

  LauncherEnvironment env_;
  ::tova::taskbar::native::taskbarState hubState_;
  StatusMenu statusMenu_;
  StatusItem statusItem_;
  StatusImage statusImage_;
  std::unique_ptr<DrevonLauncher> launcher_;
  std::unique_ptr<::platform::messageport::RemotePort> replyPort_;
  std::unique_ptr<::platform::messageport::LocalPort> appPort_;
  base::Task portTask_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for messages posted late
  bool activated_ = false;
  bool terminated_ = false;
};

}  // namespace tova::scripts::macos::launcher
