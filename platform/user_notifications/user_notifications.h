// The user-notification centre: desktop notifications a program delivers, and the user's
// activations of them.
//
// A delivered notification stays in the centre until the program removes it or the user
// dismisses it. The delegate is asked whether to present each notification and told of every
// activation; a contents click (ActivationType::kContentsClicked) does not remove the
// notification by itself.
//
// Back ends:
//   - notify-send (libnotify-bin 0.8): each shown notification is one child
//     `notify-send --wait --action=default=<label> -- <title> <text>`, the text's markup
//     characters escaped (notification servers read the body as markup). The child printing
//     "default" is a contents click; a child that ends without printing it was dismissed. Without
//     a notify-send program the notification is written to the system log as dropped.
//   - Simulated (SimCenter): notifications kept in memory, activated and dismissed by tests.
//
// Threads: a centre belongs to one thread (the program's run loop), which calls every member
// and receives the delegate's calls from Dispatch. Fd is readable whenever Dispatch has work.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The notify-send back end; `program` is looked up on PATH at each delivery, `actionLabel` is
// the default action's label.
std::unique_ptr<Center> NewNotifySendCenter(std::string program = "notify-send", std::string actionLabel = "Open");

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
