// The machine-wide test lock: flock on a file in the temporary folder.
#include "lib/web/testing/machine_lock.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// The lock file `name` in the temporary folder, opened; `path` is set to its path.
base::Result<int> OpenLockFile(const std::string& name, std::string& path) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return base::Fail(base::Error("machine lock name is not a single file name: " + name));
  }
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  path = ((ec ? std::filesystem::path("/tmp") : dir) / name).string();
  // The temporary folder is shared: never follow a link planted there. Read-only is enough for
  // flock, so a file another user made (mode 0644 after their umask) can be locked too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::Error("open " + path + ": " + std::strerror(errno)));
  std::lock_guard g(ownMu);
  ownFds.insert(fd);
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<MachineLock>> MachineLock::TryAcquire(const std::string& name) {
  std::string path;
  auto fd = OpenLockFile(name, path);
  if (!fd) return base::Fail(fd.error());
  std::unique_ptr<MachineLock> lock(new MachineLock(*fd));
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return base::Fail(base::Error("flock " + path + ": " + std::strerror(errno)));
  struct stat file{};
  if (::fstat(*fd, &file) == 0 && HeldThroughInheritedDescriptor(file)) return lock;
  return std::unique_ptr<MachineLock>();
}

base::Result<std::unique_ptr<MachineLock>> MachineLock::Acquire(const std::string& name) {
  std::string path;
  auto opened = OpenLockFile(name, path);
  if (!opened) return base::Fail(opened.error());
  const int fd = *opened;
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

namespace {

// Whether every port of [first, first + count) can be listened on at this moment.
bool PortsFree(int first, int count) {
  for (int port = first; port < first + count; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (!free) return false;
  }
  return true;
}

constexpr int kFirstBlock = 10000;
constexpr int kBlocks = 1000;
constexpr int kBlockPorts = 10;

}  // namespace

base::Result<std::unique_ptr<HubPorts>> HubPorts::Acquire() {
  // Runs that start together begin their search at different blocks, so they seldom meet.
  static std::atomic<unsigned> calls{0};
  const unsigned start = (static_cast<unsigned>(::getpid()) * 7919u + calls.fetch_add(1) * 131u) % kBlocks;
  return AcquireFrom(kFirstBlock + static_cast<int>(start) * kBlockPorts);
}

base::Result<std::unique_ptr<HubPorts>> HubPorts::AcquireFrom(int firstPort) {
  const unsigned start = static_cast<unsigned>(((firstPort - kFirstBlock) / kBlockPorts) % kBlocks + kBlocks) % kBlocks;
  for (int i = 0; i < kBlocks; ++i) {
    const int first = kFirstBlock + static_cast<int>((start + static_cast<unsigned>(i)) % kBlocks) * kBlockPorts;
    auto lock = MachineLock::TryAcquire("kv-tova-ports-" + std::to_string(first) + ".lock");
    if (!lock) return base::Fail(lock.error());
    if (!*lock || !PortsFree(first, kBlockPorts)) continue;
    return std::unique_ptr<HubPorts>(new HubPorts(first, std::move(*lock)));
  }
  return base::Fail("no free block of hub ports from 10000 to 19999");
}

std::string HubPorts::Env() const { return "TOVA_PORT_BASE=" + std::to_string(first_); }

MachineLock::~MachineLock() {
  {
    std::lock_guard g(ownMu);
    ownFds.erase(fd_);
  }
  ::close(fd_);
}

}  // namespace web::testing
