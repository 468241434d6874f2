// Icons from the images the desktop holds, scaled by ffmpeg.
#include "shared/application_icon/linux_icon.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/application_icon/application_icon.h"

namespace application_icon {

namespace {

namespace fs = std::filesystem;

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A name of the icon in an app's own cache folder: its 40 hex digit hash, then ".jpg".
bool IconHashName(std::string_view name) {
  return name.size() == 44 && name.ends_with(".jpg") &&
         name.substr(0, 40).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Newer Steam clients keep each app's images in a folder of its own: the icon under its hash,
// the header as header.jpg (at times one folder further down). The first by name of each wins,
// so that the choice does not depend on the order of the folder's entries. An app's folder holds
// a handful of images; past kMaxEntries entries the rest are not looked at.
std::string FromAppCacheFolder(const std::string& folder) {
  constexpr int kMaxEntries = 256;
  std::vector<std::string> icons, nestedHeaders;
  std::error_code ec;
  int seen = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (IconHashName(name) && it->is_regular_file(kind)) {
      icons.push_back(it->path().string());
    } else if (it->is_directory(kind)) {
      if (std::string nested = base::path::Join(it->path().string(), "header.jpg"); IsFile(nested)) {
        nestedHeaders.push_back(nested);
      }
    }
  }
  if (!icons.empty()) return *std::min_element(icons.begin(), icons.end());
  if (std::string header = base::path::Join(folder, "header.jpg"); IsFile(header)) return header;
  if (!nestedHeaders.empty()) return *std::min_element(nestedHeaders.begin(), nestedHeaders.end());
  return {};
}

// A desktop entry is a small text file; one past this is no entry of a game.
constexpr std::uintmax_t kMaxDesktopEntryBytes = 64 * 1024;

// The Exec= and Icon= values of the entry's "[Desktop Entry]" group.
struct DesktopEntry {
  std::string exec, icon;
};

DesktopEntry ReadDesktopEntry(const fs::path& file) {
  DesktopEntry entry;
  std::error_code ec;
  if (fs::file_size(file, ec) > kMaxDesktopEntryBytes || ec) return entry;
  std::ifstream in(file);
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    if (line.rfind("Exec=", 0) == 0) entry.exec = line.substr(5);
    if (line.rfind("Icon=", 0) == 0) entry.icon = line.substr(5);
  }
  return entry;
}

// Whether the Exec= line runs the game: its executable as a whole word of the line (quoted or
// not), or its Steam address.
bool RunsGame(const std::string& exec, const LinuxIconQuery& q) {
  if (!q.steamAppId.empty() && base::strings::Contains(exec, "steam://rungameid/" + q.steamAppId)) {
    const auto at = exec.find("steam://rungameid/" + q.steamAppId);
    const auto end = at + std::string("steam://rungameid/").size() + q.steamAppId.size();
    if (end == exec.size() || !std::isdigit(static_cast<unsigned char>(exec[end]))) return true;
  }
  if (q.executable.empty()) return false;
  for (std::string_view quote : {"", "\"", "'"}) {
    const std::string needle = std::string(quote) + q.executable + std::string(quote);
    for (auto at = exec.find(needle); at != std::string::npos; at = exec.find(needle, at + 1)) {
      const auto end = at + needle.size();
      const bool startsWord = at == 0 || exec[at - 1] == ' ' || exec[at - 1] == '=';
      const bool endsWord = end == exec.size() || exec[end] == ' ';
      if (startsWord && endsWord) return true;
    }
  }
  return false;
}

// The icon theme's file for `name`: the largest hicolor size first.
std::string ResolveIconName(const std::string& name, const std::vector<std::string>& dataFolders) {
  if (name.empty()) return {};
  if (name.front() == '/') return IsFile(name) ? name : std::string();
  // A theme name is one file name; anything else is no icon of ours to read.
  if (base::strings::Contains(name, "/") || name == "." || name == "..") return {};
  static constexpr std::string_view kSizes[] = {"512x512", "256x256", "128x128", "96x96", "64x64", "48x48", "32x32"};
  for (const std::string& data : dataFolders) {
    for (std::string_view size : kSizes) {
      for (std::string_view ext : {".png", ".jpg"}) {
        std::string file = base::path::Join(data, "icons/hicolor", size, "apps", name + std::string(ext));
        if (IsFile(file)) return file;
      }
    }
  }
  for (std::string_view ext : {".png", ".jpg"}) {
    std::string file = "/usr/share/pixmaps/" + name + std::string(ext);
    if (IsFile(file)) return file;
  }
  return {};
}

std::string FromDesktopEntries(const LinuxIconQuery& q) {
  if (q.executable.empty() && q.steamAppId.empty()) return {};
  for (const std::string& data : q.dataFolders) {
    std::error_code ec;
    fs::directory_iterator it(base::path::Join(data, "applications"), ec);
    if (ec) continue;
    std::vector<fs::path> files;
    for (const auto& e : it) {
      if (e.path().extension() == ".desktop") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      DesktopEntry entry = ReadDesktopEntry(file);
      if (entry.exec.empty() || !RunsGame(entry.exec, q)) continue;
      if (std::string icon = ResolveIconName(entry.icon, q.dataFolders); !icon.empty()) return icon;
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> XdgDataFolders() {
  std::vector<std::string> out;
  auto absolute = [](std::string_view p) { return !p.empty() && p.front() == '/'; };
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && absolute(dataHome)) {
    out.emplace_back(dataHome);
  } else if (home && absolute(home)) {
    out.push_back(base::path::Join(home, ".local/share"));
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (const std::string& d : base::strings::Split(list, ":")) {
    if (absolute(d)) out.push_back(d);
  }
  return out;
}

std::string FindLinuxIconSource(const LinuxIconQuery& q) {
  if (!q.steamFolder.empty() && !q.steamAppId.empty() &&
      q.steamAppId.find_first_not_of("0123456789") == std::string::npos) {
    for (std::string_view kind : {"_icon.jpg", "_header.jpg"}) {
      std::string file = base::path::Join(q.steamFolder, "appcache/librarycache", q.steamAppId + std::string(kind));
      if (IsFile(file)) return file;
    }
    if (std::string file = FromAppCacheFolder(base::path::Join(q.steamFolder, "appcache/librarycache", q.steamAppId));
        !file.empty()) {
      return file;
    }
  }
  return FromDesktopEntries(q);
}

base::Result<std::string> CreateIconFromImage(executils::IExec& exec, std::string_view folder,
                                              std::string_view appName, const std::string& source) {
  auto target = FormatAppNameToImagePath(folder, appName, ".png");
  if (!target) return target;
  std::error_code ec;
  if (fs::exists(*target, ec)) return target;
  const std::string partial = *target + ".new.png";
  // The image's first frame, stretched to the library's 50x50, as a PNG.
  executils::RunResult ran = exec.ExecuteCommand(
      "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-vf", "scale=50:50", "-frames:v", "1", partial});
  if (ran.err) {
    fs::remove(partial, ec);
    return base::Fail(*ran.err);
  }
  fs::rename(partial, *target, ec);
  if (ec) {
    fs::remove(partial, ec);
    return base::Fail(base::Sprintf("rename %s: %s", partial, ec.message()));
  }
  return target;
}

}  // namespace application_icon
