// The hub's status item: icon, menus handed over by sub-applications, desktop notifications and
// the reaction to a click on a notification.
//
// The status item belongs to the launcher app. The back end (`linuxTaskbar`, which Initialize
// installs) sends notifications through the native notifier (tova/taskbar/native), and the
// status item's whole state (every owner's menu, the icon's status, the hover text) as message 3
// after each change and whenever the launcher asks (message 5). `Clear` sends the empty state,
// so no menu outlives the hub. A click on a menu item comes back as message 4 and is broadcast
// as EVENT_TASKBAR_MENU_ITEM_CLICK {"uuid"} to every group; a state too large for one message
// is not sent (one ERROR line; the launcher keeps the last one). `macTaskbar` is the back end
// that carries notifications only.
//
// A notification click comes back on the notifier's listener thread as onNotificationClick,
// which broadcasts EVENT_TASKBAR_NOTIFICATION_CLICK to every group and then calls the click
// callback. The game name of a notification is not carried to the launcher app, so a click
// always reports an empty one.
//
// One status item per process: a second Initialize is a programming error that ends the
// process. Operations are safe from any task. Lock: the process-wide callbacks record's
// read/write lock guards the three functions; a click holds it for reading through the
// broadcast and the click callback, so a setter waits until a click in progress is handled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/types/contextmenu/contextmenu.h"
#include "tova/localization/localization.h"
#include "tova/taskbar/native/notifier.h"

namespace tova::taskbar {

// What a click on a notification should do; the values belong to the caller that showed it.
using TaskBarOnClickMode = std::int32_t;
// The status icon's state.
using TaskBarStatus = std::int64_t;

inline constexpr std::string_view kTaskBarInstanceExists =
    "Only one Taskbar instance allowed. If you want access to the taskbar context, pass it in as a dependency from main";

// The payload of EVENT_TASKBAR_NOTIFICATION_CLICK.
struct notificationClickEvent {
  TaskBarOnClickMode OnClickMode = 0;  // "onClickMode"
  std::string GameName;                // "gameName"
  static base::JsonFields JsonDecl();
};

// The operating system's side of the status item.
class osBackend {
 public:
  virtual ~osBackend() = default;
  virtual void Clear() = 0;
  virtual base::Status ClearContextMenu(std::string_view key) = 0;
  virtual base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                           std::string_view gameName) = 0;
  virtual base::Status SetContextMenu(std::string_view key, const contextmenu::MenuItem& item) = 0;
  virtual void SetTaskBarStatus(TaskBarStatus status, std::string_view text) = 0;
};

// This platform's back end: notifications through the launcher app, nothing else.
class macTaskbar final : public osBackend {
 public:
  void Clear() override;
  base::Status ClearContextMenu(std::string_view key) override;
  base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                   std::string_view gameName) override;
  base::Status SetContextMenu(std::string_view key, const contextmenu::MenuItem& item) override;
  void SetTaskBarStatus(TaskBarStatus status, std::string_view text) override;
};

// The status item in the launcher app: notifications, and the state as message 3, through
// `notifier` (the process's, in the hub).
class linuxTaskbar final : public osBackend {
 public:
  explicit linuxTaskbar(native::TaskBarNotifier& notifier);
  void Clear() override;
  base::Status ClearContextMenu(std::string_view key) override;
  base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                   std::string_view gameName) override;
  base::Status SetContextMenu(std::string_view key, const contextmenu::MenuItem& item) override;
  void SetTaskBarStatus(TaskBarStatus status, std::string_view text) override;
  // Message 5: sends the state again.
  void LauncherStarted();

 private:
  void Send();  // with mu_ held, so that states leave in the order they were made

  native::TaskBarNotifier& notifier_;
  std::mutex mu_;  // guards state_ and each send
  native::taskbarState state_;
};

// The functions the status item runs, one record per process.
struct callbacks {
  base::RWMutex mu;  // guards open, quit and notificationClickCb
  std::function<void()> open;  // the user asks to open the client (never on this platform)
  std::function<void()> quit;  // the user asks to quit (never on this platform)
  std::function<void(TaskBarOnClickMode, const std::string&)> notificationClickCb;
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster;  // set once
};

class taskbar {
 public:
  taskbar(std::unique_ptr<osBackend> backend, std::shared_ptr<callbacks> cb);

  void SetTaskBarStatus(TaskBarStatus status, std::string_view text);
  // The game name is not shown and does not come back with the click.
  base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                   std::string_view gameName);
  // Ends the notifier's listener and drops its connection to the launcher app; the next
  // notification connects again.
  void Clear();
  base::Status SetContextMenu(std::string_view key, const contextmenu::MenuItem& item);
  base::Status ClearContextMenu(std::string_view key);

  void SetOpenFn(std::function<void()> fn);
  void SetQuitFn(std::function<void()> fn);
  void SetNotificationClickCb(std::function<void(TaskBarOnClickMode, const std::string&)> fn);

 private:
  const std::unique_ptr<osBackend> backend_;
  const std::shared_ptr<callbacks> cb_;
};

// Builds the status item and starts the notifier's listener thread. A second call in one process
// logs kTaskBarInstanceExists at critical level and ends the process; a notifier that cannot
// start gives "Taskbar init failed" and leaves the process without a status item.
base::Result<std::shared_ptr<taskbar>> Initialize(std::shared_ptr<event_distribution::IEventDistributor> distributor,
                                                   std::shared_ptr<localization::ILocaleUtils> localization);

// A click on a notification: EVENT_TASKBAR_NOTIFICATION_CLICK {mode, gameName} to all groups,
// then the click callback, both under the callbacks' read lock. Nothing happens before
// Initialize.
void onNotificationClick(TaskBarOnClickMode mode, const std::string& gameName);

// The payload of EVENT_TASKBAR_MENU_ITEM_CLICK.
struct menuItemClickEvent {
  std::string UUID;  // "uuid"
  static base::JsonFields JsonDecl();
};

// A click on a menu item of the status item: EVENT_TASKBAR_MENU_ITEM_CLICK {uuid} to all groups.
// Nothing happens before Initialize.
void onMenuItemClick(const std::string& uuid);

}  // namespace tova::taskbar
