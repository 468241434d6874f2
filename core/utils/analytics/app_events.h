// The process's own usage events: "App Stopped" (the interrupt handler's) and "App Heartbeat"
// (the daily heartbeat's), built from plain values; builders send nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/analytics/analytics.h"
#include "lib/base/time.h"

namespace core::utils::analytics {

// One connected device of the heartbeat; "n/a" stands in both firmware fields when its
// physical device cannot be found.
struct DeviceData {
  std::string Name;               // "name"
  std::string Firmware;           // "firmware"
  std::string Type;               // "type", the device type's name
  std::string FirmwareAvailable;  // "firmwareAvailable"
  bool operator==(const DeviceData&) const = default;
};

inline constexpr std::string_view kNotAvailable = "n/a";

// Whole seconds from start to stop, halves away from zero; -1 when either time is the zero time
// or the result is negative.
std::int64_t SessionSeconds(const base::Time& start, const base::Time& stop);
// "01/02/2006 03:04:05" (12-hour clock, no AM/PM) in the time's own zone; "" for the zero time.
std::string LastBeatText(const base::Time& lastBeat);

// "App Stopped" with "session_seconds" and "reason".
Event AppStopped(const base::Time& start, const base::Time& stop, std::string_view reason);
// "App Heartbeat" with "last_beat" and "devices".
Event AppHeartbeat(const base::Time& lastBeat, const std::vector<DeviceData>& devices);

}  // namespace core::utils::analytics
