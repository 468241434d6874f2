// The Steam scanner, scanner id 1: the games installed through the Steam client.
//
// The Steam folder S is the first of SteamFolderCandidates that holds
// "steamapps/libraryfolders.vdf" (else the first that holds the app cache), its links resolved.
// Steam counts as installed when
// S/appcache/appinfo.vdf exists; the library folders are S/steamapps and "<path>/steamapps" for
// each folder listed in S/steamapps/libraryfolders.vdf (either form of that file). Each
// "appmanifest_*.acf" of a library folder is one installed app; apps whose type in the app cache
// is game or demo are listed, with the executable of their launch entry for this platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/steam_config_parsing/steam_config_parsing.h"
#include "tova/application_library/scanners/scanner.h"

namespace tova::application_library::scanners {

// Finds the Steam folder.
class steamPath {
 public:
  virtual ~steamPath() = default;
  virtual base::Result<std::string> getSteamPath() const = 0;
};

// Where the Steam client's folder may be, in the order they are tried: the links Valve's
// installer makes ("~/.steam/steam", "~/.steam/root"), its own folder, the folder of Debian's
// package, the Flatpak's, and the Snap's two ("~/snap/steam/common/.local/share/Steam", then
// its link "~/snap/steam/common/.steam/steam").
std::vector<std::string> SteamFolderCandidates(const std::string& homeDir);

// The locator of the hub: the first Steam folder in use under the home folder, links resolved;
// fails when there is none.
class realSteamPath final : public steamPath {
 public:
  realSteamPath(std::shared_ptr<const ::platform::registry::IRegistry> registry, std::string homeDir)
      : registry_(std::move(registry)), homeDir_(std::move(homeDir)) {}
  base::Result<std::string> getSteamPath() const override;

 private:
  std::shared_ptr<const ::platform::registry::IRegistry> registry_;
  std::string homeDir_;
};

// Marks apps that are not games; compare by identity.
const base::Error& errAppNotAGame();

// The executable of app `appId` relative to its game folder: the launch entry for `platform`,
// 64-bit before 32-bit.
base::Result<std::string> getRelativeExecutable(const steam_config_parsing::SteamAppInfoParser& parser,
                                                const std::string& appId, const std::string& platform,
                                                const std::string& marker64, const std::string& marker32);
// The same for this platform ("linux", "64", "32").
base::Result<std::string> getRelativeExecutableForPlatform(const steam_config_parsing::SteamAppInfoParser& parser,
                                                           const std::string& appId);

base::Result<std::shared_ptr<GameLibraryScannerI>> NewSteamScanner(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs, std::string homeDir);
base::Result<std::shared_ptr<GameLibraryScannerI>> NewSteamScannerWithAppInfoParser(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs, std::string homeDir,
    std::shared_ptr<const steam_config_parsing::appInfoParserFactoryService> appInfoParserFactory);

}  // namespace tova::application_library::scanners
