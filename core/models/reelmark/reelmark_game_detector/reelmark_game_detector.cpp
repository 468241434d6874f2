/*
 * Turns foreground-change events into a record of which known game is in front and tells the
 * registered observers. An event is decoded and becomes one detection step under a single mutex:
 * the path is looked up in a small LRU cache, then in the database, with a scan and a second
 * lookup when that finds nothing. A recognised game becomes the foreground game and joins the
 * running games; otherwise, errors included, the foreground game is cleared and games whose
 * process has ended are swept out. The cache's list and its index must change together.
 */
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"

#include <nlohmann/json.hpp>

#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/eventing/payloads.h"

namespace core::models::reelmark::reelmark_game_detector {

// Built once, on the first call. The names are stored in upper case, so a lookup has to upper-case
// its name first, as isLauncher does; "steam.exe" is found as "STEAM.EXE".
const std::set<std::string>& GlobalBlacklist() {
  static const std::set<std::string> names = [] {
    std::set<std::string> upper;
    for (const char* name :
         {"bpreport.exe", "EACLaunch.exe", "eac_launcher.exe", "EasyAntiCheat_launcher.exe", "EasyAntiCheat_Setup.exe",
          "electron.exe", "Explorer.exe", "Launcher.exe", "obs32.exe", "obs64.exe", "slack.exe", "Spotify.exe",
          "KelvaraTovaClient.exe", "Teams.exe", "UE4Editor.exe", "UnityCrashHandler32.exe", "UnityCrashHandler64.exe",
          "vcredist_x64.exe", "vcredist_x86.exe", "Battle.net.exe", "EpicGamesLauncher.exe",
          "Rockstar-Games-Launcher.exe", "steam.exe", "upc.exe", "WinStore.App.exe", "CrashReportClient.exe",
          "arma3launcher.exe", "arma3battleye.exe", "BlackDesertEAC.exe", "BlackSquadGame_BELauncher.exe",
          "escapefromtarkov_be.exe", "Fallout4Launcher.exe", "hng_be.exe", "Hyperscape_BE.exe", "H1Z1_BE.exe",
          "mcclauncher.exe", "RainbowSix_BE.exe", "ShooterGame_be.exe", "tslgame_be.exe", "Unturned_be.exe",
          "LeagueCrashHandler.exe", "3D Aim Trainer.exe"}) {
      upper.insert(base::strings::ToUpper(name));
    }
    return upper;
  }();
  return names;
}

std::shared_ptr<GameDetectorService> GameDetectorService::New(
    std::shared_ptr<eventing::IEventManager> eventManager, std::shared_ptr<db_reelmark::IReelmarkGameDetectorDB> db,
    std::shared_ptr<LibraryScanning> libScanSvc, std::shared_ptr<const utils::platform_stubs::IProcessManager> pm,
    std::shared_ptr<const utils::platform_stubs::IFileVersionInfoService> fileVerInfoService,
    std::shared_ptr<TovaSettings> tovaSettings) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<GameDetectorService> d(new GameDetectorService());
  d->db_ = std::move(db);
  d->libScanSvc_ = std::move(libScanSvc);
  d->pm_ = std::move(pm);
  d->fileVerInfoService_ = std::move(fileVerInfoService);
  d->tovaSettings_ = std::move(tovaSettings);
  if (eventManager) {
    // A weak pointer lets the service be destroyed while its handler is still registered; the
    // handler then does nothing.
    std::weak_ptr<GameDetectorService> weak = d;
    eventManager->Register("EVENT_FOREGROUND_APP_CHANGE", [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->foregroundAppChangeEventHandler(data);
    });
  }
  return d;
}

void GameDetectorService::RegisterForGameDetection(std::shared_ptr<GameDetectorObserver> observer) {
  std::lock_guard lock(detectingGameMutex);
  observers.insert(std::move(observer));
}

void GameDetectorService::UnregisterForGameDetection(const std::shared_ptr<GameDetectorObserver>& observer) {
  std::lock_guard lock(detectingGameMutex);
  observers.erase(observer);
}

// Returns a copy, so it stays valid after the lock is released; with no game in front it is a
// default instance.
ReelmarkGameInstance GameDetectorService::GetCurrentReelmarkGame() {
  std::lock_guard lock(detectingGameMutex);
  return lastForegroundGame.value_or(ReelmarkGameInstance{});
}

void GameDetectorService::foregroundAppChangeEventHandler(const nlohmann::json& data) {
  eventing::ForegroundApplicationChangeData change;
  // A payload that does not decode changes no state and reaches no observer.
  if (!data.is_object() || !base::JsonFromValue(data, change)) {
    base::LogError("Failed converting foreground application data. Cannot run remaining foreground app change handlers");
    return;
  }
  reelmark_panic::CallWithPanicProtection([&] { applicationChangeDetected(change.Path, change.Pid, change.Hwnd); },
                                          reelmark_panic::kGameDetectorTask, false);
}

void GameDetectorService::applicationChangeDetected(const std::string& path, uint32_t pid, uint64_t hwnd) {
  std::lock_guard lock(detectingGameMutex);
  // The same game window came to the front again.
  if (lastForegroundGame && lastForegroundGame->Hwnd == hwnd) return;

  auto [instance, st] = detectGameInstance(path, pid, hwnd);
  if (instance && st) {
    onForegroundGameChanged(instance);
    lastForegroundGame = instance;
    // One entry per process: a further window of the same pid replaces the instance kept for it.
    runningGames[pid] = *instance;
    return;
  }
  // Closed games are looked for here alone, so a game that ends while another game comes to the
  // front is reported at a later step that finds no game.
  for (auto it = runningGames.begin(); it != runningGames.end();) {
    // A process whose state cannot be told counts as ended.
    if (pm_ && pm_->IsProcessRunning(it->first).first) {
      ++it;
      continue;
    }
    // Moved out first, because erase destroys the map's entry and the observers still need the
    // instance.
    ReelmarkGameInstance closed = std::move(it->second);
    it = runningGames.erase(it);
    OnGameClosed(closed);
  }
  onForegroundGameChanged(std::nullopt);
  lastForegroundGame.reset();
}

std::pair<std::optional<ReelmarkGameInstance>, base::Status> GameDetectorService::detectGameInstance(
    const std::string& path, uint32_t pid, uint64_t hwnd) {
  const std::string key = getExeInfoCacheKey(path);
  if (const CacheEntry* cached = cacheGet(key)) {
    // A null pointer means the key is not cached; an entry without an id means a known non-game,
    // which spares the database and the scan.
    if (!cached->second) return {std::nullopt, {}};
    auto game = db_->GetReelmarkGameById(*cached->second);
    if (!game) {
      base::LogError("Error getting game for path %s: %s", path, game.error());
      // With the entry kept, the same id would be tried on the next event; dropped, that event
      // does a full lookup by path.
      cacheRemove(key);
      return {std::nullopt, base::Fail(game.error())};
    }
    return {instanceOf(*game, path, pid, hwnd), {}};
  }

  auto match = lookUp(path);
  if (!match) return {std::nullopt, base::Fail(match.error())};
  if (!match->found && automaticScanning()) {
    // The scan's status is ignored, since the second lookup shows whether the game is known now.
    if (libScanSvc_) (void)libScanSvc_->RunLibraryScanAndReelmarkHandler(false);
    match = lookUp(path);
    if (!match) return {std::nullopt, base::Fail(match.error())};
  }
  if (match->found && !isLauncher(path, match->game)) {
    cachePut(key, match->game.Id);
    return {instanceOf(match->game, path, pid, hwnd), {}};
  }
  // Reached by launchers and by programs still unknown; failed lookups have returned before it and
  // are not cached.
  cachePut(key, std::nullopt);
  return {std::nullopt, {}};
}

base::Result<db_reelmark::GameForPath> GameDetectorService::lookUp(const std::string& path) {
  auto match = db_->GetReelmarkGameForPath(path);
  if (!match) base::LogError("Error getting game for path %s: %s", path, match.error());
  return match;
}

bool GameDetectorService::automaticScanning() {
  if (!tovaSettings_) return true;
  auto on = tovaSettings_->Bool("enableAutomaticGameScanning");
  if (!on) {
    base::LogDebug("unable to read tova setting enableAutomaticGameScanning: %v", on.error());
    return true;
  }
  return *on;
}

ReelmarkGameInstance GameDetectorService::instanceOf(const rd::ReelmarkGame& game, const std::string& path,
                                                     uint32_t pid, uint64_t hwnd) {
  ReelmarkGameInstance instance{.Game = game, .Path = path, .Pid = pid, .Hwnd = hwnd, .VyrelGameName = {}};
  // A game without this name is still reported, with the field left empty.
  if (auto name = db_->GetVyaiPackageName(game.LibraryGameUniqueId)) {
    instance.VyrelGameName = *name;
  } else {
    base::LogDebug("Error while getting AutoclipName for %v : %v", game.LibraryGameUniqueId, name.error());
  }
  return instance;
}

bool GameDetectorService::isLauncher(const std::string& path, const rd::ReelmarkGame& game) {
  const std::string exe = base::path::Base(path);
  if (GlobalBlacklist().contains(base::strings::ToUpper(exe))) {
    base::LogInfo("path \"%s\" is in the global blacklist, not starting reelmark", path);
    return true;
  }
  if (game.LauncherExecutables) {
    for (const std::string& launcher : *game.LauncherExecutables) {
      if (base::strings::EqualFold(exe, launcher)) {
        base::LogInfo("path \"%s\" is a launcher, not starting reelmark", path);
        return true;
      }
    }
  }
  return false;
}

// Copies of one executable in different folders share a key when the three version fields are all
// present, such as "app.exe-Tool-A tool-(c) Maker"; with one of them empty the cleaned path is
// used.
std::string GameDetectorService::getExeInfoCacheKey(const std::string& path) {
  if (fileVerInfoService_) {
    auto info = fileVerInfoService_->GetFileVersionInfo(path);
    if (info && !info->ProductName.empty() && !info->FileDescription.empty() && !info->Copyright.empty()) {
      return base::Sprintf("%s-%s-%s-%s", base::path::Base(path), info->ProductName, info->FileDescription,
                           info->Copyright);
    }
  }
  return base::path::Clean(path);
}

void GameDetectorService::onForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance) {
  for (const auto& o : observers) o->OnForegroundGameChanged(instance);
}

void GameDetectorService::OnGameClosed(const ReelmarkGameInstance& instance) {
  for (const auto& o : observers) o->OnGameClosed(instance);
}

const GameDetectorService::CacheEntry* GameDetectorService::cacheGet(const std::string& key) {
  auto it = cacheIndex_.find(key);
  if (it == cacheIndex_.end()) return nullptr;
  // splice moves the node without copying it, so the iterator held in cacheIndex_ stays valid.
  detectionCache.splice(detectionCache.begin(), detectionCache, it->second);
  return &*it->second;
}

void GameDetectorService::cachePut(const std::string& key, std::optional<int64_t> gameId) {
  if (auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
    it->second->second = gameId;
    detectionCache.splice(detectionCache.begin(), detectionCache, it->second);
    return;
  }
  if (detectionCache.size() >= kDetectionCacheSize) {
    // The index goes first, as its key is read from the node that pop_back destroys.
    cacheIndex_.erase(detectionCache.back().first);
    detectionCache.pop_back();
  }
  detectionCache.emplace_front(key, gameId);
  cacheIndex_[key] = detectionCache.begin();
}

void GameDetectorService::cacheRemove(const std::string& key) {
  auto it = cacheIndex_.find(key);
  if (it == cacheIndex_.end()) return;
  // The list node goes first: erasing the index entry would invalidate `it`, which holds the
  // node's position.
  detectionCache.erase(it->second);
  cacheIndex_.erase(it);
}

}  // namespace core::models::reelmark::reelmark_game_detector
