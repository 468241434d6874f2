// The Steam scanner.
#include "tova/application_library/scanners/steam/steam.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/glob.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace tova::application_library::scanners {

namespace scp = ::steam_config_parsing;
namespace bp = ::base::path;

namespace {

// Further executables that belong to a game, by app id.
const std::map<std::string, std::vector<std::string>>& steamLauncherExecutables() {
  // Built on first use and then shared; the language makes this initialisation safe when several
  // scans reach it at once.
  static const std::map<std::string, std::vector<std::string>> table{{"730", {"hammer_run_map_launcher.exe"}}};
  return table;
}

// A library folder's app folder, named as on a case-sensitive file system.
std::string SteamAppsOf(std::string_view folder) { return bp::Join(folder, "steamapps"); }

// A library path longer than the system's longest path is no folder of this machine.
constexpr std::size_t kMaxLibraryPathBytes = 4096;

// The path with its links resolved, so that one folder reached two ways is listed once; the
// cleaned path itself when it cannot be resolved (a folder that is gone).
std::string Resolved(const std::string& path) {
  // canonical needs the path to exist. Passing an error code keeps it from throwing for a folder
  // that is gone, and the cleaned text is used in its place.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? bp::Clean(path) : canonical.string();
}

// A name taken from a store file, refused past its bound with a line naming the file.
bool NameWithinBound(const std::string& what, const std::string& value, const std::string& file) {
  // The bound is inclusive: a value of exactly kMaxNameBytes is accepted.
  if (value.size() <= scp::kMaxNameBytes) return true;
  base::LogWarn("Ignoring %s of %d bytes in %s: a name may hold at most %d bytes", what, value.size(), file,
                scp::kMaxNameBytes);
  return false;
}

// A scan locates the Steam folder, collects the library folders, parses the app cache once and
// then turns each manifest into at most one game. The members are const and results are built in
// locals, so a scan leaves nothing behind for the next one. Trouble with the app cache fails the
// scan, while trouble with a single manifest or library folder is logged and passed over.
class steamScanner final : public GameLibraryScannerI {
 public:
  steamScanner(std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs,
               std::string homeDir, std::shared_ptr<const steamPath> locator,
               std::shared_ptr<const scp::appInfoParserFactoryService> factory)
      : registry_(std::move(registry)),
        fs_(fs),
        homeDir_(std::move(homeDir)),
        steamPath_(std::move(locator)),
        appInfoParserFactory_(std::move(factory)) {}

  void AddToFeaturedGameMapIfMatching(FeaturedGameMap& games, const FeaturedGameInfo& game) const override {
    // A later game with the same Steam id replaces the earlier one.
    if (!game.SteamAppId.empty()) games.insert_or_assign(ScannerAppIdPair{ScannerID(), game.SteamAppId}, game);
  }

  ScannerInfo GetScannerInfo() const override {
    auto steam = steamPath_->getSteamPath();
    if (!steam) return {};
    // A Steam folder without its app cache counts as not installed; GamesFromScanner needs that
    // file to tell games from other apps.
    if (!fs_->Lstat(bp::Join(*steam, "appcache/appinfo.vdf"))) return {};
    // Each library folder once: Steam lists its own folder again in the file, and a folder may
    // be reached through a link.
    std::vector<std::string> folders;
    // Holds resolved paths while folders keeps the spelling first met. If /mnt/b links to /mnt/a
    // and both are listed in that order of a then b, the result is just /mnt/a/steamapps.
    std::set<std::string> seen;
    const std::string listFile = bp::Join(*steam, "steamapps/libraryfolders.vdf");
    auto add = [&](const std::string& library) {
      // 4096 bytes still pass and 4097 do not. The test comes before the path is resolved on disk.
      if (library.size() > kMaxLibraryPathBytes) {
        base::LogWarn("Ignoring a library path of %d bytes in %s", library.size(), listFile);
        return;
      }
      std::string folder = SteamAppsOf(library);
      if (seen.insert(Resolved(folder)).second) folders.push_back(std::move(folder));
    };
    // Steam's own folder goes in first, so it is listed even when the library list is missing or
    // unreadable, and its repeat in that list is dropped.
    add(*steam);
    auto tree = scp::NewAppMetadataValueMap(*fs_, listFile);
    // Only an oversized list is logged. Other failures, such as a missing file, quietly leave
    // Steam's own folder as the single entry.
    if (!tree && base::Is(tree.error(), base::ErrFileTooLarge())) {
      base::LogWarn("Not reading the Steam library list: %s", tree.error().Text());
    }
    if (tree) {
      auto walked = scp::DoEachSubkey(*tree, {"LibraryFolders"},
                                      [&](const std::string&, const scp::Table& sub) -> base::Result<bool> {
                                        // Returning false moves on to the next subkey, so an entry
                                        // without a path is skipped and does not end the walk.
                                        if (!scp::HasKey(sub, "path")) return false;
                                        auto path = scp::Value(sub, {"path"});
                                        if (!path) return base::Fail(path.error());
                                        add(*path);
                                        return false;
                                      });
      // Folders added before the walk failed stay in the list; the seen set keeps the second form
      // from adding them again.
      if (!walked) {
        // The older form: numbered keys with plain paths.
        for (int n = 1;; ++n) {
          auto path = scp::Value(*tree, {"LibraryFolders", std::to_string(n)});
          // The first number that is missing ends the list: keys 1, 2 and 4 give two folders.
          if (!path) break;
          add(*path);
        }
      }
    }
    return {.installed = true, .installPath = *steam, .applicationInstallPaths = std::move(folders)};
  }

  base::Result<std::vector<SimpleScannerGame>> GamesFromScanner() const override {
    std::vector<SimpleScannerGame> games;
    const ScannerInfo info = GetScannerInfo();
    if (!info.installed) return games;
    // The folder is looked up afresh, so it may have vanished since GetScannerInfo; that is
    // reported as an error and not as an empty list.
    auto steam = steamPath_->getSteamPath();
    if (!steam) return base::Fail(base::Errorf("Error getting Steam install path: %w", steam.error()));
    auto bytes = fs_->ReadFileAtMost(bp::Join(*steam, "appcache/appinfo.vdf"), scp::kMaxFileBytes);
    if (!bytes) {
      base::Error err = base::Errorf("Error reading Steam app info config file: %w", bytes.error());
      base::LogWarn("%s", err.Text());
      return base::Fail(err);
    }
    // One parser serves all the manifests below, so the app cache is read and parsed once per
    // scan. The bytes are moved in and must not be used afterwards.
    auto parser = appInfoParserFactory_->NewAppInfoParser(std::move(*bytes));
    if (!parser) {
      base::Error err = base::Errorf("Error parsing the Steam app info config file: %w", parser.error());
      base::LogWarn("%s", err.Text());
      return base::Fail(err);
    }
    // value_or returns a copy, which the range-for keeps alive until the loop ends.
    for (const std::string& folder : info.applicationInstallPaths.value_or(std::vector<std::string>{})) {
      auto manifests = bp::Glob(folder + "/appmanifest_*.acf");
      if (!manifests) {
        base::LogWarn("Error in reading app manifest for steam: %s", manifests.error().Text());
        // A folder that cannot be listed costs its own games but not those of the other libraries.
        continue;
      }
      for (const std::string& manifest : *manifests) {
        if (auto game = gameOfManifest(**parser, folder, manifest)) games.push_back(std::move(*game));
      }
    }
    return games;
  }

  bool IsScannerSupported() const override { return true; }
  ScannerType ScannerID() const override { return ::application_scanning::kSteam; }
  std::string ScannerName() const override { return "Steam"; }

 private:
  // Gives no game when the manifest is unreadable, lacks one of the three required values, breaks
  // a bound or names an app that is not a game. Each of these cases affects this manifest alone.
  std::optional<SimpleScannerGame> gameOfManifest(const scp::SteamAppInfoParser& parser, const std::string& folder,
                                                  const std::string& manifest) const {
    // The manifest may have been removed since the folder was listed, as happens when a game is
    // uninstalled; that is no reason for a warning.
    if (!fs_->Lstat(manifest)) return std::nullopt;
    auto tree = scp::NewAppMetadataValueMap(*fs_, manifest);
    if (!tree) {
      base::LogWarn("Error reading installdir in manifest %s", manifest);
      if (base::Is(tree.error(), base::ErrFileTooLarge())) base::LogWarn("%s", tree.error().Text());
      return std::nullopt;
    }
    auto appId = scp::Value(*tree, {"AppState", "appid"});
    if (!appId) {
      base::LogWarn("Error reading app ID from game manifest %s: %s", manifest, appId.error().Text());
      return std::nullopt;
    }
    auto name = scp::Value(*tree, {"AppState", "name"});
    if (!name) {
      base::LogWarn("Error reading name from game manifest %s: %s", manifest, name.error().Text());
      return std::nullopt;
    }
    auto installDir = scp::Value(*tree, {"AppState", "installdir"});
    if (!installDir) {
      base::LogWarn("Error reading installDir from game manifest %s: %s", manifest, installDir.error().Text());
      return std::nullopt;
    }
    // Evaluation stops at the first value that is too long, so one manifest logs at most one of
    // these warnings.
    if (!NameWithinBound("an app id", *appId, manifest) || !NameWithinBound("a name", *name, manifest) ||
        !NameWithinBound("an install folder", *installDir, manifest)) {
      return std::nullopt;
    }
    // The install folder's name comes from the manifest: it must stay below the common folder.
    auto gameFolder = bp::JoinWithin(folder + "/common", *installDir);
    if (!gameFolder) {
      base::LogWarn("Error reading installDir from game manifest %s: %s", manifest, gameFolder.error().Text());
      return std::nullopt;
    }
    // Stays empty when the lookup or the join below fails. The game is still reported then, with
    // its folder but without an executable.
    std::string executable;
    auto relative = getRelativeExecutableForPlatform(parser, *appId);
    if (!relative) {
      // Compares with the shared error object and not its text, so getRelativeExecutable must
      // return that error unwrapped. Tools and other non-games are dropped here without a warning.
      if (relative.error().SameIdentity(errAppNotAGame())) return std::nullopt;
      base::LogWarn("Error reading appinfo executable value for game %s: %s", manifest, relative.error().Text());
    } else if (relative->empty()) {
      // An empty answer means no launch entry suited this platform, so the game folder stands in
      // for the executable.
      executable = *gameFolder;
    } else if (auto joined = bp::JoinWithin(*gameFolder, *relative)) {
      executable = *joined;
    } else {
      base::LogWarn("Error reading appinfo executable value for game %s: %s", manifest, joined.error().Text());
    }
    SimpleScannerGame game{.AppID = *appId,
                           .Name = *name,
                           .Directory = *gameFolder,
                           .ExecutablePath = executable,
                           .Scanner = ScannerID()};
    const auto& launchers = steamLauncherExecutables();
    // App id 730 gets hammer_run_map_launcher.exe; ids without a row keep an empty list.
    if (auto it = launchers.find(*appId); it != launchers.end()) game.LauncherExecutables = it->second;
    return game;
  }

  const std::shared_ptr<const ::platform::registry::IRegistry> registry_;
  // Not owned: the file system must outlive the scanner.
  ioutils::IUtils* const fs_;
  const std::string homeDir_;
  const std::shared_ptr<const steamPath> steamPath_;
  const std::shared_ptr<const scp::appInfoParserFactoryService> appInfoParserFactory_;
};

}  // namespace

// The order matters, because the first folder that holds the wanted file wins.
std::vector<std::string> SteamFolderCandidates(const std::string& homeDir) {
  return {bp::Join(homeDir, ".steam/steam"), bp::Join(homeDir, ".steam/root"), bp::Join(homeDir, ".local/share/Steam"),
          bp::Join(homeDir, ".steam/debian-installation"),
          bp::Join(homeDir, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
          // Snap's Steam keeps its home under the snap's common folder.
          bp::Join(homeDir, "snap/steam/common/.local/share/Steam"), bp::Join(homeDir, "snap/steam/common/.steam/steam")};
}

base::Result<std::string> realSteamPath::getSteamPath() const {
  // The error-code form turns a missing or unreadable folder into a plain "no", so the search goes
  // on to the next candidate. The winner is resolved because several candidates are often links to
  // one folder.
  auto holding = [this](std::string_view file) -> std::optional<std::string> {
    for (const std::string& folder : SteamFolderCandidates(homeDir_)) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(bp::Join(folder, file), ec)) return Resolved(folder);
    }
    return std::nullopt;
  };
  // The library list marks a Steam folder in use; a client that never wrote one still has its
  // app cache.
  if (auto folder = holding("steamapps/libraryfolders.vdf")) return *folder;
  // This second pass starts only after every candidate failed the first. A later folder with a
  // library list therefore beats an earlier one that has just an app cache.
  if (auto folder = holding("appcache/appinfo.vdf")) return *folder;
  return base::Fail(base::Sprintf("no Steam folder under %s", homeDir_));
}

const base::Error& errAppNotAGame() {
  // One shared object, so that callers can recognise this error by identity.
  static const base::Error err = base::Error::New("app not a game");
  return err;
}

// Picks the launch entry for a platform: a 64-bit or unmarked entry ends the search, a 32-bit one
// is kept as second choice. With "linux", "64" and "32", a 32-bit entry followed by a 64-bit one
// gives the 64-bit executable; alone, it gives its own. An empty result without an error means
// that nothing matched.
base::Result<std::string> getRelativeExecutable(const scp::SteamAppInfoParser& parser, const std::string& appId,
                                                const std::string& platform, const std::string& marker64,
                                                const std::string& marker32) {
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(appId.data(), appId.data() + appId.size(), id);
  // The whole text must be a number that fits 32 bits. "73x" parses as 73 but leaves the end short
  // of the text, so it is invalid syntax; "4294967296" is one too large and out of range.
  if (ec != std::errc() || end != appId.data() + appId.size() || appId.empty() || appId[0] == '+') {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return base::Fail(base::Errorf("error parsing appId: %w",
                                   base::Error(base::Sprintf("strconv.ParseUint: parsing %q: %s", appId, why))));
  }
  auto app = parser.GetAppData(id);
  if (!app) return base::Fail(base::Errorf("error calling GetAppMetadata: %w", app.error()));
  auto type = scp::Value(*app, {"appInfo", "common", "type"});
  if (!type) return base::Fail(base::Errorf("error reading appInfo.common.type: %w", type.error()));
  // Lowered so that "Game" and "game" count alike; the log line keeps the original spelling.
  const std::string lowered = base::strings::ToLower(*type);
  if (lowered != "game" && lowered != "demo") {
    base::LogDebug("steam app %s not a game (is \"%s\"), skipping", appId, *type);
    return base::Fail(errAppNotAGame());
  }
  std::string primary, fallback;
  auto walked = scp::DoEachSubkey(
      *app, {"appInfo", "config", "launch"}, [&](const std::string&, const scp::Table& entry) -> base::Result<bool> {
        // An entry with a config block is tested against the platform; one without is taken as it
        // stands further down.
        if (scp::HasKey(entry, "config")) {
          auto config = scp::IntermediateValue(entry, {"config"});
          if (!config) return base::Fail(base::Errorf("error retrieving config intermediate value: %w", config.error()));
          std::string osList, osArch;
          if (scp::HasKey(**config, "oslist")) {
            auto v = scp::Value(**config, {"oslist"});
            if (!v) return base::Fail(base::Errorf("error retrieving osList value: %w", v.error()));
            osList = *v;
          }
          if (scp::HasKey(**config, "osarch")) {
            auto v = scp::Value(**config, {"osarch"});
            if (!v) return base::Fail(base::Errorf("error retrieving osArch value: %w", v.error()));
            osArch = *v;
          }
          // A missing list means every system. The match is by substring, so "windows,linux" fits
          // "linux".
          if (osList.empty() || base::strings::Contains(osList, platform)) {
            // An entry that names no architecture is treated like a 64-bit one.
            if (osArch.empty() || base::strings::Contains(osArch, marker64)) {
              primary = scp::Value(entry, {"executable"}).value_or("");
              // A matching entry without an executable does not end the walk; a later one may
              // still supply it.
              if (!primary.empty()) return true;
            } else if (base::strings::Contains(osArch, marker32)) {
              // The walk continues in the hope of a 64-bit entry, and a later 32-bit entry
              // replaces this one.
              fallback = scp::Value(entry, {"executable"}).value_or("");
            }
          }
          return false;
        }
        // A single-platform title: its one entry decides.
        auto executable = scp::Value(entry, {"executable"});
        // This entry ends the walk either way, with its executable or with an error, so entries
        // after it are not looked at.
        if (!executable) return base::Fail(base::Errorf("error iterating executable key: %w", executable.error()));
        primary = *executable;
        if (primary.empty()) {
          return base::Fail(base::Sprintf("single-platform title found but no executable value present for appId %s",
                                          appId));
        }
        return true;
      });
  if (primary.empty()) primary = fallback;
  // An error in the walk wins over a 32-bit executable that was already found.
  if (!walked) return base::Fail(walked.error());
  return primary;
}

base::Result<std::string> getRelativeExecutableForPlatform(const scp::SteamAppInfoParser& parser,
                                                           const std::string& appId) {
  // The markers are matched as substrings of the entry's osarch value.
  return getRelativeExecutable(parser, appId, "linux", "64", "32");
}

base::Result<std::shared_ptr<GameLibraryScannerI>> NewSteamScannerWithAppInfoParser(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs, std::string homeDir,
    std::shared_ptr<const scp::appInfoParserFactoryService> appInfoParserFactory) {
  if (!registry) return base::Fail("registry can't be nil when creating steamscanner");
  if (fs == nullptr) return base::Fail("fs can't be nil when creating steamscanner");
  // The locator takes copies, so it has to be built before registry and homeDir are moved into the
  // scanner below.
  auto locator = std::make_shared<const realSteamPath>(registry, homeDir);
  return std::shared_ptr<GameLibraryScannerI>(std::make_shared<steamScanner>(
      std::move(registry), fs, std::move(homeDir), std::move(locator), std::move(appInfoParserFactory)));
}

base::Result<std::shared_ptr<GameLibraryScannerI>> NewSteamScanner(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs, std::string homeDir) {
  return NewSteamScannerWithAppInfoParser(std::move(registry), fs, std::move(homeDir),
                                          std::make_shared<const scp::factory>());
}

}  // namespace tova::application_library::scanners
