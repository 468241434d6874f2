// The notify-send back end of the notification centre: one `notify-send --wait` child per shown
// notification, its standard output watched through one epoll descriptor.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "platform/syslog/syslog.h"
#include "platform/user_notifications/user_notifications.h"

namespace platform::user_notifications {
namespace {

struct Shown {
  UserNotification notification;
  std::unique_ptr<base::Cmd> child;  // null once reaped (or when never presented)
  std::string output;
};

class NotifySendCenter final : public Center {
 public:
  NotifySendCenter(std::string program, std::string actionLabel)
      : program_(std::move(program)), actionLabel_(std::move(actionLabel)), epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {}

  ~NotifySendCenter() override {
    Shutdown();
    if (epollFd_ >= 0) ::close(epollFd_);
  }

  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }

  void deliverNotification(UserNotification notification) override {
    if (notification.identifier.empty()) notification.identifier = base::Sprintf("notify-send-%d", ++next_);
    Shown& shown = shown_.emplace_back(Shown{std::move(notification), nullptr, {}});
    if (delegate_ != nullptr && !delegate_->shouldPresentNotification(shown.notification)) return;
    auto path = base::LookPath(program_);
    if (!path) {
      platform::syslog::Write(base::Sprintf("Notification dropped (no %s): %s", program_, shown.notification.title));
      shown_.pop_back();
      return;
    }
    // Title and text come after "--", so that neither is ever read as an option.
    auto child = std::make_unique<base::Cmd>(
        *path, std::vector<std::string>{program_, "--wait", "--action=default=" + actionLabel_, "--",
                                        shown.notification.title,
                                        base::html::EscapeString(shown.notification.informativeText)});
    child->Stdout = base::CmdStream::Pipe;
    if (auto st = child->Start(); !st) {
      platform::syslog::Write(base::Sprintf("Notification dropped (%s): %s", st.error(), shown.notification.title));
      shown_.pop_back();
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &shown;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, child->StdoutFd(), &ev) != 0) {
      (void)child->Kill();
      (void)child->Wait();
      shown_.pop_back();
      return;
    }
    shown.child = std::move(child);
  }

  void removeDeliveredNotification(const std::string& identifier) override {
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
      if (it->notification.identifier != identifier) continue;
      End(*it, true);
      shown_.erase(it);
      return;
    }
  }

  std::vector<UserNotification> deliveredNotifications() const override {
    std::vector<UserNotification> out;
    for (const auto& s : shown_) out.push_back(s.notification);
    return out;
  }

  int Fd() const override { return epollFd_; }

  void Dispatch() override {
    epoll_event events[16];
    const int n = ::epoll_wait(epollFd_, events, 16, 0);
    for (int i = 0; i < n; ++i) {
      auto* shown = static_cast<Shown*>(events[i].data.ptr);
      if (!Known(shown) || !shown->child) continue;
      char buf[256];
      const ssize_t got = ::read(shown->child->StdoutFd(), buf, sizeof buf);
      if (got > 0) {
        // Only the start matters: "default" and a line end; keep it from growing without end.
        if (shown->output.size() < 64) shown->output.append(buf, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of output: the notification was closed one way or the other.
      End(*shown, false);
      const bool clicked = shown->output == "default" || shown->output.starts_with("default\n");
      const std::string identifier = shown->notification.identifier;
      if (clicked) {
        if (delegate_ != nullptr) {
          const UserNotification copy = shown->notification;
          delegate_->didActivateNotification(copy, ActivationType::kContentsClicked);
        }
      } else {
        removeDeliveredNotification(identifier);
      }
    }
  }

  void Shutdown() override {
    for (auto& s : shown_) End(s, true);
  }

 private:
  bool Known(const Shown* p) const {
    return std::any_of(shown_.begin(), shown_.end(), [p](const Shown& s) { return &s == p; });
  }

  // Reaps the child (killing it first when asked), leaving the notification in the list.
  void End(Shown& s, bool kill) {
    if (!s.child) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, s.child->StdoutFd(), nullptr);
    if (kill) (void)s.child->Kill();
    (void)s.child->Wait();
    s.child.reset();
  }

  const std::string program_;
  const std::string actionLabel_;
  const int epollFd_;
  Delegate* delegate_ = nullptr;
  std::list<Shown> shown_;  // a list: epoll keeps pointers to its elements
  int next_ = 0;
};

}  // namespace

std::unique_ptr<Center> NewNotifySendCenter(std::string program, std::string actionLabel) {
  return std::make_unique<NotifySendCenter>(std::move(program), std::move(actionLabel));
}

}  // namespace platform::user_notifications
