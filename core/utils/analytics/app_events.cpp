// The process's own events.
#include "core/utils/analytics/app_events.h"

#include <cmath>
#include <limits>

namespace core::utils::analytics {

std::int64_t SessionSeconds(const base::Time& start, const base::Time& stop) {
  if (start.IsZero() || stop.IsZero()) return -1;
  const double seconds = std::chrono::duration<double>(stop.Sub(start)).count();
  const double rounded = std::round(seconds);  // halves away from zero
  if (rounded < 0) return -1;
  // Sub saturates, so the value stays within the 64-bit range; the guard keeps the cast defined.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(rounded);
}

std::string LastBeatText(const base::Time& lastBeat) {
  if (lastBeat.IsZero()) return "";
  return lastBeat.Format("01/02/2006 03:04:05");
}

Event AppStopped(const base::Time& start, const base::Time& stop, std::string_view reason) {
  return Event{"App Stopped", "", {{"session_seconds", SessionSeconds(start, stop)}, {"reason", std::string(reason)}}};
}

Event AppHeartbeat(const base::Time& lastBeat, const std::vector<DeviceData>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const DeviceData& d : devices) {
    list.push_back({{"name", d.Name}, {"firmware", d.Firmware}, {"type", d.Type}, {"firmwareAvailable", d.FirmwareAvailable}});
  }
  return Event{"App Heartbeat", "", {{"last_beat", LastBeatText(lastBeat)}, {"devices", std::move(list)}}};
}

}  // namespace core::utils::analytics
