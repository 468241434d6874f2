// The HID manager layer: what the input library needs of the system's HID stack to watch
// keyboards and mice. A manager is given a set of matching rules, callbacks for input reports and
// input values, is opened, and is scheduled on a run loop, on whose thread every callback runs.
//
// Two systems implement it, chosen once (SystemFromEnvironment):
//  - evdev: keyboards, mice, pointers and keypads of /dev/input (read-only, never grabbed), hot
//    plug through udev, over the event-node layer (platform/evdev). They look like boot-protocol
//    HID devices, one device per class of a node (a receiver's node with keys and a mouse is a
//    keyboard and a mouse): a keyboard is PrimaryUsagePage 1 / PrimaryUsage 6 and a keypad 1 / 7,
//    each sending an 8-byte boot report after each kernel SYN_REPORT (modifier bits, a reserved
//    byte, six key usages, all six 0x01 when more than six keys are held); a mouse is 1 / 2 and a
//    pointer (touchpad, tablet) 1 / 1, each sending a 6-byte report whose byte 0 holds eight
//    button bits (BTN_LEFT ... BTN_TASK), then X and Y as 16-bit signed, then the wheel as 8-bit
//    signed (a pointer's motion is 0). Game pads and consumer controls are not read. A node that
//    cannot be opened is logged once, folded with the others of the same scan into one line.
//  - sim: the simulated HID back end's devices (KVE_HID_SIM_FILE). A device reports its first
//    usage pair as its primary usage, and its input reports pass through as written.
// Keyboards and keypads of both also send input values: page 7, the key's usage, 1 pressed or 0 released,
// one per change, before the report that carries the change.
//
// Devices have the numeric properties "PrimaryUsagePage", "PrimaryUsage", "ProductID" and
// "VendorID"; any other name, or a value the system does not know, reads as 0.
//
// Threading: a manager is made, given its matching and callbacks, and opened on one thread, then
// scheduled on a run loop; from then on its callbacks run on that loop's thread only. The
// matching may be changed from any thread at any time. Close runs on the loop's thread (or on
// the making thread when the manager was never scheduled); after it returns no callback runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace platform::hid_manager {

inline constexpr std::string_view kPrimaryUsagePage = "PrimaryUsagePage";
inline constexpr std::string_view kPrimaryUsage = "PrimaryUsage";
inline constexpr std::string_view kProductID = "ProductID";
inline constexpr std::string_view kVendorID = "VendorID";

// One attached HID device. The manager owns it; a callback's device is valid during the call.
class Device {
 public:
  virtual ~Device() = default;
  // A numeric property, 0 when missing.
  virtual uint32_t GetIntProperty(std::string_view key) const = 0;
};

struct Element {
  const Device* device = nullptr;
  uint32_t usagePage = 0;
  uint32_t usage = 0;
};

struct Value {
  Element element;
  int64_t integerValue = 0;
};

enum class ReportType : uint8_t { Input, Output, Feature };

// One matching rule: a primary usage page with one primary usage, or with any usage. A device
// matches a manager when it matches any of its rules; no rules match no device.
struct Matching {
  uint32_t usagePage = 0;
  std::optional<uint32_t> usage;
  bool Matches(const Device& device) const;
};

// The report as the device sent it: a numbered report (reportId not 0) starts with its id.
using InputReportCallback = void (*)(void* context, int result, const Device* device, ReportType type,
                                     uint32_t reportId, const uint8_t* report, size_t length);
using InputValueCallback = void (*)(void* context, int result, const Value& value);

// A report's data: what follows the report id byte of a numbered report; empty when nothing does.
inline std::span<const uint8_t> ReportData(uint32_t reportId, const uint8_t* report, size_t length) {
  if (!report) return {};
  const size_t skip = reportId != 0 ? 1 : 0;
  return length > skip ? std::span<const uint8_t>(report + skip, length - skip) : std::span<const uint8_t>();
}

// A loop that runs on the thread that calls Run, serving its sources (readable descriptors) and
// the work posted to it until Stop. Stop may come from any thread, before Run as well: a loop
// stopped before it is entered returns from Run at once. A stopped loop stays stopped.
class RunLoop {
 public:
  static base::Result<std::shared_ptr<RunLoop>> Create();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void Run();
  void Stop();
  bool Stopped() const;

  // Runs fn on the loop's thread; dropped when the loop has stopped. Any thread.
  void Perform(std::function<void()> fn);

  // Calls onReadable on the loop's thread while fd is readable (or in error). Sources are added
  // and removed on the loop's thread or while it is not running; a removed source is not called
  // again, even later in the same turn.
  using SourceId = uint64_t;
  SourceId AddSource(int fd, std::function<void()> onReadable);
  void RemoveSource(SourceId id);

  struct State;

 private:
  explicit RunLoop(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual void SetDeviceMatchingMultiple(std::vector<Matching> matching) = 0;
  virtual void RegisterInputReportCallback(InputReportCallback fn, void* context) = 0;
  virtual void RegisterInputValueCallback(InputValueCallback fn, void* context) = 0;
  virtual base::Status Open() = 0;
  virtual void Close() = 0;
  virtual void ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop) = 0;
  // After Open: empty while a device that the matching selects is attached, otherwise why none
  // is ("no such device", or the nodes that could not be read and why). Any thread.
  virtual std::string WhyNoDevice() const { return {}; }
};

// The process's HID stack. Managers are independent: each sees every matching device.
class System {
 public:
  virtual ~System() = default;
  virtual base::Result<std::unique_ptr<Manager>> CreateManager() = 0;
};

// The system the environment asks for, as the device library chooses its back end: the
// simulated devices when KVE_HID_SIM_FILE names a file (or KVE_HID_BACKEND is "sim"), otherwise
// evdev. The simulated system writes no trace.
// `deafNote` ends the one INFO line the evdev system logs when it can read no event node at all
// (what stays unheard); empty for no such line.
base::Result<std::shared_ptr<System>> SystemFromEnvironment(std::string deafNote = {});

}  // namespace platform::hid_manager
