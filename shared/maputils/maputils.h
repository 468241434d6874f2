// Decoding loosely typed data (decoded JSON: maps, lists, numbers, texts) into typed records,
// with the three forms of a point in time that the hub sends.
//
// Records declare their fields for lib/base's lenient record reader (base::JsonFields); a field
// that holds a point in time has the type maputils::Time, which takes
//   - a whole number: milliseconds after the Unix epoch;
//   - a fraction: truncated toward zero to whole milliseconds (JSON numbers arrive as doubles);
//   - a text: an RFC 3339 date-time with its zone offset; a text that is none fails the decoding.
// Milliseconds are refused when they are not finite or when the instant, in nanoseconds, does
// not fit in 64 bits (about the years 1678 to 2262), instead of wrapping round to another
// time. Values made from milliseconds are read in the local zone. Other value kinds are a type
// error. Members match fields by key, else regardless of letter case; unknown members are
// ignored; no other conversions are made.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"

namespace maputils {

struct Time {
  base::Time value;
  // RFC 3339 with nanoseconds.
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);
};

// The point in time of `n` milliseconds after the epoch, or the range error.
base::Result<base::Time> FromMilliseconds(double ms);

// Decodes `input` into `out` (see the file comment). The first problem is returned; the fields
// without one are still filled.
template <class T>
base::Status DecodeWithTimeFields(const nlohmann::json& input, T& out) {
  return base::JsonFromValue(input, out);
}

}  // namespace maputils
