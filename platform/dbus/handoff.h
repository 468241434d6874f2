// Hands values from the bus thread to a run loop's thread, in order: Push (any thread) makes Fd
// readable; Take (the loop's thread, when Fd is readable) empties both the queue and the
// descriptor. The layers whose objects belong to a run loop (notifications, the status item)
// pass their bus callbacks' results this way.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>

namespace platform::dbus {

template <class T>
class Handoff {
 public:
  Handoff() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Handoff() {
    if (fd_ >= 0) ::close(fd_);
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  int Fd() const { return fd_; }

  void Push(T value) {
    {
      std::lock_guard g(mu_);
      queue_.push_back(std::move(value));
    }
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

  std::deque<T> Take() {
    uint64_t n;
    (void)!::read(fd_, &n, sizeof n);
    std::deque<T> out;
    std::lock_guard g(mu_);
    out.swap(queue_);
    return out;
  }

 private:
  const int fd_;
  std::mutex mu_;
  std::deque<T> queue_;  // guarded by mu_
};

}  // namespace platform::dbus
