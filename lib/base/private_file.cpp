// KeepPrivate and MakePrivateFolders over open, fstat, fchmod and mkdir.
#include "lib/base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/base/file.h"
#include "lib/base/path.h"

namespace base {

// Narrows permissions through an open descriptor, so that the file checked is also the file
// changed, and creates missing private folders from the topmost one down.
Status KeepPrivate(int fd, std::string_view pathForErrors) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", pathForErrors, errno));
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return {};
  // Only the owner's bits are kept: 0644 becomes 0600 and 0755 becomes 0700.
  if (::fchmod(fd, st.st_mode & 0700) != 0) return Fail(PathError("chmod", pathForErrors, errno));
  return {};
}

Status KeepPrivate(std::string_view path, bool create) {
  const std::string p(path);
  // Non-blocking, so that a FIFO put in a file's place cannot hold the caller.
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  const int fd = ::open(p.c_str(), flags, kPrivateFileMode);
  if (fd < 0) {
    if (errno == ENOENT && !create) return {};
    return Fail(PathError("open", path, errno));
  }
  Status st = KeepPrivate(fd, path);
  ::close(fd);
  return st;
}

Status MakePrivateFolders(std::string_view path) {
  if (path.empty()) return {};
  const std::string p = path::Clean(path);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", p, ENOTDIR));
  }
  const std::string parent = path::Dir(p);
  // Dir gives "/" and "." back unchanged, which ends the recursion.
  if (parent != p) {
    if (Status up = MakePrivateFolders(parent); !up) return up;
  }
  // EEXIST is accepted because another process may have made the folder since the stat.
  if (::mkdir(p.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return Fail(PathError("mkdir", p, errno));
  return {};
}

}  // namespace base
