// The flock-based single-instance test.
#include "shared/singleinstance/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/runtime_folder.h"

namespace singleinstance {

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  // Closing the descriptor gives up the flock, unless a forked child still holds a copy of it.
  if (fd_ >= 0) close(fd_);
}

// The first call decides; later calls return the cached answer, whatever lock name they pass. Only
// a lock held elsewhere gives false: any other failure is logged and gives true, so the program
// still starts.
bool SingleInstance::IsSingleInstance(std::string_view lockName) {
  std::lock_guard lock(mu_);
  if (answer_) return *answer_;
  std::string folder = folder_;
  if (folder.empty()) {
    auto f = base::RuntimeFolder();
    if (!f) {
      base::LogError("Single-instance check skipped: %v", f.error());
      answer_ = true;
      return true;
    }
    folder = *f;
  }
  auto path = base::path::JoinWithin(folder, lockName, base::path::NameRule::kSingleElement);
  if (!path) {
    base::LogError("Single-instance check skipped: %v", path.error());
    answer_ = true;
    return true;
  }
  // Stored before the lock is tried, so LockFile can name the file even when the answer is false.
  path_ = *path;
  // O_CLOEXEC keeps a program started through exec from inheriting the descriptor and holding the
  // lock after this process has gone.
  int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    base::LogError("Could not open the single-instance lock %s: %s; running anyway", *path, std::strerror(errno));
    answer_ = true;
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      close(fd);
      answer_ = false;
      return false;
    }
    // Any other locking failure: this process runs.
    base::LogError("Could not lock %s: %s; running anyway", *path, std::strerror(err));
    close(fd);
    answer_ = true;
    return true;
  }
  // The lock lasts as long as this descriptor stays open.
  fd_ = fd;
  answer_ = true;
  return true;
}

std::string SingleInstance::LockFile() const {
  std::lock_guard lock(mu_);
  return path_;
}

ISingleInstance& Default() {
  static SingleInstance* instance = new SingleInstance();  // never destroyed: the lock lasts until exit
  return *instance;
}

std::string DuplicateNotice(std::string_view program, const ISingleInstance& instance) {
  // With a SingleInstance, call this after IsSingleInstance, which sets the path.
  return base::Sprintf("another %s is running (lock %s)", program, instance.LockFile());
}

}  // namespace singleinstance
