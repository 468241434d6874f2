// Random identifiers for records and handler registrations.
#pragma once

#include <functional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/ids.h"

namespace guid {

// A new random (version 4) UUID as 36 lower-case characters with hyphens. When the random source
// fails, logs "Error generating UUID: %s" at error level and returns the all-zero UUID's text.
std::string NewUUID();

// NewUUID over another generator (tests give one that fails).
std::string NewUUIDWith(const std::function<base::Result<base::UUID>()>& generate);

}  // namespace guid
