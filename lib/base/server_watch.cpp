// The back-off timer (a timerfd) and the socket paths' inotify watches, behind one epoll
// descriptor.
#include "lib/base/server_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace base {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// "/a/b" of "/a/b/c", "/" of "/a".
std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ServerWatch::ServerWatch(Options options) : options_(std::move(options)), step_(options_.first) {
  for (const auto& s : options_.sockets) {
    if (s.size() > 1 && s[0] == '/' && s.back() != '/') paths_.push_back(Path{.socket = s});
  }
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (!paths_.empty()) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (int fd : {timer_, inotify_}) {
    if (epoll_ < 0 || fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
}

ServerWatch::~ServerWatch() {
  for (int fd : {inotify_, timer_, epoll_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ServerWatch::WatchOne(Path& p) {
  // The deepest folder of the path that exists; its child on the way is what to wait for.
  std::string below = p.socket;
  std::string folder = Parent(below);
  while (folder != "/" && !IsFolder(folder)) {
    below = folder;
    folder = Parent(folder);
  }
  p.folder = folder;
  p.next = below.substr(below.find_last_of('/') + 1);
  p.wd = inotify_ < 0 ? -1 : ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
}

void ServerWatch::Watch() {
  watching_ = true;
  for (auto& p : paths_) WatchOne(p);
}

void ServerWatch::Unwatch() {
  watching_ = false;
  for (auto& p : paths_) {
    // Paths in one folder share its descriptor: removed once.
    if (p.wd >= 0 && inotify_ >= 0) (void)::inotify_rm_watch(inotify_, p.wd);
    p.wd = -1;
  }
  if (inotify_ < 0) return;
  // What was queued before the removal says nothing now.
  alignas(inotify_event) char buf[4096];
  while (::read(inotify_, buf, sizeof buf) > 0) {
  }
}

bool ServerWatch::TakeEvents() {
  if (inotify_ < 0) return false;
  bool appeared = false, moved = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + ev->len);
      if (!watching_) continue;
      for (const auto& p : paths_) {
        if (p.wd != ev->wd) continue;
        if ((ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          moved = true;  // the watched folder went: watch higher up
        } else if (ev->len > 0 && p.next == ev->name) {
          if (p.folder == Parent(p.socket)) appeared = true;
          else moved = true;  // a folder on the way was made: watch it
        }
      }
    }
  }
  if (moved && watching_) {
    Unwatch();
    Watch();
    // The socket may have come with its folder, before the new watch was in place.
    for (const auto& p : paths_) {
      if (p.folder == Parent(p.socket) && Exists(p.socket)) appeared = true;
    }
  }
  return appeared;
}

bool ServerWatch::Due() {
  bool due = false;
  uint64_t expirations = 0;
  if (timer_ >= 0 && ::read(timer_, &expirations, sizeof expirations) == ssize_t(sizeof expirations)) due = true;
  if (TakeEvents()) {
    due = true;
    step_ = options_.first;
  }
  if (due && timer_ >= 0) {
    const itimerspec off{};
    (void)::timerfd_settime(timer_, 0, &off, nullptr);
  }
  return due;
}

void ServerWatch::Failed() {
  armed_ = step_;
  if (timer_ >= 0) {
    itimerspec when{};
    const auto ns = std::max<int64_t>(step_.count(), 1);
    when.it_value.tv_sec = time_t(ns / 1'000'000'000);
    when.it_value.tv_nsec = long(ns % 1'000'000'000);
    (void)::timerfd_settime(timer_, 0, &when, nullptr);
  }
  step_ = std::min(step_ * 2, options_.longest);
  if (!watching_) Watch();
}

void ServerWatch::Connected() {
  if (timer_ >= 0) {
    const itimerspec off{};
    (void)::timerfd_settime(timer_, 0, &off, nullptr);
    uint64_t expirations = 0;
    (void)!::read(timer_, &expirations, sizeof expirations);
  }
  if (watching_) Unwatch();
  step_ = options_.first;
  armed_ = std::chrono::nanoseconds(0);
}

}  // namespace base
