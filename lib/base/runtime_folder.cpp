// The suite's per-user folders.
#include "lib/base/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/path.h"

namespace base {

namespace {

// Picks folders from the environment, through the caller's getenv or the process's own.
// RuntimeFolder takes the first usable candidate and creates only its fallback, while
// SuiteDataFolder just builds a path and touches no disk.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// lstat does not follow a final symbolic link, so a link to a folder answers false.
bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> RuntimeFolder(const xdg::Getenv& getenv) {
  std::string runtime = getenv ? getenv("XDG_RUNTIME_DIR") : Env("XDG_RUNTIME_DIR");
  if (path::IsAbs(runtime) && IsDir(runtime)) return path::Clean(runtime);
  std::string cache = xdg::CacheHome(getenv);
  if (cache.empty()) return Fail("no runtime folder: neither XDG_RUNTIME_DIR nor HOME is set");
  // mkdir makes one level only, so the parent of the cache folder must exist already.
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(Sprintf("mkdir %s: %s", cache, std::strerror(errno)));
  }
  std::string folder = path::Join(cache, "kelvara-runtime");
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(Sprintf("mkdir %s: %s", folder, std::strerror(errno)));
  }
  struct stat st {};
  // EEXIST above also covers a file, a link or another user's folder, so this check decides
  // whether the name is usable.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return Fail(Sprintf("runtime folder %s is not a folder of this user", folder));
  }
  if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
  return folder;
}

std::string SuiteDataFolder(const xdg::Getenv& getenv) {
  std::string home = xdg::DataHome(getenv);
  return home.empty() ? std::string() : path::Join(home, kSuiteDataFolderName);
}

}  // namespace base
