// Which of the clip service's games is in the foreground: the detector hears the core's
// EVENT_FOREGROUND_APP_CHANGE, recognises the executable as a game of the clip database (asking
// the hub for a library scan first when the executable is unknown and automatic game scanning is
// on), skips launchers and known non-game programs, and tells its observers when the foreground
// game changes and when a game that was in front has closed.
//
// Recognition is cached by executable (its version fields, else its cleaned path) for the last 50
// executables, least recently used first out; a cached game is not checked for being a launcher
// again, and an executable cached as no game is not looked up again while its key stays.
//
// Lock: `detectingGameMutex` guards the foreground game, the running games, the observers and the
// cache, and is held for a whole detection step, library scan and database lookups included.
// Observers are called with it held: they must return quickly and must not call back into the
// detector.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/error.h"
#include "shared/eventing/local_event_manager.h"

namespace core::models::reelmark::reelmark_game_detector {

namespace rd = ::core::reelmark_domains;
using reelmark_types::ReelmarkGameInstance;

class GameDetectorObserver {
 public:
  virtual ~GameDetectorObserver() = default;
  // The game now in front, or none.
  virtual void OnForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance) = 0;
  virtual void OnGameClosed(const ReelmarkGameInstance& instance) = 0;
};

// The library scan the detector runs for an unknown executable; waits for the scan's results.
class LibraryScanning {
 public:
  virtual ~LibraryScanning() = default;
  virtual base::Status RunLibraryScanAndReelmarkHandler(bool extractIconsSynchronously) = 0;
};

// The hub's boolean settings.
class TovaSettings {
 public:
  virtual ~TovaSettings() = default;
  virtual base::Result<bool> Bool(const std::string& key) = 0;
};

inline constexpr size_t kDetectionCacheSize = 50;

// The executable names that are never games, upper case.
const std::set<std::string>& GlobalBlacklist();

class GameDetectorService final : public reelmark_types::ICurrentReelmarkGame {
 public:
  // Registers the foreground-change handler on `eventManager`. `tovaSettings` may be null
  // (automatic scanning then counts as on).
  static std::shared_ptr<GameDetectorService> New(std::shared_ptr<eventing::IEventManager> eventManager,
                                                  std::shared_ptr<db_reelmark::IReelmarkGameDetectorDB> db,
                                                  std::shared_ptr<LibraryScanning> libScanSvc,
                                                  std::shared_ptr<const utils::platform_stubs::IProcessManager> pm,
                                                  std::shared_ptr<const utils::platform_stubs::IFileVersionInfoService> fileVerInfoService,
                                                  std::shared_ptr<TovaSettings> tovaSettings);

  void RegisterForGameDetection(std::shared_ptr<GameDetectorObserver> observer);
  void UnregisterForGameDetection(const std::shared_ptr<GameDetectorObserver>& observer);
  ReelmarkGameInstance GetCurrentReelmarkGame() override;

  // The event handler: decodes the payload and runs one detection step under panic protection.
  void foregroundAppChangeEventHandler(const nlohmann::json& data);
  // One detection step.
  void applicationChangeDetected(const std::string& path, uint32_t pid, uint64_t hwnd);

 private:
  GameDetectorService() = default;
  // Called with detectingGameMutex held.
  std::pair<std::optional<ReelmarkGameInstance>, base::Status> detectGameInstance(const std::string& path, uint32_t pid,
                                                                                 uint64_t hwnd);
  base::Result<db_reelmark::GameForPath> lookUp(const std::string& path);
  bool automaticScanning();
  ReelmarkGameInstance instanceOf(const rd::ReelmarkGame& game, const std::string& path, uint32_t pid, uint64_t hwnd);
  static bool isLauncher(const std::string& path, const rd::ReelmarkGame& game);
  std::string getExeInfoCacheKey(const std::string& path);
  void onForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance);
  void OnGameClosed(const ReelmarkGameInstance& instance);

  // The cache: a game id, or none for the no-game mark; most recently used at the front.
  using CacheEntry = std::pair<std::string, std::optional<int64_t>>;
  const CacheEntry* cacheGet(const std::string& key);
  void cachePut(const std::string& key, std::optional<int64_t> gameId);
  void cacheRemove(const std::string& key);

  std::shared_ptr<db_reelmark::IReelmarkGameDetectorDB> db_;
  std::shared_ptr<LibraryScanning> libScanSvc_;
  std::shared_ptr<const utils::platform_stubs::IProcessManager> pm_;
  std::shared_ptr<const utils::platform_stubs::IFileVersionInfoService> fileVerInfoService_;
  std::shared_ptr<TovaSettings> tovaSettings_;

  std::mutex detectingGameMutex;
  std::optional<ReelmarkGameInstance> lastForegroundGame;       // guarded by detectingGameMutex
  std::map<uint32_t, ReelmarkGameInstance> runningGames;        // guarded by detectingGameMutex
  std::set<std::shared_ptr<GameDetectorObserver>> observers;    // guarded by detectingGameMutex
  std::list<CacheEntry> detectionCache;                          // guarded by detectingGameMutex
  std::unordered_map<std::string, std::list<CacheEntry>::iterator> cacheIndex_;  // guarded by detectingGameMutex
};

}  // namespace core::models::reelmark::reelmark_game_detector
