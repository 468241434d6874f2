// Fake uinput: socket-pair descriptors and a table of the ioctls.
#include "platform/evdev/testing/fake_uinput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>

namespace platform::evdev::testing {

FakeUinput::~FakeUinput() {
  for (auto& d : devices_) {
    if (d.theirs >= 0) ::close(d.theirs);
  }
}

UinputSystem FakeUinput::System() {
  return {
      .open = [this] { return Open(); },
      .ioctl = [this](int fd, unsigned long request, unsigned long arg) { return Ioctl(fd, request, arg); },
  };
}

void FakeUinput::FailOpen(int errorNumber) {
  std::lock_guard lock(mu_);
  failOpen_ = errorNumber;
}

void FakeUinput::FailIoctl(unsigned long request, int errorNumber) {
  std::lock_guard lock(mu_);
  failRequest_ = request;
  failRequestError_ = errorNumber;
}

int FakeUinput::Open() {
  std::lock_guard lock(mu_);
  if (failOpen_ != 0) {
    errno = std::exchange(failOpen_, 0);
    return -1;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) return -1;
  Device d;
  d.ours = fds[0];
  d.theirs = fds[1];
  devices_.push_back(d);
  return fds[0];
}

int FakeUinput::Ioctl(int fd, unsigned long request, unsigned long arg) {
  std::lock_guard lock(mu_);
  Device* d = nullptr;
  // The latest device with this descriptor: a closed one's number may be reused.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
    if (it->ours == fd) {
      d = &*it;
      break;
    }
  }
  if (!d) {
    errno = EBADF;
    return -1;
  }
  if (request == failRequest_ && failRequestError_ != 0) {
    errno = failRequestError_;
    return -1;
  }
  const bool set = request == UI_SET_EVBIT || request == UI_SET_KEYBIT || request == UI_SET_RELBIT ||
                   request == UI_SET_LEDBIT;
  d->ioctls.push_back({request, set ? arg : 0});
  if (request == UI_DEV_SETUP) std::memcpy(&d->setup, reinterpret_cast<const void*>(arg), sizeof d->setup);
  if (request == UI_DEV_CREATE) d->created = true;
  if (request == UI_DEV_DESTROY) d->destroyed = true;
  return 0;
}

size_t FakeUinput::Count() const {
  std::lock_guard lock(mu_);
  return devices_.size();
}

FakeUinput::Device FakeUinput::Get(size_t i) const {
  std::lock_guard lock(mu_);
  return i < devices_.size() ? devices_[i] : Device{};
}

std::vector<input_event> FakeUinput::Records(size_t i) {
  int fd;
  {
    std::lock_guard lock(mu_);
    if (i >= devices_.size() || devices_[i].theirs < 0) return {};
    fd = devices_[i].theirs;
  }
  std::vector<input_event> out;
  (void)ReadEvents(fd, out);
  return out;
}

void FakeUinput::Send(size_t i, const std::vector<input_event>& events) {
  std::lock_guard lock(mu_);
  if (i >= devices_.size() || devices_[i].theirs < 0 || events.empty()) return;
  (void)!::write(devices_[i].theirs, events.data(), events.size() * sizeof(input_event));
}

void FakeUinput::Hangup(size_t i) {
  std::lock_guard lock(mu_);
  if (i >= devices_.size() || devices_[i].theirs < 0) return;
  // A socket's writer gets SIGPIPE where a uinput descriptor's gets an error: the test wants the error.
  ::signal(SIGPIPE, SIG_IGN);
  ::close(devices_[i].theirs);
  devices_[i].theirs = -1;
}

std::vector<Record> Strip(const std::vector<input_event>& events) {
  std::vector<Record> out;
  for (const auto& e : events) out.push_back({e.type, e.code, e.value});
  return out;
}

std::string Describe(const std::vector<Record>& records) {
  std::string out;
  for (const auto& r : records) {
    out += "(" + std::to_string(r.type) + "," + std::to_string(r.code) + "," + std::to_string(r.value) + ") ";
  }
  return out;
}

}  // namespace platform::evdev::testing
