// The scanner registry.
#include "tova/application_library/scanner_service.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "tova/application_library/scanners/blizzard/blizzard.h"
#include "tova/application_library/scanners/riot/riot.h"
#include "tova/application_library/scanners/steam/steam.h"
#include "tova/application_library/scanners/unsupported/unsupported.h"

namespace tova::application_library {

namespace as = ::application_scanning;

base::Status FillPlatformDefaults(ApplicationScannerConfig& config) {
  if (config.fs == nullptr) config.fs = &ioutils::Default();
  if (!config.registry) config.registry = std::make_shared<const ::platform::registry::darwinRegistryModel>();
  if (config.execUtils == nullptr) config.execUtils = &executils::Default();
  if (!config.httpClient) {
    auto client = web::HttpClient::New({.timeout = 10 * base::kSecond});
    if (!client) return base::Fail(client.error());
    config.httpClient = *client;
  }
  return {};
}

base::Result<std::shared_ptr<applicationScannerService>> applicationScannerService::NewApplicationScannerServiceWithConfig(
    PlatformHandle winapiService, ApplicationScannerConfig config) {
  if (!config.db) return base::Fail("db can't be nil for the application scanner service");
  if (!config.reporter) return base::Fail("error reporter can't be nil for the application scanner service");
  if (auto st = FillPlatformDefaults(config); !st) return base::Fail(st.error());
  return std::shared_ptr<applicationScannerService>(
      new applicationScannerService(std::move(winapiService), std::move(config)));
}

base::Status applicationScannerService::InitializeScanners() {
  namespace sc = scanners;
  const ApplicationScannerConfig& c = config_;
  std::vector<base::Result<sc::Scanner>> made;
  made.push_back(sc::NewSteamScanner(c.registry, c.fs, c.homeDir));                    // 1
  made.push_back(sc::NewBlizzardScanner(c.registry, c.fs, c.execUtils, c.homeDir));  // 2
  made.push_back(sc::NewEpicScanner(c.registry, c.fs));            // 3
  made.push_back(sc::NewUPlayScanner(c.registry, c.fs, c.homeDir));  // 4
  made.push_back(sc::NewRiotScannerWithOsProgramData(c.fs));  // 5
  made.push_back(sc::NewOriginScanner(c.registry));  // 6
  made.push_back(sc::NewAppxScannerWithConfig({.fs = c.fs,
                                               .winapiService = winapiService_,
                                               .db = c.db,
                                               .registry = c.registry,
                                               .httpClient = c.httpClient,
                                               .reporter = c.reporter,
                                               .isDevelopmentEnv = c.isDevelopmentEnv,
                                               .installPath = c.installPath,
                                               .execUtils = c.execUtils}));  // 7
  made.push_back(sc::NewMinecraftScanner(c.registry));                  // 8
  made.push_back(sc::NewGalaxyScanner(c.registry));                     // 9
  made.push_back(sc::NewWindowsGameExplorerScanner(c.registry));        // 10
  made.push_back(sc::NewMTGArenaScanner(c.registry));                   // 11
  made.push_back(sc::NewWargamingScannerWithOsProgramData(c.fs));       // 12
  made.push_back(sc::NewGenshinImpactScanner(c.registry, c.fs));        // 13
  made.push_back(sc::NewEscapeFromTarkovScanner(c.registry));           // 14
  made.push_back(sc::NewEaScanner(c.registry));                         // 15
  made.push_back(sc::NewTovaThreedatScanner(c.fs, c.config));           // 16
  made.push_back(sc::NewRobloxScanner(c.registry));                     // 17
  made.push_back(sc::NewDeltaForceScanner(c.fs));                       // 18
  for (auto& scanner : made) {
    if (!scanner) return base::Fail(scanner.error());
    AddScanner(std::move(*scanner));
  }
  return {};
}

void applicationScannerService::AddScanner(std::shared_ptr<GameLibraryScannerI> scanner) {
  scanners_.push_back(std::move(scanner));
}

ScannerGame Normalised(const SimpleScannerGame& game) {
  ScannerGame out;
  out.AppID = game.AppID;
  out.Name = game.Name;
  out.ImagePath = game.ImagePath;
  out.Directory = as::SanitizeApplicationPath(game.Directory, true);
  out.ExecutablePath = as::SanitizeApplicationPath(game.ExecutablePath, false);
  out.LauncherExecutables = game.LauncherExecutables;
  out.UnsanitizedExecutablePath = game.ExecutablePath;
  out.UnsanitizedDirectory = game.Directory;
  out.Scanner = game.Scanner;
  return out;
}

std::vector<ScannerGame> applicationScannerService::ScanAllScanners() const {
  std::vector<SimpleScannerGame> found;
  for (const auto& scanner : scanners_) {
    if (!scanner->IsScannerSupported()) {
      base::LogDebug("Scanner %s not yet supported on this platform", scanner->ScannerName());
      continue;
    }
    auto games = scanner->GamesFromScanner();
    if (!games) {
      base::Error err(base::Sprintf("Error scanning library games from %s: %s", scanner->ScannerName(),
                                    games.error().Text()));
      base::LogDebug("%s", err.Text());
      config_.reporter->CaptureError(err, {{"scanning_storefront_id", std::to_string(scanner->ScannerID())},
                                           {"scanning_storefront_name", scanner->ScannerName()}});
      continue;
    }
    found.insert(found.end(), games->begin(), games->end());
  }
  std::vector<ScannerGame> out;
  out.reserve(found.size());
  for (const SimpleScannerGame& g : found) out.push_back(Normalised(g));
  return out;
}

}  // namespace tova::application_library
