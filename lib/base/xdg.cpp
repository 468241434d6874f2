// XDG base folders.
#include "lib/base/xdg.h"

#include <cstdlib>

#include "lib/base/path.h"

namespace base::xdg {

namespace {

std::string Folder(const Getenv& getenv, std::string_view variable, std::string_view underHome) {
  // Calling an empty std::function throws, so an empty one is replaced by a look-up in the process
  // environment.
  auto env = getenv ? getenv : [](std::string_view name) {
    // A string_view need not end in a null byte, hence the copy; getenv returns null for an unset
    // variable.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
  std::string set = env(variable);
  if (path::IsAbs(set)) return path::Clean(set);
  std::string home = env("HOME");
  // Returning empty avoids a folder relative to the working folder.
  if (!path::IsAbs(home)) return {};
  return path::Join(home, underHome);
}

}  // namespace

std::string DataHome(const Getenv& getenv) { return Folder(getenv, "XDG_DATA_HOME", ".local/share"); }
std::string ConfigHome(const Getenv& getenv) { return Folder(getenv, "XDG_CONFIG_HOME", ".config"); }
std::string CacheHome(const Getenv& getenv) { return Folder(getenv, "XDG_CACHE_HOME", ".cache"); }

}  // namespace base::xdg
