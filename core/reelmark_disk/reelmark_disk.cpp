#include "core/reelmark_disk/reelmark_disk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/base/format.h"

namespace core::reelmark_disk {

std::pair<int64_t, base::Status> macDiskModel::PathSize(const std::string& folder) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return {0, base::Fail(base::Errorf("open %s: %s", folder, ec.message()))};
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  int64_t sum = 0;
  for (const auto& entry : entries) {
    auto status = entry.symlink_status(ec);
    if (ec) return {sum, base::Fail(base::Errorf("lstat %s: %s", entry.path().string(), ec.message()))};
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      sum += PathSize(entry.path().string()).first;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    auto size = entry.file_size(ec);
    if (ec) return {sum, base::Fail(base::Errorf("stat %s: %s", entry.path().string(), ec.message()))};
    sum += static_cast<int64_t>(size);
  }
  return {sum, {}};
}

std::pair<DriveSpace, base::Status> macDiskModel::DriveCapacity(const std::string&) const {
  return {DriveSpace{}, base::Fail("DriveCapacity not implemented on mac")};
}

}  // namespace core::reelmark_disk
