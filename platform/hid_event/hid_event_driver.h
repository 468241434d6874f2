// The HID event-driver base: a driver attached to one HID interface (its provider) that receives
// the interface's input reports, parses them by the interface's report descriptor into keyboard,
// relative-pointer and scroll dispatches, and ends each in dispatchEvent, which hands an Event to
// the interface's system-input sink. Drivers derive from it and override the dispatches (and
// the report handler) to change what reaches the system.
//
// Life: construct, init, start(provider) ... stop(provider), then release through
// ReleaseDriver (or a DriverRef), which calls free before deleting. free is where a driver
// ends the tasks that call its virtual operations, while the whole object still exists.
//
// The report parse: for each Input field of the report's id (constant fields skipped)
//  - keyboard (page 7) and consumer (page 12, AC Pan aside) usages: a variable value other than 0
//    or an array value selecting the usage means down. Changes against the keys of the previous
//    report of that id are dispatched, releases before presses, each in usage order. A keyboard
//    array holding an error usage (1-3, rollover) changes no key.
//  - buttons (page 9, usages 1-32, variable) make the button mask; relative X and Y the motion;
//    the wheel (page 1, 0x38) scroll axis 1 and AC Pan (page 12, 0x238) axis 2.
// Then one pointer dispatch when the report has buttons or X/Y and there is motion or the
// buttons changed, then one scroll dispatch when an axis is not 0.
//
// Threading: reports arrive on the back end's thread, one at a time per interface. The
// dispatches may also be called from a driver's own tasks; the sink copes with that. start and
// stop run on the owner's thread, never on the report path (stop waits for a report in progress).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "platform/hid/backend.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid_event/event.h"
#include "platform/hid_event/io_return.h"
#include "platform/hid_event/system_input.h"

namespace platform::hid_event {


// Named properties with text values ("HIDDefaultBehavior" = "Keyboard", "HIDVirtualDevice" = "true").
using Properties = std::map<std::string, std::string, std::less<>>;

// One HID interface as its driver's provider: the interface's properties (with its report
// descriptor) and the sink its events go to. With a back end, start opens the interface there
// and its input reports reach the driver; without one, reports reach the driver only when the
// owner calls handleInterruptReport.
class HIDInterface {
 public:
  HIDInterface(hid::DeviceProperties props, std::shared_ptr<SystemInput> system,
               std::shared_ptr<hid::Backend> backend = nullptr, hid::DeviceId id = 0);
  ~HIDInterface();
  HIDInterface(const HIDInterface&) = delete;
  HIDInterface& operator=(const HIDInterface&) = delete;

  const hid::DeviceProperties& Properties() const { return props_; }
  // The simulated device's id for a "sim:" path, else the path.
  std::string Name() const;
  const std::shared_ptr<SystemInput>& System() const { return system_; }

  // Opens the interface on its back end; fn gets every input report from then on, on the back
  // end's thread. Nothing to open without a back end. Close waits for a report in progress.
  base::Status Open(hid::InputReportFn fn);
  void Close();

 private:
  hid::DeviceProperties props_;
  std::shared_ptr<SystemInput> system_;
  std::shared_ptr<hid::Backend> backend_;
  hid::DeviceId id_;
  std::unique_ptr<hid::OpenDevice> open_;
};

class HIDEventDriver {
 public:
  explicit HIDEventDriver(base::Clock& clock = base::SystemClock());
  virtual ~HIDEventDriver();
  HIDEventDriver(const HIDEventDriver&) = delete;
  HIDEventDriver& operator=(const HIDEventDriver&) = delete;

  virtual bool init();
  // Whether the driver takes the provider, asked between init and start; the score may be
  // raised or lowered. The base accepts every provider.
  virtual bool probe(HIDInterface& provider, int32_t* score);
  // Learns the provider's report fields and opens it; false when the descriptor does not parse
  // or the interface cannot be opened. The provider must outlive stop.
  virtual bool start(HIDInterface& provider);
  // Closes the provider; no report arrives and no event is delivered afterwards.
  virtual void stop(HIDInterface& provider);
  virtual void free();

  // The platform's parse of one report (see the file's comment); reports of other types are
  // ignored. A numbered report (reportID not 0) starts with its id byte.
  virtual void handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report, hid::ReportType type,
                                     uint32_t reportID);
  virtual void dispatchKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                                     uint32_t options);
  virtual void dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                            uint32_t options);
  virtual void dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                        uint32_t options);
  // Hands the event to the provider's sink; dropped while the driver is not started.
  virtual void dispatchEvent(Event& event, uint32_t options);
  // Keeps the properties for the system (systemProperties). Answers kIOReturnSuccess.
  virtual IOReturn setSystemProperties(const Properties& properties);

  Properties systemProperties() const;
  base::Clock& clock() const { return clock_; }
  // The clock's current time as an event timestamp.
  AbsoluteTime now() const;

 private:
  struct Output {
    std::shared_ptr<SystemInput> sink;
    std::string service;
  };

  base::Clock& clock_;
  mutable std::mutex mu_;          // leaf: guards output_ and systemProperties_
  std::shared_ptr<Output> output_;  // null while not started
  Properties systemProperties_;
  // Report path only.
  std::vector<hid::ReportField> fields_;
  std::map<uint32_t, std::set<uint32_t>> keysDown_;  // per report id, extended usages
  uint32_t lastButtons_ = 0;
};

// Releases a driver as the platform does: free, then delete.
void ReleaseDriver(HIDEventDriver* driver);
struct DriverReleaser {
  void operator()(HIDEventDriver* driver) const { ReleaseDriver(driver); }
};
template <class T>
using DriverRef = std::unique_ptr<T, DriverReleaser>;

}  // namespace platform::hid_event
