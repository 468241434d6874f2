// Profile game detection: keeps the installed games of the last library scan, matches every
// change of the foreground application against them, remembers the running game, reports
// "Game Played Today" at most once per game and UTC day, and asks the profile service to deploy
// the profile bound to a game when it comes to the foreground, or the default profile when a
// game that had one leaves.
//
// Handlers run on tasks of the event bus, possibly at once: `games` is replaced under the
// exclusive side of gamesMutex and copied under its shared side; runningGame is swapped under
// its own lock (never held across a call); trackedGames has its own lock, taken alone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"
#include "tova/loadouts/service.h"

namespace tova::loadouts::loadouts_app_detection {

using ::loadouts::AppChangeData;
using ::loadouts::Loadout;
using ::loadouts::LoadoutsConfig;

// The profile service's operations that detection uses.
class loadoutsService {
 public:
  virtual ~loadoutsService() = default;
  virtual bool IsLegacyMode() = 0;
  virtual bool IsAutoDeployOn() = 0;
  virtual base::Result<std::optional<Loadout>> GetDefaultLoadout() = 0;
  virtual base::Status AutoDeployLoadout(const std::optional<Loadout>& loadout, const AppChangeData& change) = 0;
  virtual void NotifyAppChange(const AppChangeData& change, const std::optional<std::vector<LoadoutsConfig>>& configs,
                               const std::string& profileName, const std::string& profileType) = 0;
  virtual void NotifyAppChangeWithoutConfigs(const AppChangeData& change) = 0;
  virtual base::Result<std::optional<Loadout>> GetLoadoutForGame(const std::string& gameUid) = 0;
  virtual base::Result<Loadout> GetActiveLoadout() = 0;
};
// The hub's profile service seen through loadoutsService.
std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service);

// One installed game as the library scan reported it.
struct game {
  std::string uid;
  std::string path;
  std::string dir;
  std::string name;
  int64_t storefront_id = 0;
};

inline constexpr std::string_view kGamePlayedToday = "Game Played Today";

class loadoutsAppDetectionService : public std::enable_shared_from_this<loadoutsAppDetectionService> {
 public:
  using NowFunc = std::function<base::Time()>;
  // An empty game list, no game tracked, no running game. `now` gives the current time (the
  // real clock when empty).
  static std::shared_ptr<loadoutsAppDetectionService> New(eventing::IEventManager& eventManager,
                                                          std::shared_ptr<loadoutsService> loadouts,
                                                          std::shared_ptr<tova::loadouts::analyticsService> analytics,
                                                          NowFunc now = {});

  // Registers the library-scan and foreground-change handlers.
  void Initialize();
  // The unique identifier of the game in the foreground; empty when none is.
  std::string GetRunningGame();

  void applicationsScannedEventHandler(const nlohmann::json& payload);
  void applicationSwitchEventHandler(const nlohmann::json& payload);

 private:
  loadoutsAppDetectionService(eventing::IEventManager& eventManager, std::shared_ptr<loadoutsService> loadouts,
                              std::shared_ptr<tova::loadouts::analyticsService> analytics, NowFunc now);
  void trackGamePlayedOncePerDay(const game& g);
  std::string swapRunningGame(const std::string& uid);
  // Step 8 of a change: true when a profile was deployed (nothing more to report).
  bool autoDeploy(const std::string& uid, const std::string& previous, const AppChangeData& change);

  eventing::IEventManager& eventManager;
  std::shared_ptr<loadoutsService> loadoutsService_;
  std::shared_ptr<tova::loadouts::analyticsService> analyticsService;
  NowFunc now_;

  std::shared_mutex gamesMutex;
  std::vector<game> games;  // guarded by gamesMutex
  std::mutex trackedGamesMutex;
  std::map<std::string, base::Time> trackedGames;  // guarded by trackedGamesMutex
  std::mutex runningGameMutex;
  std::string runningGame;  // guarded by runningGameMutex
};

}  // namespace tova::loadouts::loadouts_app_detection
