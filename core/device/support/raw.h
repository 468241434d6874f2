// Driver access of the device-support runtime: the process-wide driver and sequencer, the
// no-preempt lock of a declaration, and the raw operations that send caller-made bytes to a
// device without any API.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/support/declaration.h"
#include "lib/base/error.h"

namespace core::device::support {

// Set once at start-up (tests set fakes). Null until set: driver calls then fail.
void SetDeviceDriver(std::shared_ptr<driver::Driver> d);
std::shared_ptr<driver::Driver> DeviceDriver();
void SetDeviceSequencer(std::shared_ptr<driver::SequencerI> s);
std::shared_ptr<driver::SequencerI> DeviceSequencer();

// Result codes that never fail a write: driver not installed, and class not registered.
bool IsNonFatalResultCode(std::uint32_t code);

// Holds the declaration's NoPreemptLock around one driver call: exclusively for a no-preempt
// API, shared otherwise.
class PreemptiveLock {
 public:
  PreemptiveLock(DeviceDeclaration& decl, bool noPreempt);
  ~PreemptiveLock();
  PreemptiveLock(const PreemptiveLock&) = delete;
  PreemptiveLock& operator=(const PreemptiveLock&) = delete;

 private:
  DeviceDeclaration& decl_;
  bool exclusive_;
};

// Runs the configured executor program for protocols 10 and 11; 0 without a configured path,
// 0xFFFFFFFF when the program cannot be started or ends by a signal.
std::uint32_t WriteWithCommandLineProcess(std::uint32_t protocol, const std::vector<std::uint8_t>& data,
                                          const std::string& path);

base::Status RawWriteToDevice(std::uint32_t pid, std::uint32_t command, const std::vector<std::uint8_t>& data,
                              bool noPreempt);
base::Result<std::vector<std::uint8_t>> RawReadFromDevice(std::uint32_t pid, std::uint32_t command,
                                                          const std::vector<std::uint8_t>& data, bool noPreempt);
base::Result<std::vector<std::uint8_t>> RawSendCommandToDevice(std::uint32_t pid, std::uint32_t command,
                                                               const std::vector<std::uint8_t>& data, bool noPreempt);

}  // namespace core::device::support
