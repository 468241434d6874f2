// A recorded macro: a named list of input events a "macro" binding plays on a device. Macros
// belong to a user, not to a device or configuration.
#pragma once

#include <cstdint>
#include <string>

namespace core::domains {

struct Macro {
  std::string Id;                // UUID from creation, or the cloud's id
  std::string Name;              // unique per user among non-deleted macros, ignoring case
  std::string Events;            // JSON array of device events
  std::string RecordingOptions;  // JSON text kept for the user interface
  std::string CloudLastUpdatedAt;
  int64_t IsDeleted = 0;  // 1 once soft-deleted
};

}  // namespace core::domains
