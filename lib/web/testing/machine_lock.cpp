// The machine-wide test lock: flock on a file in the temporary folder.
#include "lib/web/testing/machine_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

namespace web::testing {

namespace {

std::mutex ownMu;
std::set<int> ownFds;  // the descriptors of this process's MachineLocks; guarded by ownMu

// Whether this process holds the lock on `file` through a descriptor it did not open itself: one
// inherited from a parent that took it, as `flock FILE command` does. A second open file of it
// would wait for that parent, which waits for us. flock on such a descriptor succeeds at once
// exactly when its open file holds the lock (someone holds it, and flock never waits here).
bool HeldThroughInheritedDescriptor(const struct stat& file) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool held = false;
  std::lock_guard g(ownMu);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir) || ownFds.count(static_cast<int>(fd)) != 0) continue;
    struct stat st{};
    if (::fstat(static_cast<int>(fd), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    if (::flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) == 0) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

}  // namespace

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
  {
    std::lock_guard g(ownMu);
    ownFds.insert(fd);
  }
  std::unique_ptr<MachineLock> lock(new MachineLock(fd));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return base::Fail(base::Error("flock " + path + ": " + std::strerror(errno)));
  struct stat file{};
  // Already ours through a parent's descriptor: it stays held as long as that one is open.
  if (::fstat(fd, &file) == 0 && HeldThroughInheritedDescriptor(file)) return lock;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return base::Fail(base::Error("flock " + path + ": " + std::strerror(errno)));
  }
  return lock;
}

MachineLock::~MachineLock() {
  {
    std::lock_guard g(ownMu);
    ownFds.erase(fd_);
  }
  ::close(fd_);
}

}  // namespace web::testing
