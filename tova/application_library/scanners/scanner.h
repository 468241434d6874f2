// What every layer of the game library shares: the records that pass between the store
// scanners and the scanning service, the scanner contract GameLibraryScannerI, the error
// reporter the registry reports failing scanners to, and ApplicationScannerConfig, the record
// from which the hub's start-up builds the scanner registry and the scanning service.
//
// Scanners hold no state between scans: each scan reads the stores' files afresh, so one
// scanner may be asked from several tasks at once.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "platform/registry/registry.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/application_scanning/scanner_info.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"

namespace dbconfig {
class DB;
}
namespace event_distribution {
class IEventDistributor;
}
namespace tova::config {
class ConfigI;
}
namespace tova::platform {
class Service;
}
namespace web {
class HttpClient;
}

namespace tova::application_library {

using ::application_scanning::ScannerType;

// One game as a scanner reports it; paths as the store gives them.
struct SimpleScannerGame {
  std::string AppID{};
  std::string Name{};
  std::string ImagePath{};  // an image the store already holds for the game, or empty
  std::string Directory{};
  std::string ExecutablePath{};
  std::vector<std::string> LauncherExecutables{};
  ScannerType Scanner = 0;
};

// A SimpleScannerGame after normalisation (Directory with a trailing slash).
struct ScannerGame {
  std::string AppID{};
  std::string Name{};
  std::string ImagePath{};
  std::string Directory{};
  std::string ExecutablePath{};
  std::vector<std::string> LauncherExecutables{};
  std::string UnsanitizedExecutablePath{};
  std::string UnsanitizedDirectory{};
  ScannerType Scanner = 0;
};

// One game seen by one or more scanner entries, in the order they were found.
struct LibraryGame {
  std::string Name{};
  std::vector<ScannerGame> ScannerEntries{};
  int64_t FeaturedGameId = 0;
  std::string ImagePath{};
};

// A featured game with its id in every store; an empty id: not sold there.
struct FeaturedGameInfo {
  int64_t Id = 0;
  std::string Name{};
  std::string SteamAppId{}, OriginAppId{}, GogGalaxyAppId{}, BlizzardAppId{}, TwitchAppId{},
      WindowsGameExplorerAppId{}, RiotAppId{}, UPlayAppId{}, EpicAppId{}, AppXAppId{}, MinecraftAppId{},
      MTGArenaAppId{}, GenshinImpactAppId{}, EscapeFromTarkovAppId{}, EaAppId{}, TovaAppId{}, RobloxAppId{},
      DeltaForceAppId{};
  bool operator==(const FeaturedGameInfo&) const = default;
};

struct ScannerAppIdPair {
  ScannerType Scanner = 0;
  std::string AppID{};
  auto operator<=>(const ScannerAppIdPair&) const = default;
};

using FeaturedGameMap = std::map<ScannerAppIdPair, FeaturedGameInfo>;

// What GetScannerInfo answers; no list of application folders is not an empty one.
struct ScannerInfo {
  bool installed = false;
  std::string installPath{};
  std::optional<std::vector<std::string>> applicationInstallPaths{};
};

// One scanner as the client lists it (shared with the clip service).
using ApplicationScannerInfo = ::application_scanning::ApplicationScannerInfo;

// The contract of a store scanner, in slot order.
class GameLibraryScannerI {
 public:
  virtual ~GameLibraryScannerI() = default;
  // Stores `game` in `games` under {ScannerID(), its app id of this store} when it has one.
  virtual void AddToFeaturedGameMapIfMatching(FeaturedGameMap& games, const FeaturedGameInfo& game) const = 0;
  // The games installed through this store; a store that is not installed gives none.
  virtual base::Result<std::vector<SimpleScannerGame>> GamesFromScanner() const = 0;
  virtual ScannerInfo GetScannerInfo() const = 0;
  virtual bool IsScannerSupported() const = 0;
  virtual ScannerType ScannerID() const = 0;
  virtual std::string ScannerName() const = 0;
};

// The hub's error reporter: sends a report and returns its id.
class ErrorReportingInterface {
 public:
  virtual ~ErrorReportingInterface() = default;
  virtual std::string CaptureError(const base::Error& err, const std::map<std::string, std::string>& tags) = 0;
};

// Filled by the hub's start-up; empty accessors are filled with this platform's defaults by the
// constructors that take it. The pointers outlive everything built from the record.
struct ApplicationScannerConfig {
  std::shared_ptr<dbconfig::DB> db{};
  ioutils::IUtils* fs = nullptr;
  std::shared_ptr<const ::platform::registry::IRegistry> registry{};
  executils::IExec* execUtils = nullptr;
  std::shared_ptr<web::HttpClient> httpClient{};
  std::string homeDir{};
  bool isDevelopmentEnv = false;
  std::string installPath{};
  std::string applicationIconsDirectory{};
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster{};
  std::shared_ptr<ErrorReportingInterface> reporter{};
  // The hub configuration, handed to the scanners that hold it; may be null.
  const tova::config::ConfigI* config = nullptr;
};

// The platform services handle: it has no use on this platform and may be null.
using PlatformHandle = std::shared_ptr<const tova::platform::Service>;

}  // namespace tova::application_library
