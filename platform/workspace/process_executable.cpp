// The executable of a process, through /proc; a Wine loader's Windows program.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"
#include "platform/workspace/workspace.h"

namespace platform::workspace {
namespace {

base::Result<std::string> ReadLink(const std::string& link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return base::Fail(base::PathError("readlink", link, errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

// The NUL-separated items of a /proc file (cmdline, environ).
std::vector<std::string> NulItems(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& item : env) {
    if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
  }
  return "";
}

bool IsWineLoader(std::string_view name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

// argv[0] of a Wine process ("C:\\Games\\x.exe") as a path of this system.
std::string MapWindowsPath(std::string windowsPath, const std::string& prefix) {
  for (char& c : windowsPath) {
    if (c == '\\') c = '/';
  }
  const bool drive = windowsPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(windowsPath[0])) &&
                     windowsPath[1] == ':';
  if (!drive || prefix.empty()) return windowsPath;
  const std::string dosdevices = base::path::Join(prefix, "dosdevices");
  const std::string letter(1, static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))));
  auto target = ReadLink(base::path::Join(dosdevices, letter + ":"));
  if (!target) return windowsPath;
  // Wine's links are relative to dosdevices ("../drive_c") or absolute (Proton's Z: is "/").
  const std::string root = base::path::IsAbs(*target) ? *target : base::path::Join(dosdevices, *target);
  return base::path::Clean(root + "/" + windowsPath.substr(2));
}

}  // namespace

base::Result<std::string> ExecutableOfProcess(int pid, const std::string& proc) {
  const std::string dir = base::path::Join(proc, std::to_string(pid));
  auto exe = ReadLink(base::path::Join(dir, "exe"));
  if (!exe) return base::Fail(base::Sprintf("no executable for process %d", pid));
  if (!IsWineLoader(base::path::Base(*exe))) return *exe;
  auto cmdline = base::ReadFile(base::path::Join(dir, "cmdline"));
  if (!cmdline) return *exe;
  const auto argv = NulItems(*cmdline);
  if (argv.empty() || argv[0].empty()) return *exe;
  std::vector<std::string> env;
  if (auto environ = base::ReadFile(base::path::Join(dir, "environ"))) env = NulItems(*environ);
  std::string prefix = EnvValue(env, "WINEPREFIX");
  if (prefix.empty()) {
    std::string home = EnvValue(env, "HOME");
    if (home.empty()) {
      const char* own = ::getenv("HOME");
      if (own != nullptr) home = own;
    }
    if (!home.empty()) prefix = base::path::Join(home, ".wine");
  }
  return MapWindowsPath(argv[0], prefix);
}

}  // namespace platform::workspace
