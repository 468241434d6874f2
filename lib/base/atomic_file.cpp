// WriteFileAtomic over mkstemp, fsync and rename.
#include "lib/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/base/file.h"
#include "lib/base/path.h"

namespace base {

Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode) {
  std::string target(path);
  std::string dir = path::Dir(target);
  std::string tmp = path::Join(dir, "." + path::Base(target) + ".tmp-XXXXXX");
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("create", tmp, errno));
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(PathError(op, op == "rename" ? target : tmp, err));
  };
  if (fchmod(fd, mode) != 0) return fail("chmod", errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  ::close(fd);
  // Makes the rename itself durable; a folder that cannot be synced leaves the file correct.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace base
