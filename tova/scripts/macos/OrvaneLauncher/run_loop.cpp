// The poll loop behind RunLoop.
#include "tova/scripts/macos/OrvaneLauncher/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tova::scripts::macos::launcher {

RunLoop::RunLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

RunLoop::~RunLoop() { ::close(wakeFd_); }

void RunLoop::Watch(int fd, Fn onReadable) { watched_[fd] = std::move(onReadable); }

void RunLoop::Unwatch(int fd) { watched_.erase(fd); }

void RunLoop::After(std::chrono::milliseconds delay, Fn fn) {
  timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
}

void RunLoop::Post(Fn fn) {
  {
    std::lock_guard lock(postedMu_);
    posted_.push_back(std::move(fn));
  }
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void RunLoop::Stop() {
  {
    std::lock_guard lock(postedMu_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void RunLoop::Drain() {
  std::vector<Fn> due;
  {
    std::lock_guard lock(postedMu_);
    due.swap(posted_);
  }
  for (auto& fn : due) fn();
}

void RunLoop::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    Drain();
    const auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      Fn fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
    }
    {
      std::lock_guard lock(postedMu_);
      if (stop_) return;
    }
    int timeout = -1;
    if (!timers_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1 << 30)));
    }
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const auto& [fd, fn] : watched_) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A handler may unwatch others (or itself): look each one up afresh.
      auto it = watched_.find(fds[i].fd);
      if (it == watched_.end()) continue;
      Fn fn = it->second;
      fn();
    }
  }
}

}  // namespace tova::scripts::macos::launcher
