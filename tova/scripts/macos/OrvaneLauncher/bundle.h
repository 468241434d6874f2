// The launcher's application bundle, found from its own executable:
//
//   OrvaneLauncher.app/Contents/MacOS/OrvaneLauncher          the program
//   OrvaneLauncher.app/Contents/Resources/launchOrvaneCore.sh the core's start script
//   OrvaneLauncher.app/Contents/Resources/stopOrvaneCore.sh   the core's stop script
//   OrvaneLauncher.app/Contents/Resources/taskbar.png         the status item's image
//   OrvaneLauncher.app/Contents/Resources/icons/hicolor/      the tray's icon theme (every size)
//   OrvaneLauncher.app/Contents/Resources/Localizable.strings the default string table
//   OrvaneLauncher.app/Contents/Helpers/Kelvara Tova Client.app
//
// A string table holds lines `"KEY" = "value";` (with \" \\ \n escapes), `/* */` and `//`
// comments between them. Resource paths are built, never checked: a missing script is the
// shell's to report.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tova::scripts::macos::launcher {

// The suite's desktop id: the name of its menu entry (com.kelvara.Tova.desktop) and of its icon
// in the icon theme, which the tray and the notifications show.
inline constexpr std::string_view kIconName = "com.kelvara.Tova";

class Bundle {
 public:
  // The bundle around `executable` (three levels up from Contents/MacOS/<name>).
  static Bundle ForExecutable(std::string_view executable);
  // The bundle of the running program (/proc/self/exe).
  static base::Result<Bundle> Main();

  const std::string& bundlePath() const { return path_; }
  // Contents/Resources/<name>.<type>.
  std::string pathForResource(std::string_view name, std::string_view type) const;
  // The default table's value for `key`; the key itself when it has none (or no table loads).
  std::string localizedStringForKey(const std::string& key) const;

 private:
  std::string path_;
  std::map<std::string, std::string> strings_;
};

// The entries of a string table's text; lines it cannot read are skipped.
std::map<std::string, std::string> ParseStringsTable(std::string_view text);

}  // namespace tova::scripts::macos::launcher
