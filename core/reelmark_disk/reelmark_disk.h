// Folder and drive sizes for the clip service's storage figures. Stateless; safe from any task.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"

namespace core::reelmark_disk {

struct DriveSpace {
  int64_t total = 0;
  int64_t free = 0;
};

class macDiskModel {
 public:
  // The bytes of the regular files below `folder`, entries taken in name order and symbolic
  // links skipped. A folder that cannot be listed gives 0 and the error; an error inside a
  // sub-folder is not passed on (what it summed still counts); a file whose information cannot
  // be read stops the walk with the sum so far and that error.
  std::pair<int64_t, base::Status> PathSize(const std::string& folder) const;
  // Not available on this platform: 0, 0 and "DriveCapacity not implemented on mac".
  std::pair<DriveSpace, base::Status> DriveCapacity(const std::string& path) const;
};

}  // namespace core::reelmark_disk
