// The game library's icons on Linux, beside the bundle rule: an image the desktop already holds
// for the game, scaled by ffmpeg into a 50x50 PNG in the icon folder.
//
// Where the image comes from, first found wins:
//   1. a Steam game's: the Steam client's cached icon of the app,
//      "<Steam folder>/appcache/librarycache/<appid>_icon.jpg", else the library's header image
//      "<appid>_header.jpg" beside it, else the app's own cache folder of newer clients,
//      "<appid>/": its icon (named by its hash, "<40 hex digits>.jpg"), else its "header.jpg";
//   2. the game's desktop entry: a "*.desktop" file in an "applications" folder of the XDG data
//      folders whose Exec= line names the game's executable (or, for a Steam game, its
//      "steam://rungameid/<appid>" address), its Icon= taken as it is when it is an absolute
//      path, else looked up in the icon theme folders ("icons/hicolor/<size>/apps/<name>.png"
//      of each data folder, largest size first, then "/usr/share/pixmaps/<name>.png").
// Nothing found is no error and logs nothing above debug level.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/executils/executils.h"

namespace application_icon {

// What the icon search knows of one game.
struct LinuxIconQuery {
  std::string steamFolder{};  // the Steam client's folder, for a Steam game; else empty
  std::string steamAppId{};   // its app id
  std::string executable{};   // the game's executable, as stored; may be empty
  // The XDG data folders searched for desktop entries and icon themes, the user's first.
  std::vector<std::string> dataFolders{};
};

// $XDG_DATA_HOME (else ~/.local/share) followed by $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), relative entries left out.
std::vector<std::string> XdgDataFolders();

// The image found for the game, or "" when there is none.
std::string FindLinuxIconSource(const LinuxIconQuery& query);

// Scales `source` (any image ffmpeg reads) into the 50x50 PNG of `appName` in `folder` (named
// as FormatAppNameToImagePath names it). An existing target is returned at once and never
// refreshed; the PNG is written beside it first and moved into place, so that a failed run
// leaves no half-made icon to be taken for a made one.
base::Result<std::string> CreateIconFromImage(executils::IExec& exec, std::string_view folder,
                                              std::string_view appName, const std::string& source);

}  // namespace application_icon
