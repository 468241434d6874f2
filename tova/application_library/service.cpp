// The application scanning service.
#include "tova/application_library/service.h"

#include <map>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/application_icon/application_icon.h"
#include "shared/application_icon/linux_icon.h"
#include "shared/executils/executils.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

namespace tova::application_library {

namespace as = ::application_scanning;
using ::loadouts::CondensedLibraryGame;

namespace {

// The rules object is a function-local static: it is built on the first call and lives until the
// process ends, so callers may keep the reference and own nothing. It has no state, which lets
// every service share it.
const pathAssumptionsInterface& pathAssumptions() {
  static const macPathAssumptions rules;
  return rules;
}

// The image file's extension: from its last dot on, unless a "/" follows it.
std::string ImageExtension(const std::string& path) {
  // "/a/icon.png" gives ".png". In "/a/v1.2/icon" the last dot belongs to a folder, so the answer
  // is empty rather than ".2/icon".
  auto dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  return path.substr(dot);
}

}  // namespace

// The rules run in order and the first match wins. A path that already ends as a bundle comes back
// whole, even when an outer bundle encloses it, because that test precedes the search for the
// first ".app".
std::string macPathAssumptions::bestGuessExecutablePath(std::string_view path) const {
  if (path.empty()) return {};
  if (base::strings::HasSuffix(path, ".app/") || base::strings::HasSuffix(path, ".app")) return std::string(path);
  // Cuts just behind the first ".app" (four characters): "/A/Foo.app/Contents/MacOS/Foo" becomes
  // "/A/Foo.app".
  if (auto at = path.find(".app"); at != std::string_view::npos) return std::string(path.substr(0, at + 4));
  // Reached only without ".app" in the path: "/A/Foo/Contents/MacOS/Foo" becomes "/A/Foo.app".
  if (auto at = path.find("/Contents"); at != std::string_view::npos) return std::string(path.substr(0, at)) + ".app";
  constexpr std::string_view kCommon = "/common/";
  // The folder right below "common" names the bundle: "/s/common/Foo/bin/run" becomes
  // "/s/common/Foo/Foo.app". With no further "/" the whole rest is that folder name.
  if (auto at = path.find(kCommon); at != std::string_view::npos) {
    std::string_view rest = path.substr(at + kCommon.size());
    std::string_view first = rest.substr(0, rest.find('/'));
    return std::string(path.substr(0, at)) + std::string(kCommon) + std::string(first) + "/" + std::string(first) + ".app";
  }
  // No rule matched, so the path stands for itself; the caller tests for an Info.plist before it
  // treats the result as a bundle.
  return std::string(path);
}

base::Result<std::shared_ptr<service>> service::NewServiceWithConfig(PlatformHandle winapiService,
                                                                     std::shared_ptr<settingsService> settings,
                                                                     eventing::IEventManager* events,
                                                                     std::shared_ptr<subAppsService> subApps,
                                                                     ApplicationScannerConfig config) {
  if (!config.db) return base::Fail("db can't be nil for application scanning service");
  if (!config.broadcaster) return base::Fail("broadcaster can't be nil for application scanning service");
  if (!config.reporter) return base::Fail("error reporter can't be nil for application scanning service");
  if (!settings) return base::Fail("app settings service can't be nil for application scanning service");
  if (!subApps) return base::Fail("sub apps service can't be nil for application scanning service");
  // The record was taken by value, so the defaults go into this copy. They must be in place before
  // the package scan and the registry are built from it.
  if (auto st = FillPlatformDefaults(config); !st) return base::Fail(st.error());

  auto appx = appx_scan::NewService(config.db, config.isDevelopmentEnv, config.installPath, config.execUtils);
  if (!appx) return base::Fail(appx.error());
  auto registry = applicationScannerService::NewApplicationScannerServiceWithConfig(winapiService, config);
  if (!registry) return base::Fail(registry.error());
  if (auto st = (*registry)->InitializeScanners(); !st) return base::Fail(st.error());

  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
  // before setupAutoScanning runs, or weak_from_this would yield an empty handle and the ready
  // handler would do nothing.
  std::shared_ptr<service> s(new service());
  s->db_ = std::make_shared<dbStorage>(config.db);
  s->fs_ = config.fs;
  s->applicationIconsDirectory_ = config.applicationIconsDirectory;
  s->broadcaster_ = config.broadcaster;
  s->appxScanning_ = *appx;
  s->applicationScanning_ = *registry;
  s->appSettingsService_ = std::move(settings);
  s->subAppsService_ = std::move(subApps);
  // Stays last: it can start a full scan at once, and that scan uses the store, registry,
  // broadcaster and settings assigned above.
  s->setupAutoScanning(events);
  return s;
}

void service::setupAutoScanning(eventing::IEventManager* events) {
  if (events != nullptr) {
    // The handler holds the service weakly, so the registration does not keep it alive. Once the
    // service is gone the event does nothing; while the handler runs, the locked pointer holds it.
    std::weak_ptr<service> self = weak_from_this();
    events->Register(std::string(eventing::EVENT_SUB_APP_READY), [self](const nlohmann::json& data) {
      if (auto s = self.lock()) s->onSubAppReady(data);
    });
  }
  // The core may have become ready before the handler was registered, and that event will not
  // reach it. Asking after registering leaves no gap between the two, at the price of a possible
  // second scan. Without `events` this is the only automatic trigger; a failed lookup counts as
  // not ready.
  auto core = subAppsService_->GetSubAppDataForSubApp("drevon");
  if (core && core->IsReady) triggerAutoScanning();
}

// The event is shared by all sub-applications, so the name in the payload decides. A payload that
// does not decode is logged and dropped.
void service::onSubAppReady(const nlohmann::json& data) {
  eventing::SubAppReadyData ready;
  if (auto st = base::JsonFromValue(data, ready); !st) {
    base::LogError(
        "Error receiving Drevon ready message for auto game scanning because data could not be converted into the "
        "correct format: %#v",
        data);
    return;
  }
  if (ready.SubAppName == "drevon") triggerAutoScanning();
}

void service::triggerAutoScanning() {
  // Only a setting that was read and is false stops the scan; an unreadable one counts as on.
  auto enabled = appSettingsService_->Bool(kAutomaticScanningSetting);
  if (!enabled) {
    base::LogDebug("unable to read tova setting enableAutomaticGameScanning: %v, scanning anyway", enabled.error());
  } else if (!*enabled) {
    return;
  }
  ScanApplicationLibrary(true);
}

void service::ScanApplicationLibrary(bool extractIcons) {
  std::vector<ScannerGame> entries = applicationScanning_->ScanAllScanners();
  // One library game per sanitised folder, groups in the order their first entry came.
  std::vector<LibraryGame> groups;
  // Maps a folder to its index in `groups`. An index stays valid when the vector grows, where a
  // pointer to a group would not.
  std::map<std::string, size_t> byDirectory;
  for (ScannerGame& entry : entries) {
    // groups.size() is the index a new group is about to get; for a known folder try_emplace keeps
    // the earlier one. Entries in folders A, B, A make group 0 with two entries and group 1 with
    // one.
    auto [it, added] = byDirectory.try_emplace(entry.Directory, groups.size());
    if (added) {
      groups.push_back(LibraryGame{.Name = entry.Name, .FeaturedGameId = 0, .ImagePath = entry.ImagePath});
    }
    // The entry is moved from only here, after its folder, name and image path have been read.
    groups[it->second].ScannerEntries.push_back(std::move(entry));
  }
  std::vector<CondensedLibraryGame> games;
  games.reserve(groups.size());
  for (const LibraryGame& g : groups) games.push_back(condenseLibraryGame(g, 0, extractIcons));
  // An empty result is stored too, which marks the scanned games as uninstalled. A failed store is
  // logged and the broadcast still follows, with whatever the table then holds.
  if (auto st = db_->addScannedGames(games); !st) base::LogError("error adding scanned games to DB: %v", st.error());
  broadcastAppList();
}

CondensedLibraryGame service::condenseLibraryGame(const LibraryGame& game, int64_t featuredGameId, bool extractIcons) {
  CondensedLibraryGame clg;
  clg.Name = game.Name;
  clg.FeaturedGameId = featuredGameId;
  // Must precede the image step, which reads the scanner id, unique identifier and unsanitised
  // paths set here.
  attachExecutableDataToClg(clg, game);
  if (extractIcons) attachImageDataToClg(clg, &game);
  return clg;
}

void service::attachExecutableDataToClg(CondensedLibraryGame& clg, const LibraryGame& game) {
  if (game.ScannerEntries.empty()) return;
  // The first entry gives the game its identity and paths; later ones only fill gaps.
  const ScannerGame& first = game.ScannerEntries.front();
  clg.Directory = first.Directory;
  clg.UnsanitizedDirectory = first.UnsanitizedDirectory;
  clg.ExecutablePath = first.ExecutablePath;
  clg.LauncherExecutables = first.LauncherExecutables;
  clg.UnsanitizedExecutablePath = first.UnsanitizedExecutablePath;
  clg.ScannerId = first.Scanner;
  // Scanner 9 with app id "abc" gives "9_abc". The store upserts on this key, so a change of its
  // form would make known games come back as new rows.
  clg.UniqueIdentifier = base::Sprintf("%d_%s", first.Scanner, first.AppID);
  for (size_t i = 1; i < game.ScannerEntries.size(); ++i) {
    const ScannerGame& e = game.ScannerEntries[i];
    if (e.Directory != clg.Directory) continue;
    // The two executable paths are filled independently, each from the first later entry that has
    // one, so they may come from different scanners.
    if (clg.ExecutablePath.empty() && !e.ExecutablePath.empty()) clg.ExecutablePath = e.ExecutablePath;
    if (clg.UnsanitizedExecutablePath.empty() && !e.UnsanitizedExecutablePath.empty()) {
      clg.UnsanitizedExecutablePath = e.UnsanitizedExecutablePath;
    }
  }
}

void service::attachImageDataToClg(CondensedLibraryGame& clg, const LibraryGame* game) {
  // The name becomes a file name in the icon folder, and a "/" would make it a path through other
  // folders.
  if (base::strings::Contains(clg.Name, "/")) return;
  // `game` is null for a game added by hand. A store image takes precedence, and if copying it
  // fails the other sources are not tried.
  if (game != nullptr && !game->ImagePath.empty()) {
    auto destination =
        application_icon::FormatAppNameToImagePath(applicationIconsDirectory_, clg.Name, ImageExtension(game->ImagePath));
    base::Status copied = destination ? copyNewAppImageFile(*destination, game->ImagePath) : base::Fail(destination.error());
    if (!copied) {
      base::LogDebug("error copying application icon from %s (UID %s) to %s: %s", game->ImagePath, clg.UniqueIdentifier,
                     destination.value_or(""), copied.error().Text());
      // An empty image path does not erase an icon stored earlier: the upsert keeps the old value.
      clg.ImagePath.clear();
      return;
    }
    clg.ImagePath = *destination;
    return;
  }
  // This platform's rule: an image the desktop already holds for the game.
  application_icon::LinuxIconQuery query{.executable = clg.UnsanitizedExecutablePath,
                                         .dataFolders = application_icon::XdgDataFolders()};
  if (clg.ScannerId == as::kSteam) {
    query.steamFolder = steamFolder();
    // Takes back the app id from "<scanner>_<app id>": an identifier ending in "_730" gives "730".
    // The cut is at the first "_", so an app id with underscores stays whole.
    query.steamAppId = clg.UniqueIdentifier.substr(clg.UniqueIdentifier.find('_') + 1);
  }
  if (const std::string source = application_icon::FindLinuxIconSource(query); !source.empty()) {
    auto icon = application_icon::CreateIconFromImage(executils::Default(), applicationIconsDirectory_, clg.Name, source);
    if (!icon) {
      base::LogDebug("error making application icon for library game %s (UID %s) from %s: %s", clg.Name,
                     clg.UniqueIdentifier, source, icon.error().Text());
      clg.ImagePath.clear();
      return;
    }
    clg.ImagePath = *icon;
    return;
  }
  const std::string& from = clg.UnsanitizedExecutablePath.empty() ? clg.UnsanitizedDirectory : clg.UnsanitizedExecutablePath;
  // Empty only if the game has neither an executable nor a folder path, since the rules never turn
  // a non-empty path into an empty one.
  const std::string bundle = pathAssumptions().bestGuessExecutablePath(from);
  if (bundle.empty()) return;
  // The bundle rule needs a bundle: a game folder of this platform has none, and is no warning.
  if (!fs_->Lstat(bundle + "/Contents/Info.plist")) {
    base::LogDebug("no icon for library game %s (UID %s)", clg.Name, clg.UniqueIdentifier);
    return;
  }
  auto extractor = application_icon::NewExtractorWithDefaultExecUtils(fs_);
  // A failure to build the extractor is folded into the same result, so both failures take the one
  // branch below.
  auto icon = extractor ? (*extractor)->CreateApplicationIcon(applicationIconsDirectory_, clg.Name, bundle)
                        : base::Result<std::string>(base::Fail(extractor.error()));
  if (!icon) {
    base::LogDebug("error extracting application icon for library game %s (UID %s) (extracting from %s): %s", clg.Name,
                   clg.UniqueIdentifier, bundle, icon.error().Text());
    clg.ImagePath.clear();
    return;
  }
  clg.ImagePath = *icon;
}

std::string service::steamFolder() const {
  if (!applicationScanning_) return {};
  for (const auto& scanner : applicationScanning_->GetScanners()) {
    if (scanner->ScannerID() != as::kSteam) continue;
    // A Steam scanner that reports no installation is passed over, so a later one can still
    // answer.
    if (ScannerInfo info = scanner->GetScannerInfo(); info.installed) return info.installPath;
  }
  return {};
}

base::Status service::copyNewAppImageFile(const std::string& destination, const std::string& source) {
  // An icon already there counts as success without reading the source, and the caller records its
  // path.
  if (fs_->Lstat(destination)) return {};
  auto data = fs_->ReadFile(source);
  if (!data) return base::Fail(data.error());
  return fs_->SaveFile(destination, *data, 0666);
}

base::Result<std::vector<CondensedLibraryGame>> service::GetScannedGames() { return db_->getScannedGames(); }

base::Result<CondensedLibraryGame> service::AddManualGame(const std::string& path) {
  // Stored paths are sanitised, so the new path has to be as well before it is compared with them.
  const std::string sanitized = as::SanitizeApplicationPath(path, false);
  auto stored = db_->getScannedGames();
  if (!stored) return base::Fail(stored.error());
  for (const CondensedLibraryGame& g : *stored) {
    // An entry without a folder holds no path: its empty folder is no prefix of one.
    if (g.ExecutablePath == sanitized || (!g.Directory.empty() && base::strings::HasPrefix(sanitized, g.Directory))) {
      return g;
    }
  }

  // Fallback when no folder can name the game: "foo.sh" gives the name "foo" and the identifier
  // "-1_foo.sh".
  const auto slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  std::string name = dot == std::string::npos ? file : file.substr(0, dot);
  std::string identifier = "-1_" + file;
  // Climbs to the nearest folder that is not a plain binary folder: "/games/Foo/bin64/foo.x86"
  // skips "bin64" and gives the name "Foo" and the identifier "-1_Foo".
  for (std::string folder = base::path::Dir(path);;) {
    if (!base::strings::Contains(folder, "/")) break;
    const std::string segment = base::path::Base(folder);
    if (segment == "bin" || segment == "bin32" || segment == "bin64") {
      folder = base::path::Dir(folder);
      continue;
    }
    name = segment;
    identifier = "-1_" + segment;
    break;
  }

  CondensedLibraryGame game;
  game.Name = name;
  game.ExecutablePath = sanitized;
  game.UnsanitizedDirectory = base::path::Dir(path);
  game.Directory = as::SanitizeApplicationPath(game.UnsanitizedDirectory, true);
  game.UnsanitizedExecutablePath = path;
  game.UniqueIdentifier = identifier;
  // This id exempts the entry from the uninstalled mark of later scans and lets it be removed at
  // any time.
  game.ScannerId = as::kManual;
  game.FeaturedGameId = 0;
  attachImageDataToClg(game, nullptr);
  // The store would make an id for a record without one, but only in its own copy; made here, it
  // is also in the record returned.
  auto id = base::UUID::NewRandom();
  if (!id) return base::Fail(base::Errorf("failed to generate game ID: %w", id.error()));
  game.ID = id->String();
  if (auto st = db_->addManualGame(game); !st) return base::Fail(st.error());
  broadcastAppList();
  return game;
}

std::vector<ApplicationScannerInfo> service::GetApplicationScannerInfo() {
  std::vector<ApplicationScannerInfo> out;
  // Lists scanners in registry order, including those whose store is not installed.
  for (const auto& scanner : applicationScanning_->GetScanners()) {
    ScannerInfo info = scanner->GetScannerInfo();
    out.push_back({scanner->ScannerName(), info.installed, info.installPath, info.applicationInstallPaths});
  }
  return out;
}

std::vector<appx_scan::PackageInfo> service::ScanForAppxPackages() { return appxScanning_->ScanAppxPackages(); }

base::Status service::SetTags(const std::string& uniqueIdentifier, const std::optional<std::vector<std::string>>& tags) {
  return db_->setTags(uniqueIdentifier, tags);
}

base::Status service::RemoveUninstalledOrManualGame(const std::string& uniqueIdentifier) {
  if (auto st = db_->removeUninstalledOrManualGame(uniqueIdentifier); !st) return st;
  // Reached only if a row was deleted; a refused removal sends nothing.
  broadcastAppList();
  return {};
}

void service::broadcastAppList() {
  eventing::ApplicationsScannedData payload;
  auto games = db_->getScannedGames();
  if (!games) {
    // A failed read is logged and the event still goes out, with the payload's list left as
    // constructed.
    base::LogError("error getting list of games from DB: %v", games.error());
  } else {
    payload.Applications = std::move(*games);
  }
  broadcaster_->BroadcastToAllGroups(eventing::EVENT_APPLICATIONS_SCANNED, payload);
}

}  // namespace tova::application_library
