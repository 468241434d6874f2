// The HID back-end interface: what the device library's HID layer needs of the system's HID
// stack, and nothing more. One implementation simulates devices from a file (every test and the
// demo), the other drives real devices through Linux hidraw and udev.
//
// Report buffers use one convention throughout: byte 0 is the report id, 0 for a device without
// numbered reports, and the report's bytes follow. Input reports are handed over as the device
// sent them (a numbered report starts with its id, an unnumbered one does not) together with the
// report id.
//
// Threading: a back end calls its Listener from a thread of its own (never while the caller of
// Start or Stop waits on it, except for the initial enumeration inside Start). Input functions of
// an OpenDevice run on a back-end thread; after the OpenDevice is destroyed none runs any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace platform::hid {

enum class ReportType : uint8_t { Input, Output, Feature };

struct UsagePair {
  uint32_t usagePage = 0;
  uint32_t usage = 0;
  bool operator==(const UsagePair&) const = default;
};

// The identity and report geometry of one HID interface of a device, as the system describes it.
struct DeviceProperties {
  std::u16string product;  // UTF-16 product string
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  uint32_t interfaceNumber = 0;
  uint32_t versionNumber = 0;
  uint32_t primaryUsagePage = 0;
  uint32_t primaryUsage = 0;
  std::vector<UsagePair> usagePairs;  // application collections in descriptor order
  // Largest report of each kind in bytes, the report id byte included when reports are numbered.
  uint32_t maxInputReportSize = 0;
  uint32_t maxOutputReportSize = 0;
  uint32_t maxFeatureReportSize = 0;
  bool numberedReports = false;
  uint64_t locationId = 0;  // the USB device's place on the bus; shared by its interfaces
  std::string path;         // the back end's name for the interface (diagnostics); "sim:" + id
  std::vector<uint8_t> reportDescriptor;  // empty when the back end does not know it

  bool operator==(const DeviceProperties&) const = default;
};

// The back end's number for one attached interface; unique for the life of the back end.
using DeviceId = uint64_t;

// reportId, then the report as the device sent it.
using InputReportFn = std::function<void(uint8_t reportId, std::span<const uint8_t> report)>;

class OpenDevice {
 public:
  virtual ~OpenDevice() = default;
  // Sends an output or feature report; report[0] is the report id.
  virtual base::Status SetReport(ReportType type, std::span<const uint8_t> report) = 0;
  // Gets an input or feature report into report, whose byte 0 holds the report id asked for.
  // Returns the number of bytes the device answered with (at most report.size()).
  virtual base::Result<size_t> GetReport(ReportType type, std::span<uint8_t> report) = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void DeviceMatched(DeviceId id, const DeviceProperties& props) = 0;
  virtual void DeviceRemoved(DeviceId id) = 0;
};

struct OpenOptions {
  uint32_t handle = 0;  // the caller's handle for this interface, shown in diagnostics and traces
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Name() const = 0;
  // Reports every attached interface to listener (before returning), then watches for changes
  // until Stop. The listener must outlive Stop.
  virtual base::Status Start(Listener& listener) = 0;
  // Ends watching; once it returns the listener is not called again.
  virtual void Stop() = 0;
  // Opens an attached interface. Several opens of one interface are allowed; each receives every
  // input report the interface sends from then on.
  virtual base::Result<std::unique_ptr<OpenDevice>> Open(DeviceId id, const OpenOptions& options,
                                                         InputReportFn onInput) = 0;
};

// UTF-8 to UTF-16; bytes that do not form a character become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Environment variables that choose the process's back end.
inline constexpr const char* kEnvBackend = "KVE_HID_BACKEND";     // "sim" or "hidraw"
inline constexpr const char* kEnvSimFile = "KVE_HID_SIM_FILE";    // simulated-device file
inline constexpr const char* kEnvSimTrace = "KVE_HID_SIM_TRACE";  // trace file (overrides the file's)

// The back end the environment asks for: the simulated one when a simulated-device file is named
// (or KVE_HID_BACKEND is "sim"), otherwise hidraw.
base::Result<std::shared_ptr<Backend>> NewBackendFromEnvironment();

}  // namespace platform::hid
