// Fake uinput for tests: each device's descriptor is one end of a socket pair, whose other end
// the test reads (the records the device wrote) and writes (EV_LED as the desktop would); the
// setup ioctls are kept per device. A device can be made to fail at open or at one ioctl.
//
//   auto uinput = std::make_shared<platform::evdev::testing::FakeUinput>();
//   auto device = UinputDevice::Create(setup, uinput->System());
//   ... uinput->Device(0).Records() ...
//
// Threading: all members are safe from any thread.
#pragma once

#include <linux/input.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/evdev/uinput.h"

namespace platform::evdev::testing {

struct FakeIoctl {
  unsigned long request;
  unsigned long value;  // the UI_SET_* value; 0 for the others
  bool operator==(const FakeIoctl&) const = default;
};

class FakeUinput : public std::enable_shared_from_this<FakeUinput> {
 public:
  struct Device {
    int ours = -1;    // the device's descriptor (the code under test owns and closes it)
    int theirs = -1;  // the test's end
    std::vector<FakeIoctl> ioctls;
    uinput_setup setup{};
    bool created = false;
    bool destroyed = false;
  };

  ~FakeUinput();
  // Uses this fake; the fake must outlive the devices made through it.
  UinputSystem System();
  // The next open fails with errorNumber (0: opens succeed again).
  void FailOpen(int errorNumber);
  // Every later call of `request` fails with errorNumber.
  void FailIoctl(unsigned long request, int errorNumber);

  size_t Count() const;
  // A copy of device i's state (in order of opening).
  Device Get(size_t i) const;
  // The records device i has written and the test has not read yet (waits for none).
  std::vector<input_event> Records(size_t i);
  // Writes records to device i, as the desktop writes to its event node.
  void Send(size_t i, const std::vector<input_event>& events);
  // Closes the test's end of device i: the device's writes fail and its reads see the end.
  void Hangup(size_t i);

 private:
  int Open();
  int Ioctl(int fd, unsigned long request, unsigned long arg);
  mutable std::mutex mu_;
  std::vector<Device> devices_;
  int failOpen_ = 0;
  unsigned long failRequest_ = 0;
  int failRequestError_ = 0;
};

// input_event records without their times, for comparing with expected ones.
struct Record {
  uint16_t type, code;
  int32_t value;
  bool operator==(const Record&) const = default;
};
std::vector<Record> Strip(const std::vector<input_event>& events);
std::string Describe(const std::vector<Record>& records);

}  // namespace platform::evdev::testing
