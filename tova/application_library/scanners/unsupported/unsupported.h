// The fifteen store scanners that do not run on this platform. Each keeps its identity (name and
// scanner id), its featured-game matching and its place in the scanner-info listing, and
// reports itself unsupported, so a library scan skips it:
//
//   EA Origin 2, GOG Galaxy 3, Windows Game Explorer 6, Ubisoft Connect 8, Epic Games Launcher 9,
//   Microsoft Store 10, Minecraft Launcher 11, Magic: The Gathering Arena 12, Wargaming.net 13,
//   Genshin Impact 14, Escape from Tarkov 15, EA App 16, 3D Aim Trainer 17, Roblox Launcher 18,
//   Delta Force 19.
//
// GetScannerInfo answers (false, "", no list), except "EA App" (true, "", no list) and
// "3D Aim Trainer" (false, "", an empty list). GamesFromScanner answers no games and no error,
// except "EA App" ("not implemented"); "EA Origin" and "Wargaming.net" would answer "Not yet
// supported" were their store installed. "Wargaming.net" never matches a featured game.
//
// The constructors take what each scanner holds and refuse, in order, what it cannot be without;
// nothing they hold is consulted on this platform.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "tova/application_library/appx_scan/appx_scan.h"
#include "tova/application_library/scanners/scanner.h"

namespace tova::application_library::scanners {

using Registry = std::shared_ptr<const ::platform::registry::IRegistry>;
using Scanner = std::shared_ptr<GameLibraryScannerI>;

base::Result<Scanner> NewOriginScanner(Registry registry);
base::Result<Scanner> NewGalaxyScanner(Registry registry);
base::Result<Scanner> NewWindowsGameExplorerScanner(Registry registry);
base::Result<Scanner> NewUPlayScanner(Registry registry, ioutils::IUtils* fs, std::string homeDir);
base::Result<Scanner> NewEpicScanner(Registry registry, ioutils::IUtils* fs);
base::Result<Scanner> NewMinecraftScanner(Registry registry);
base::Result<Scanner> NewMTGArenaScanner(Registry registry);
base::Result<Scanner> NewWargamingScanner(ioutils::IUtils* fs, std::string programDataFolder);
// With the environment's "PROGRAMDATA" as the program-data folder.
base::Result<Scanner> NewWargamingScannerWithOsProgramData(ioutils::IUtils* fs);
base::Result<Scanner> NewGenshinImpactScanner(Registry registry, ioutils::IUtils* fs);
base::Result<Scanner> NewEscapeFromTarkovScanner(Registry registry);
base::Result<Scanner> NewEaScanner(Registry registry);
base::Result<Scanner> NewTovaThreedatScanner(ioutils::IUtils* fs, const tova::config::ConfigI* config);
base::Result<Scanner> NewRobloxScanner(Registry registry);
base::Result<Scanner> NewDeltaForceScanner(ioutils::IUtils* fs);

// The Microsoft Store scanner. Refuses a missing database ("db can't be nil when creating
// appxscanner"), registry ("registry can't be nil when creating appx scanner") and reporter
// ("error reporter can't be nil when creating appxscanner"); fills in a 10 s HTTP client, the
// platform's process runner, an app-package scan service on the same database and the
// operating system's file system.
struct AppxScannerConfig {
  ioutils::IUtils* fs = nullptr;
  PlatformHandle winapiService{};
  std::shared_ptr<dbconfig::DB> db{};
  Registry registry{};
  std::shared_ptr<web::HttpClient> httpClient{};
  std::shared_ptr<appx_scan::service> appxScanningService{};
  std::shared_ptr<ErrorReportingInterface> reporter{};
  bool isDevelopmentEnv = false;
  std::string installPath{};
  executils::IExec* execUtils = nullptr;
};
base::Result<Scanner> NewAppxScannerWithConfig(AppxScannerConfig config);

}  // namespace tova::application_library::scanners
