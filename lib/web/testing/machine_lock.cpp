// The machine-wide test lock: flock on a file in the temporary folder.
#include "lib/web/testing/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace web::testing {

base::Result<std::unique_ptr<MachineLock>> MachineLock::Acquire(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return base::Fail(base::Error("machine lock name is not a single file name: " + name));
  }
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  const std::string path = ((ec ? std::filesystem::path("/tmp") : dir) / name).string();
  // The temporary folder is shared: never follow a link planted there. Read-only is enough for
  // flock, so a file another user made (mode 0644 after their umask) can be locked too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::Error("open " + path + ": " + std::strerror(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return base::Fail(base::Error("flock " + path + ": " + std::strerror(err)));
  }
  return std::unique_ptr<MachineLock>(new MachineLock(fd));
}

MachineLock::~MachineLock() { ::close(fd_); }

}  // namespace web::testing
