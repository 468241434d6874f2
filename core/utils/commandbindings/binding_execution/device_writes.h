// Small writes to a device by its record id: colours of single keys or of a key set, a key's
// blink and one predefined vibration. Each is a JSON text "{\"<write>\": <body>}" handed to the
// device-support runtime with force set, for the record's `ProductId`, and only when the device's
// declaration supports that kind of write. The device description file turns it into commands;
// writes to one device are serialised by its lock inside the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace core::utils::commandbindings::binding_execution {

class DeviceRecords;
class deviceSupportWrapper;

// The code that ends a key list.
inline constexpr std::uint8_t kCodesEnd = 255;
// A key-set write always carries this many codes.
inline constexpr std::size_t kKeySetCodes = 256;

struct DeviceWriter {
  DeviceRecords& devices;
  deviceSupportWrapper& support;

  // With single-key writes: one write per code up to the end marker; else with key-set writes:
  // one write of the first 256 codes padded with zeros; else an error naming the device.
  base::Status directWriteColorToDevice(std::int64_t deviceId, const std::vector<std::uint8_t>& codes, std::uint8_t red,
                                        std::uint8_t green, std::uint8_t blue);
  base::Status setKeyToBlink(std::int64_t deviceId, std::uint8_t code, bool enable);
  bool deviceSupportsSetKeyToBlink(std::int64_t deviceId);
  base::Status playSingleVibrationOnDevice(std::int64_t deviceId, std::uint8_t predefinedId);
};

// "{\"<name>\": <body>}", the form every write takes.
std::string WritePayload(const std::string& name, const std::string& body);

}  // namespace core::utils::commandbindings::binding_execution
