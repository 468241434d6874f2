// The user-notification centre: desktop notifications a program delivers, and the user's
// activations of them.
//
// A delivered notification stays in the centre until the program removes it or the user
// dismisses it. The delegate is asked whether to present each notification and told of every
// activation; a contents click (ActivationType::kContentsClicked) does not remove the
// notification by itself.
//
// Back ends:
//   - The desktop's notification server (org.freedesktop.Notifications on the session bus,
//     through platform/dbus). Each shown notification is one Notify with the program's icon, its
//     "desktop-entry" hint and the actions ["default", <label>]; the body is escaped only for a server that reads markup
//     ("body-markup" among its capabilities). ActionInvoked "default" is a contents click;
//     NotificationClosed removes the notification (a server closes one right after its click:
//     that stays one activation, never a dismissal); removing one is CloseNotification. Signals
//     count only from the unique name that owns the server's name, and a server that restarts
//     or goes away takes what it showed with it. A server without "actions" shows notifications
//     without clicks (one INFO line). Without a server a notification is dropped (one INFO
//     line until a server answers again); without a bus it is dropped silently (the one who
//     opened the bus says it is missing). A bus that comes back (platform/dbus) is listened to
//     again, and the server found there shows what comes next.
//   - Simulated (SimCenter): notifications kept in memory, activated and dismissed by tests.
//
// Threads: a centre belongs to one thread (the program's run loop), which calls every member
// and receives the delegate's calls from Dispatch. Fd is readable whenever Dispatch has work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::dbus {
class Bus;
}

namespace platform::user_notifications {

enum class ActivationType : int {
  kNone = 0,
  kContentsClicked = 1,
  kActionButtonClicked = 2,
  kReplied = 3,
  kAdditionalActionClicked = 4,
};

struct UserNotification {
  std::string identifier{};  // given by Deliver when empty
  std::string title{};
  std::string informativeText{};
  bool defaultSound = false;  // the server's default sound (servers play it unless told not to)
  std::map<std::string, std::int64_t> userInfo{};
};

class Delegate {
 public:
  virtual ~Delegate() = default;
  virtual bool shouldPresentNotification(const UserNotification& notification) = 0;
  virtual void didActivateNotification(const UserNotification& notification, ActivationType type) = 0;
};

class Center {
 public:
  virtual ~Center() = default;
  // Not owned; null stops the calls.
  virtual void SetDelegate(Delegate* delegate) = 0;
  virtual void deliverNotification(UserNotification notification) = 0;
  virtual void removeDeliveredNotification(const std::string& identifier) = 0;
  virtual std::vector<UserNotification> deliveredNotifications() const = 0;
  // The run loop's side: readable when Dispatch has work to do; -1 when it never has.
  virtual int Fd() const = 0;
  virtual void Dispatch() = 0;
  // Ends every notification still shown (their children killed and reaped).
  virtual void Shutdown() = 0;
};

struct DbusOptions {
  std::shared_ptr<::platform::dbus::Bus> bus{};  // the session bus; null: there is none
  std::string appName = "Kelvara Tova";
  std::string actionLabel = "Open";  // the default action's label
  // The icon each notification shows (a theme icon's name or a file's path) and the program's
  // desktop id, the "desktop-entry" hint by which servers group and badge its notifications;
  // "" sends none.
  std::string appIcon{};
  std::string desktopEntry{};
  // Where the INFO lines go; empty: the process's log.
  std::function<void(const std::string&)> info{};
};

// The notification server's back end.
std::unique_ptr<Center> NewDbusCenter(DbusOptions options);

class SimCenter final : public Center {
 public:
  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }
  void deliverNotification(UserNotification notification) override;
  void removeDeliveredNotification(const std::string& identifier) override;
  std::vector<UserNotification> deliveredNotifications() const override { return delivered_; }
  int Fd() const override { return -1; }
  void Dispatch() override {}
  void Shutdown() override {}

  // The user's side: an activation of a delivered notification (false when there is none of
  // that identifier), and a dismissal, which removes it.
  bool Activate(const std::string& identifier, ActivationType type);
  bool Dismiss(const std::string& identifier);
  // How many deliveries the delegate let be presented.
  int Presented() const { return presented_; }

 private:
  Delegate* delegate_ = nullptr;
  std::vector<UserNotification> delivered_;
  int next_ = 0;
  int presented_ = 0;
};

}  // namespace platform::user_notifications
