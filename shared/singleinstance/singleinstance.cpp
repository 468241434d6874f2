// The flock-based single-instance test.
#include "shared/singleinstance/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"

namespace singleinstance {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<std::string> RuntimeFolder() {
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (base::path::IsAbs(runtime) && IsDir(runtime)) return base::path::Clean(runtime);
  std::string cache = Env("XDG_CACHE_HOME");
  if (!base::path::IsAbs(cache)) {
    std::string home = Env("HOME");
    if (!base::path::IsAbs(home)) return base::Fail("no runtime folder: neither XDG_RUNTIME_DIR nor HOME is set");
    cache = base::path::Join(home, ".cache");
  }
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Sprintf("mkdir %s: %s", cache, std::strerror(errno)));
  }
  std::string folder = base::path::Join(cache, "kelvara-runtime");
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Sprintf("mkdir %s: %s", folder, std::strerror(errno)));
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return base::Fail(base::Sprintf("runtime folder %s is not a folder of this user", folder));
  }
  if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
  return folder;
}

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

bool SingleInstance::IsSingleInstance(std::string_view lockName) {
  std::lock_guard lock(mu_);
  if (answer_) return *answer_;
  std::string folder = folder_;
  if (folder.empty()) {
    auto f = RuntimeFolder();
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
  fd_ = fd;
  answer_ = true;
  return true;
}

ISingleInstance& Default() {
  static SingleInstance* instance = new SingleInstance();  // never destroyed: the lock lasts until exit
  return *instance;
}

}  // namespace singleinstance
