// A recorded macro: a named list of input events a "macro" binding plays on a device. Macros
// belong to a user, not to a device or configuration.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace core::domains {

struct Macro {
  std::string Id;                // UUID from creation, or the cloud's id
  std::string Name;              // unique per user among non-deleted macros, ignoring case
  std::string Events;            // JSON array of device events
  std::string RecordingOptions;  // JSON text kept for the user interface
  std::string CloudLastUpdatedAt;
  int64_t IsDeleted = 0;  // 1 once soft-deleted
  static base::JsonFields JsonDecl() {
    return {"Macro",
            {base::JsonField<&Macro::Id>("id"),
             base::JsonField<&Macro::Name>("name"),
             base::JsonField<&Macro::Events>("events"),
             base::JsonField<&Macro::RecordingOptions>("recordingOptions"),
             base::JsonField<&Macro::CloudLastUpdatedAt>("cloud_last_updated_at"),
             base::JsonField<&Macro::IsDeleted>("is_deleted")}};
  }
};

}  // namespace core::domains
