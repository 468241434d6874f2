// uinput devices: the setup ioctls, frames written as one record block, EV_LED read back.
#include "platform/evdev/uinput.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::evdev {

UinputSystem LinuxUinputSystem() {
  return {
      .open = [] { return ::open(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC); },
      .ioctl = [](int fd, unsigned long request, unsigned long arg) { return ::ioctl(fd, request, arg); },
  };
}

std::string UinputUnwritableReason() {
  if (::access(kUinputPath, W_OK) == 0) return {};
  return std::strerror(errno);
}

base::Result<std::unique_ptr<UinputDevice>> UinputDevice::Create(const UinputSetup& setup,
                                                               const UinputSystem& system) {
  const int fd = system.open();
  if (fd < 0) return base::Fail(std::string(kUinputPath) + ": " + std::strerror(errno));
  // Owned from here: the destructor closes it on every failure below.
  std::unique_ptr<UinputDevice> device(new UinputDevice(fd, system));
  auto step = [&](const char* what, unsigned long request, unsigned long arg) -> base::Status {
    if (system.ioctl(fd, request, arg) < 0) return base::Fail(std::string(what) + ": " + std::strerror(errno));
    return {};
  };
  auto declare = [&](const char* what, unsigned long typeBit, unsigned long request,
                     const std::vector<uint16_t>& codes) -> base::Status {
    if (codes.empty()) return {};
    if (auto st = step("UI_SET_EVBIT", UI_SET_EVBIT, typeBit); !st) return st;
    for (uint16_t c : codes) {
      if (auto st = step(what, request, c); !st) return st;
    }
    return {};
  };
  if (auto st = declare("UI_SET_KEYBIT", EV_KEY, UI_SET_KEYBIT, setup.keys); !st) return std::unexpected(st.error());
  if (auto st = declare("UI_SET_RELBIT", EV_REL, UI_SET_RELBIT, setup.relative); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = declare("UI_SET_LEDBIT", EV_LED, UI_SET_LEDBIT, setup.leds); !st) return std::unexpected(st.error());
  uinput_setup us{};
  us.id = {setup.id.bustype, setup.id.vendor, setup.id.product, setup.id.version};
  std::strncpy(us.name, setup.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
  if (auto st = step("UI_DEV_SETUP", UI_DEV_SETUP, reinterpret_cast<unsigned long>(&us)); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = step("UI_DEV_CREATE", UI_DEV_CREATE, 0); !st) return std::unexpected(st.error());
  return device;
}

UinputDevice::~UinputDevice() {
  (void)system_.ioctl(fd_, UI_DEV_DESTROY, 0);
  ::close(fd_);
}

bool UinputDevice::WriteFrame(std::span<const input_event> events) {
  input_event frame[32];
  if (events.size() + 1 > std::size(frame)) return false;
  std::copy(events.begin(), events.end(), frame);
  frame[events.size()] = input_event{.time = {}, .type = EV_SYN, .code = SYN_REPORT, .value = 0};
  const size_t bytes = (events.size() + 1) * sizeof(input_event);
  ssize_t n;
  do {
    n = ::write(fd_, frame, bytes);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes);
}

std::vector<input_event> UinputDevice::ReadLeds(bool* gone) {
  std::vector<input_event> all, leds;
  const bool ended = ReadEvents(fd_, all) == ReadResult::kGone;
  if (gone) *gone = ended;
  for (const auto& e : all) {
    if (e.type == EV_LED) leds.push_back(e);
  }
  return leds;
}

}  // namespace platform::evdev
