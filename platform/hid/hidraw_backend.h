// The Linux HID back end: hidraw nodes found and watched through libudev, report descriptors
// read from sysfs, reports through read/write and the hidraw ioctls.
//
// Threading: one udev monitor thread calls the listener; one reader thread per open handle calls
// its input function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/hid/backend.h"

namespace platform::hid {

// The udev rule installed with the suite that lets the logged-in user open the maker's hidraw
// nodes; a refused open names it.
inline constexpr std::string_view kUdevRuleFile = "70-kelvara.rules";

// Opens hidraw nodes for the back end. The first failure of each device is logged with the
// node, the system's reason and, when access was refused, the rule that is missing; later
// failures of the same device stay silent, since the device library retries opens. Thread-safe.
class NodeOpener {
 public:
  // A file descriptor, or -1 with errno set.
  using OpenFn = std::function<int(const std::string& node)>;
  using LogFn = std::function<void(const std::string& line)>;

  // open(2) read-write and close-on-exec, and lines on standard error, when not given.
  explicit NodeOpener(OpenFn open = {}, LogFn log = {});

  // The open descriptor, or "<node>: <reason>".
  base::Result<int> Open(DeviceId id, const std::string& node);
  // The device is gone: a device plugged in later under the same id would log again.
  void Forget(DeviceId id);

 private:
  OpenFn open_;
  LogFn log_;
  std::mutex mu_;  // guards logged_
  std::set<DeviceId> logged_;
};

// The line the back end logs once it has listed the attached devices: how many of the maker's
// devices (USB devices, all of whose interfaces count once) it found, "none" included.
std::string FoundLine(size_t makerDevices, size_t hidDevices, uint32_t makerVendorId);

struct HidrawOptions {
  uint32_t makerVendorId = 0;  // the build's maker vendor id when 0
  NodeOpener::OpenFn open;     // as NodeOpener
  NodeOpener::LogFn log;
};

std::unique_ptr<Backend> NewHidrawBackend(HidrawOptions options = {});

}  // namespace platform::hid
