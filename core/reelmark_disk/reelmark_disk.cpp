/*
 * Adds up the file sizes below a folder and reads a file system's total and free space. PathSize
 * calls itself for sub-folders, while DriveCapacity climbs towards the root until it meets a path
 * that exists. Both return a value paired with a status; after an error PathSize may still carry a
 * partial sum, whereas DriveCapacity gives zeros.
 */
#include "core/reelmark_disk/reelmark_disk.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/format.h"

namespace core::reelmark_disk {

std::pair<int64_t, base::Status> macDiskModel::PathSize(const std::string& folder) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return {0, base::Fail(base::Errorf("open %s: %s", folder, ec.message()))};
  // Directory order is unspecified; sorting fixes which files are already in the sum when a
  // failure stops the walk.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  int64_t sum = 0;
  for (const auto& entry : entries) {
    // Looks at the entry itself, not at a link's target, so a link back to a parent folder cannot
    // make the recursion endless.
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

std::pair<DriveSpace, base::Status> macDiskModel::DriveCapacity(const std::string& path) const {
  namespace fs = std::filesystem;
  // A capture folder not made yet lands on its parent's file system once it is.
  fs::path at = fs::absolute(path.empty() ? fs::path(".") : fs::path(path)).lexically_normal();
  struct statvfs st {};
  for (;;) {
    if (statvfs(at.c_str(), &st) == 0) break;
    // Kept at once, since later calls may change errno.
    const int err = errno;
    if ((err != ENOENT && err != ENOTDIR) || at == at.root_path() || !at.has_parent_path()) {
      return {DriveSpace{}, base::Fail(base::PathError("statvfs", path, err))};
    }
    // For /a/b/c with only /a present, the loop tries /a/b/c, /a/b and then /a.
    at = at.parent_path();
  }
  // f_blocks and f_bavail are counted in f_frsize units, widened to 64 bits before multiplying:
  // 2,000,000 blocks of 4096 bytes give 8,192,000,000.
  const auto frsize = static_cast<int64_t>(st.f_frsize);
  return {DriveSpace{.total = static_cast<int64_t>(st.f_blocks) * frsize,
                     .free = static_cast<int64_t>(st.f_bavail) * frsize},
          {}};
}

}  // namespace core::reelmark_disk
