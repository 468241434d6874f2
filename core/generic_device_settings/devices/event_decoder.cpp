// Numbers of a decoded map made integers before the record reader sees them.
#include "core/generic_device_settings/devices/event_decoder.h"

#include <cmath>

namespace core::generic_device_settings::devices {

namespace {

// Fractions dropped in place. A value whose whole part does not fit in 64 bits stays as it is,
// so that the reader refuses it as a number that does not fit.
void TruncateNumbers(nlohmann::json& value) {
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // 2^63 is exact as a double; everything below it (and from -2^63) converts safely.
    if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) value = static_cast<std::int64_t>(whole);
    return;
  }
  if (value.is_structured()) {
    for (auto& inner : value) TruncateNumbers(inner);
  }
}

}  // namespace

base::Result<std::string> EventRecordText(const JSONMap& event) {
  nlohmann::json tree = nlohmann::json::object();
  for (const auto& [key, value] : event) {
    nlohmann::json copy = value;
    TruncateNumbers(copy);
    tree[key] = std::move(copy);
  }
  return base::JsonMarshal(tree);
}

}  // namespace core::generic_device_settings::devices
