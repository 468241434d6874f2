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
  // The file system holding `path`, or its nearest existing parent when `path` does not exist
  // yet: total is f_blocks x f_frsize, free f_bavail x f_frsize (what an ordinary user may still
  // write, not the blocks kept for root). Fails with the statvfs error of the path asked.
  std::pair<DriveSpace, base::Status> DriveCapacity(const std::string& path) const;
};

}  // namespace core::reelmark_disk
