// The kernel's uinput device: an input device of our own making whose events the desktop reads
// as it reads a physical device's, and whose LED state (EV_LED, set by the desktop when Caps Lock
// and the like change) comes back to us on the same descriptor.
//
// What the system gives: /dev/uinput, opened read-write; UI_SET_EVBIT, UI_SET_KEYBIT,
// UI_SET_RELBIT and UI_SET_LEDBIT declare what the device sends, UI_DEV_SETUP gives its ids and
// name, UI_DEV_CREATE makes it (an event node appears) and UI_DEV_DESTROY, or closing, removes
// it. Events are `struct input_event` records written to the descriptor; a frame ends with
// EV_SYN/SYN_REPORT. Reading the descriptor gives the records the desktop writes to the device's
// event node (EV_LED among them).
//
// The seam: UinputSystem holds the open and ioctl calls, Linux's by default; tests give their own
// (a socket pair for the descriptor, a table for the ioctls) and read the records on the other
// end. Writing and reading are the same code for both.
//
// Threading: a UinputDevice is written from any thread (each frame is one write(2), whole
// records); ReadLeds from one thread at a time. The descriptor is non-blocking and close-on-exec.
#pragma once

#include <linux/input.h>
#include <linux/uinput.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/evdev/evdev.h"

namespace platform::evdev {

inline constexpr const char* kUinputPath = "/dev/uinput";

// What a new device declares.
struct UinputSetup {
  NodeId id;
  std::string name;
  std::vector<uint16_t> keys;      // EV_KEY codes (keys and buttons)
  std::vector<uint16_t> relative;  // EV_REL codes
  std::vector<uint16_t> leds;      // EV_LED codes the desktop may set
};

struct UinputSystem {
  // A descriptor for a new device, or -1 with errno set.
  std::function<int()> open;
  // ioctl(fd, request, arg): arg is the value of the UI_SET_* requests and a pointer to the
  // uinput_setup for UI_DEV_SETUP. -1 with errno set on failure.
  std::function<int(int fd, unsigned long request, unsigned long arg)> ioctl;
};
// open(/dev/uinput, O_RDWR | O_NONBLOCK | O_CLOEXEC) and ioctl(2).
UinputSystem LinuxUinputSystem();
// Whether this process may write /dev/uinput: empty when it may, else the system's reason.
std::string UinputUnwritableReason();

class UinputDevice {
 public:
  // Opens, declares and creates the device; the error names the step and the system's reason.
  static base::Result<std::unique_ptr<UinputDevice>> Create(const UinputSetup& setup,
                                                           const UinputSystem& system = LinuxUinputSystem());
  // Destroys the device (UI_DEV_DESTROY) and closes the descriptor.
  ~UinputDevice();
  UinputDevice(const UinputDevice&) = delete;
  UinputDevice& operator=(const UinputDevice&) = delete;

  int Fd() const { return fd_; }
  // Writes the records and a SYN_REPORT as one frame. False when the write failed or was short
  // (never waits: the descriptor is non-blocking).
  bool WriteFrame(std::span<const input_event> events);
  // The EV_LED records pending on the descriptor; other records are dropped. `gone` is set when
  // the descriptor reads an end or an error.
  std::vector<input_event> ReadLeds(bool* gone = nullptr);

 private:
  UinputDevice(int fd, UinputSystem system) : fd_(fd), system_(std::move(system)) {}
  int fd_;
  UinputSystem system_;
};

}  // namespace platform::evdev
