// The time forms of DecodeWithTimeFields.
#include "shared/maputils/maputils.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"

namespace maputils {

namespace {

// Milliseconds whose nanoseconds fit in an int64.
constexpr int64_t kMaxMillis = std::numeric_limits<int64_t>::max() / 1'000'000;
constexpr int64_t kMinMillis = std::numeric_limits<int64_t>::min() / 1'000'000;

base::Result<base::Time> FromMillisInt(int64_t ms) {
  if (ms > kMaxMillis || ms < kMinMillis) {
    return base::Fail(base::Sprintf("time in milliseconds out of range: %d", ms));
  }
  return base::Time::FromUnixMilli(ms).Local();
}

}  // namespace

base::Result<base::Time> FromMilliseconds(double ms) {
  if (!std::isfinite(ms)) return base::Fail(base::Sprintf("time in milliseconds is not finite: %v", ms));
  double whole = std::trunc(ms);
  if (whole > static_cast<double>(kMaxMillis) || whole < static_cast<double>(kMinMillis)) {
    return base::Fail(base::Sprintf("time in milliseconds out of range: %v", ms));
  }
  return FromMillisInt(static_cast<int64_t>(whole));
}

base::Result<std::string> Time::MarshalJSON() const { return base::JsonQuote(base::FormatRFC3339Nano(value)); }

base::Status Time::UnmarshalJSON(std::string_view text) {
  auto v = base::JsonParse(text, base::JsonNumbers::kExact);
  if (!v) return base::Fail(v.error());
  if (v->is_null()) return {};
  base::Result<base::Time> t = base::Fail("");
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxMillis)) return base::Fail(base::Sprintf("time in milliseconds out of range: %d", u));
    t = FromMillisInt(static_cast<int64_t>(u));
  } else if (v->is_number_integer()) {
    t = FromMillisInt(v->get<int64_t>());
  } else if (v->is_number_float()) {
    t = FromMilliseconds(v->get<double>());
  } else if (v->is_string()) {
    std::string s = v->get<std::string>();
    t = base::ParseTime(base::kRFC3339, s);
    if (!t) {
      auto nano = base::ParseTime(base::kRFC3339Nano, s);
      if (nano) t = nano;
    }
  } else {
    return base::Fail(base::Sprintf("cannot decode %s as a point in time", v->type_name()));
  }
  if (!t) return base::Fail(t.error());
  value = *t;
  return {};
}

}  // namespace maputils
