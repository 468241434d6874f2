// The hub's native notifier: desktop notifications go to the launcher app, and clicks on them
// come back, over two local message ports.
//
//   "com.kelvara.orvane.app.port"   owned by the launcher app; receives message 1
//   "com.kelvara.orvane.core.port"  owned by the hub's listener thread; receives message 2
//
// Message 1 (the notification) is exactly 2052 bytes: the title at 0 and the text at 1024, each
// UTF-8 of at most 1023 bytes, NUL-filled to 1024 (longer texts are cut at a character
// boundary), then the on-click mode as a signed 32-bit little-endian value. Message 2 (the
// click) is that mode's 4 bytes, as message 1 carried them. Sends wait at most 5 s for room and
// ask for no reply. The launcher app speaks the same messages.
//
// The status item is the launcher's too; its menus and status travel over the same two ports:
//   3  hub to launcher: the whole state as JSON (taskbarState), after each change and on 5
//   4  launcher to hub: the uuid of a clicked menu item, as its bytes
//   5  launcher to hub, empty: the launcher has (re)started and wants the state
// A message fits one packet of the ports (64 KiB with its id): a larger state is not sent.
//
// The notifier writes its own lines to the system log (platform/syslog); the hub's log is
// reached through taskbarLog.
//
// Threads: the listener thread owns the hub's port and calls taskbarOnNotificationClick on
// itself, one click at a time. displayNotification runs on the caller's thread; concurrent
// callers take turns on the connection to the launcher app. clear may run on any thread: it
// wakes the listener, which ends at once, and waits for it (unless clear runs on the listener
// itself, inside a click, when the thread is joined by the next init_taskbar or at destruction).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/task.h"
#include "platform/messageport/messageport.h"
#include "shared/types/contextmenu/contextmenu.h"

namespace tova::taskbar {

// Entry points of the taskbar service that native code calls (defined by tova/taskbar).
// A click on a notification, with the mode message 1 carried.
void taskbarOnNotificationClick(std::int32_t mode);
// One line for the hub's log: level 0 information "%s\n", 1 error "%s. Err: %x\n", 2 debug
// "%s. Err: %x\n", any other debug "%s\n". `message` is a NUL-terminated string.
void taskbarLog(int level, const char* message, int code);
// Message 4: a menu item of the launcher's status item was clicked.
void taskbarOnMenuItemClick(const std::string& uuid);
// Message 5: the launcher asks for the status item's state.
void taskbarOnLauncherStarted();

namespace native {

inline constexpr const char* kAppPortName = "com.kelvara.orvane.app.port";
inline constexpr const char* kCorePortName = "com.kelvara.orvane.core.port";
inline constexpr std::uint32_t kUserNotificationMessageId = 1;
inline constexpr std::uint32_t kNotificationClickMessageId = 2;
inline constexpr std::size_t kUserNotificationMessageSize = 2052;
inline constexpr std::size_t kTextFieldSize = 1024;
inline constexpr std::uint32_t kTaskbarStateMessageId = 3;
inline constexpr std::uint32_t kMenuItemClickMessageId = 4;
inline constexpr std::uint32_t kLauncherStartedMessageId = 5;
// The most data one message carries: the ports' 64 KiB packet less the 4-byte id.
inline constexpr std::size_t kMaxMessageData = 64 * 1024 - 4;

// Message 3: the status item as the hub's services set it.
struct taskbarState {
  std::map<std::string, contextmenu::MenuItem> Menus;  // "menus": by owner key
  std::int64_t Status = 0;                              // "status": the icon's state (1 recording)
  std::string HoverText;                                // "hoverText"
  // Inline: the launcher reads the record without the hub's side of the notifier.
  static base::JsonFields JsonDecl() {
    using T = taskbarState;
    return {"taskbarState", {base::JsonField<&T::Menus>("menus"), base::JsonField<&T::Status>("status"),
                             base::JsonField<&T::HoverText>("hoverText")}};
  }
};

// The failure of SendMessage for data above kMaxMessageData (base::Is).
extern const base::Error ErrMessageTooLarge;

// The 2052 bytes of message 1.
std::string UserNotificationMessage(std::string_view title, std::string_view text, std::int32_t mode);

class TaskBarNotifier {
 public:
  using ClickFn = std::function<void(std::int32_t mode)>;
  struct Handlers {
    ClickFn onClick;                                            // message 2
    std::function<void(const std::string& uuid)> onMenuItemClick{};  // message 4
    std::function<void()> onLauncherStarted{};                   // message 5
  };

  // The process's notifier, made on first use: the runtime folder's ports, clicks to
  // taskbarOnNotificationClick.
  static TaskBarNotifier& instance();

  // Connects to the launcher app's port when it is there.
  TaskBarNotifier(std::shared_ptr<::platform::messageport::Ports> ports, ClickFn onClick);
  TaskBarNotifier(std::shared_ptr<::platform::messageport::Ports> ports, Handlers handlers);
  // Ends the listener thread (as shutdown) and waits for it.
  ~TaskBarNotifier();
  TaskBarNotifier(const TaskBarNotifier&) = delete;
  TaskBarNotifier& operator=(const TaskBarNotifier&) = delete;

  // Starts the listener thread unless it exists.
  void runThread();
  // Sends message 1 to the launcher app, connecting again when the connection is missing or
  // no longer valid; dropped silently when the launcher app is not running.
  void sendUserNotificationMessage(std::string_view message);
  // Sends any message to the launcher app the same way: ErrMessageTooLarge for data above one
  // packet (nothing sent); a launcher app that is not running is no error.
  base::Status SendMessage(std::uint32_t msgid, std::string_view data);
  // Ends and forgets the listener thread (the hub's port goes with it) and drops the
  // connection to the launcher app.
  void shutdown();

 private:
  void threadMain(std::stop_token stop);
  void CoreMessagePortCallback(std::uint32_t msgid, std::string_view data);

  const std::shared_ptr<::platform::messageport::Ports> ports_;
  const Handlers handlers_;

  // Held across a send (at most its 5 s time-out), so that callers take turns on one connection.
  std::mutex sendMu_;
  std::unique_ptr<::platform::messageport::RemotePort> sendPort_;  // guarded by sendMu_

  std::mutex threadMu_;  // guards the three below; never held while waiting for the thread
  base::Task listenerThread_;
  std::thread::id listenerId_;
  base::Task endedOnItself_;  // a listener that shutdown could not wait for (it ran on it)
};

// The entry points the taskbar service calls, on the process's notifier.
// Starts the listener thread; always 1.
int init_taskbar();
// Builds message 1 from two NUL-terminated UTF-8 strings (owned by the caller, which may free
// them on return) and the mode, and sends it.
void displayNotification(const char* title, const char* text, std::int32_t mode);
// Ends the listener thread and drops the connection to the launcher app.
void clear();

}  // namespace native
}  // namespace tova::taskbar
