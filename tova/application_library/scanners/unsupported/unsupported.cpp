// The store scanners that do not run on this platform: one type, parameterised by its store's
// row, since the fifteen differ only in identity, featured-game field and two small exceptions.
#include "tova/application_library/scanners/unsupported/unsupported.h"

#include <cstdlib>

#include "lib/web/http_client/http_client.h"

namespace tova::application_library::scanners {

namespace as = ::application_scanning;

namespace {

// Stands in for store scanners on a platform where they can't run: each one says it is
// unsupported, and none of them lists a game. A constant Row gives a scanner its name, id and
// featured-game field, and a Held keeps what its constructor was given. The New functions check
// their arguments and join the two through Make, some of them by way of WithRegistry. Matching
// featured games still works in full, and it needs nothing but the Row. The Microsoft Store
// scanner is built separately, because it first fills in the services its caller left out.
struct Row {
  const char* name;
  ScannerType id;
  // A pointer to member lets one method serve every store: with kEpic, game.*field reads
  // game.EpicAppId.
  std::string FeaturedGameInfo::*field;  // null: never matches
};

// Scanners keep a reference to their row, so the rows must live as long as the program; a row
// built inside a function would leave that reference dangling.
constexpr Row kOrigin{"EA Origin", as::kOrigin, &FeaturedGameInfo::OriginAppId};
constexpr Row kGalaxy{"GOG Galaxy", as::kGog, &FeaturedGameInfo::GogGalaxyAppId};
constexpr Row kWinge{"Windows Game Explorer", as::kWinge, &FeaturedGameInfo::WindowsGameExplorerAppId};
constexpr Row kUplay{"Ubisoft Connect", as::kUplay, &FeaturedGameInfo::UPlayAppId};
constexpr Row kEpic{"Epic Games Launcher", as::kEpic, &FeaturedGameInfo::EpicAppId};
constexpr Row kAppx{"Microsoft Store", as::kAppx, &FeaturedGameInfo::AppXAppId};
constexpr Row kMinecraft{"Minecraft Launcher", as::kMinecraft, &FeaturedGameInfo::MinecraftAppId};
constexpr Row kMtgArena{"Magic: The Gathering Arena", as::kMtgArena, &FeaturedGameInfo::MTGArenaAppId};
constexpr Row kWargaming{"Wargaming.net", as::kWargaming, nullptr};
constexpr Row kGenshin{"Genshin Impact", as::kGenshinImpact, &FeaturedGameInfo::GenshinImpactAppId};
constexpr Row kTarkov{"Escape from Tarkov", as::kEscapeFromTarkov, &FeaturedGameInfo::EscapeFromTarkovAppId};
constexpr Row kEa{"EA App", as::kEa, &FeaturedGameInfo::EaAppId};
// The id behind this row is kTova, and that is the value GetScannerInfo tests for.
constexpr Row kThreedat{"3D Aim Trainer", as::kTova, &FeaturedGameInfo::TovaAppId};
constexpr Row kRoblox{"Roblox Launcher", as::kRoblox, &FeaturedGameInfo::RobloxAppId};
constexpr Row kDeltaForce{"Delta Force", as::kDeltaForce, &FeaturedGameInfo::DeltaForceAppId};

// What the stores' scanners hold; which of them a scanner has depends on its constructor.
struct Held {
  Registry registry{};
  // Borrowed, like config below: nothing here deletes them, so their lifetime stays with the
  // caller.
  ioutils::IUtils* fs = nullptr;
  std::string homeDir{};
  std::string programDataFolder{};
  const tova::config::ConfigI* config = nullptr;
};

class unsupportedScanner : public GameLibraryScannerI {
 public:
  unsupportedScanner(const Row& row, Held held) : row_(row), held_(std::move(held)) {}

  // A later game with the same store id replaces the earlier one, so the last call wins.
  void AddToFeaturedGameMapIfMatching(FeaturedGameMap& games, const FeaturedGameInfo& game) const override {
    // Has to come before the next line, as reading through a null member pointer is undefined.
    if (row_.field == nullptr) return;
    const std::string& appId = game.*row_.field;
    // An empty id means the game is not known in this store. Without the test, all such games
    // would land on one key and overwrite each other.
    if (!appId.empty()) games.insert_or_assign(ScannerAppIdPair{row_.id, appId}, game);
  }

  base::Result<std::vector<SimpleScannerGame>> GamesFromScanner() const override {
    // Fails although GetScannerInfo reports this store as installed, so callers must be ready for
    // an error from an installed scanner.
    if (row_.id == as::kEa) return base::Fail("not implemented");
    // For these two ids GetScannerInfo returns a default ScannerInfo, so the default of its
    // installed field decides between the error and the empty list below.
    if ((row_.id == as::kOrigin || row_.id == as::kWargaming) && GetScannerInfo().installed) {
      return base::Fail("Not yet supported");
    }
    return std::vector<SimpleScannerGame>{};
  }

  ScannerInfo GetScannerInfo() const override {
    if (row_.id == as::kEa) return {.installed = true};
    // The list of folders is present but empty, whereas the default result below has no list set
    // here.
    if (row_.id == as::kTova) return {.applicationInstallPaths = std::vector<std::string>{}};
    return {};
  }

  bool IsScannerSupported() const override { return false; }
  ScannerType ScannerID() const override { return row_.id; }
  std::string ScannerName() const override { return row_.name; }

 private:
  const Row& row_;
  const Held held_;
};

// The Microsoft Store scanner keeps its services besides; none is used on this platform.
class appxScanner final : public unsupportedScanner {
 public:
  // The base class is initialised before config_, so registry and fs are copied out while config
  // is still whole; the move comes after that.
  appxScanner(AppxScannerConfig config) : unsupportedScanner(kAppx, Held{.registry = config.registry, .fs = config.fs}),
                                          config_(std::move(config)) {}

 private:
  const AppxScannerConfig config_;
};

base::Result<Scanner> Make(const Row& row, Held held) { return std::make_shared<unsupportedScanner>(row, std::move(held)); }

// For stores that need a registry and nothing else. The refusal is returned word for word, which
// lets each store keep its own message.
base::Result<Scanner> WithRegistry(const Row& row, Registry registry, const char* refusal) {
  if (!registry) return base::Fail(refusal);
  return Make(row, Held{.registry = std::move(registry)});
}

}  // namespace

base::Result<Scanner> NewOriginScanner(Registry registry) {
  return WithRegistry(kOrigin, std::move(registry), "registry can't be nil when creating originscanner");
}
base::Result<Scanner> NewGalaxyScanner(Registry registry) {
  return WithRegistry(kGalaxy, std::move(registry), "registry can't be nil when creating galaxyscanner");
}
base::Result<Scanner> NewWindowsGameExplorerScanner(Registry registry) {
  return WithRegistry(kWinge, std::move(registry), "fregistrys can't be nil when creating windows game explorerscanner");
}
// A null fs is accepted and stored as it is, unlike in NewEpicScanner.
base::Result<Scanner> NewUPlayScanner(Registry registry, ioutils::IUtils* fs, std::string homeDir) {
  if (!registry) return base::Fail("registry can't be nil when creating UPlayscanner");
  return Make(kUplay, Held{.registry = std::move(registry), .fs = fs, .homeDir = std::move(homeDir)});
}
base::Result<Scanner> NewEpicScanner(Registry registry, ioutils::IUtils* fs) {
  // The registry is tested first, so when both arguments are missing the caller sees the message
  // about the registry.
  if (!registry) return base::Fail("registry can't be nil when creating epicscanner");
  if (fs == nullptr) return base::Fail("fs can't be nil when creating epicscanner");
  return Make(kEpic, Held{.registry = std::move(registry), .fs = fs});
}
base::Result<Scanner> NewMinecraftScanner(Registry registry) {
  return WithRegistry(kMinecraft, std::move(registry), "registry can't be nil when creating minecraftscanner");
}
base::Result<Scanner> NewMTGArenaScanner(Registry registry) {
  return WithRegistry(kMtgArena, std::move(registry), "registry can't be nil when creating mtg arenascanner");
}
base::Result<Scanner> NewWargamingScanner(ioutils::IUtils* fs, std::string programDataFolder) {
  if (fs == nullptr) return base::Fail("fs can't be nil when creating wargamingscanner");
  return Make(kWargaming, Held{.fs = fs, .programDataFolder = std::move(programDataFolder)});
}
base::Result<Scanner> NewWargamingScannerWithOsProgramData(ioutils::IUtils* fs) {
  const char* programData = std::getenv("PROGRAMDATA");
  // getenv returns null for an unset variable, and a std::string can't be built from null, so the
  // folder becomes empty instead. A null fs is refused by the function called here.
  return NewWargamingScanner(fs, programData ? programData : "");
}
base::Result<Scanner> NewGenshinImpactScanner(Registry registry, ioutils::IUtils* fs) {
  if (!registry) return base::Fail("registry can't be nil when creating genshin impactscanner");
  if (fs == nullptr) return base::Fail("fs can't be nil when creating genshin impactscanner");
  return Make(kGenshin, Held{.registry = std::move(registry), .fs = fs});
}
base::Result<Scanner> NewEscapeFromTarkovScanner(Registry registry) {
  return WithRegistry(kTarkov, std::move(registry), "registry can't be nil when creating escape from tarkovscanner");
}
base::Result<Scanner> NewEaScanner(Registry registry) {
  return WithRegistry(kEa, std::move(registry), "registry can't be nil when creating ea_scanner");
}
// Has no refusals: null is accepted for either argument.
base::Result<Scanner> NewTovaThreedatScanner(ioutils::IUtils* fs, const tova::config::ConfigI* config) {
  return Make(kThreedat, Held{.fs = fs, .config = config});
}
base::Result<Scanner> NewRobloxScanner(Registry registry) {
  return WithRegistry(kRoblox, std::move(registry), "registry can't be nil when creating robloxscanner");
}
base::Result<Scanner> NewDeltaForceScanner(ioutils::IUtils* fs) {
  if (fs == nullptr) return base::Fail("fs can't be nil when creating delta force scanner");
  return Make(kDeltaForce, Held{.fs = fs});
}

// Refuses a missing db, registry or reporter before building anything; the other services are
// optional and get defaults.
base::Result<Scanner> NewAppxScannerWithConfig(AppxScannerConfig config) {
  if (!config.db) return base::Fail("db can't be nil when creating appxscanner");
  if (!config.registry) return base::Fail("registry can't be nil when creating appx scanner");
  if (!config.reporter) return base::Fail("error reporter can't be nil when creating appxscanner");
  if (!config.httpClient) {
    // Used only when the caller brings no client; requests of this one time out after 10 seconds.
    // If it can't be made, its error is returned as the reason.
    auto client = web::HttpClient::New({.timeout = 10 * base::kSecond});
    if (!client) return base::Fail(client.error());
    config.httpClient = *client;
  }
  // Must stay ahead of the block below, which hands execUtils to the scanning service.
  if (config.execUtils == nullptr) config.execUtils = &executils::Default();
  if (!config.appxScanningService) {
    auto made = appx_scan::NewService(config.db, config.isDevelopmentEnv, config.installPath, config.execUtils);
    if (!made) return base::Fail(made.error());
    config.appxScanningService = *made;
  }
  if (config.fs == nullptr) config.fs = &ioutils::Default();
  // Does not go through Make, which would build the plain scanner and drop the services gathered
  // above.
  return std::make_shared<appxScanner>(std::move(config));
}

}  // namespace tova::application_library::scanners
