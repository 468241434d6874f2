// The operating system's pointer settings, as the device library reads and sets them: a pointer
// speed value (the "CPI value") and an acceleration value.
//
// Each operation sends one 16-byte chunk to the device library's command library (library type
// 2) at handle 0: command id 25 to set or 26 to read (4 bytes, little-endian), payload length 8
// (4 bytes), then the CPI value in payload byte 0 and the acceleration in payload byte 4, each the
// low 8 bits of its integer, every other byte 0. The library answers in the same buffer. On this
// platform it changes nothing and answers success, so a read reports back what it sent (zeros)
// and the desktop's pointer is never changed.
//
// No state of its own; the driver serialises what it needs to. Callers log the errors.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::device::driver {
class Driver;
}

namespace core::models::system_device_settings {

struct SystemMouseSettings {
  std::int64_t CPIvalue = 0;
  std::int64_t Acceleration = 0;
  bool operator==(const SystemMouseSettings&) const = default;
  static base::JsonFields JsonDecl();
};

// What the pointer settings are reset to.
inline constexpr SystemMouseSettings kDefaultMouseSettings{10, 0};

inline constexpr std::uint32_t kSetMouseCommand = 25;
inline constexpr std::uint32_t kGetMouseCommand = 26;
inline constexpr std::uint32_t kCommandLibraryType = 2;

// The values read, and "Error getting mouse data" when the library's result is not 0 (the values
// are those of the answer even then).
struct MouseSettingsReading {
  std::int64_t CPIvalue = 0;
  std::int64_t Acceleration = 0;
  base::Status Err;
};

// The command chunk described above.
std::vector<std::uint8_t> MouseSettingsPacket(std::uint32_t command, const SystemMouseSettings& values);

// Through `driver`, and through the process's driver (TheRealDriver()).
MouseSettingsReading GetMouseSettings(::core::device::driver::Driver& driver);
MouseSettingsReading GetMouseSettings();
// "Error setting mouse data" when the library's result is not 0.
base::Status SetMousSettings(::core::device::driver::Driver& driver, const SystemMouseSettings& values);
base::Status SetMousSettings(const SystemMouseSettings& values);

}  // namespace core::models::system_device_settings
