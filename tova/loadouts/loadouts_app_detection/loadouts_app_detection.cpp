// Profile game detection: the library's games, the foreground match, the daily report and the
// automatic deployment.
#include "tova/loadouts/loadouts_app_detection/loadouts_app_detection.h"

#include "lib/base/log.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"
#include "shared/maputils/maputils.h"
#include "tova/analytics/events.h"

namespace tova::loadouts::loadouts_app_detection {

namespace {

class hubLoadouts final : public loadoutsService {
 public:
  explicit hubLoadouts(std::shared_ptr<tova::loadouts::service> s) : s_(std::move(s)) {}
  bool IsLegacyMode() override { return s_->IsLegacyMode(); }
  bool IsAutoDeployOn() override { return s_->IsAutoDeployOn(); }
  base::Result<std::optional<Loadout>> GetDefaultLoadout() override { return s_->GetDefaultLoadout(); }
  base::Status AutoDeployLoadout(const std::optional<Loadout>& l, const AppChangeData& change) override {
    return s_->AutoDeployLoadout(l, change);
  }
  void NotifyAppChange(const AppChangeData& change, const std::optional<std::vector<LoadoutsConfig>>& configs,
                       const std::string& name, const std::string& type) override {
    s_->NotifyAppChange(change, configs, name, type);
  }
  void NotifyAppChangeWithoutConfigs(const AppChangeData& change) override { s_->NotifyAppChangeWithoutConfigs(change); }
  base::Result<std::optional<Loadout>> GetLoadoutForGame(const std::string& uid) override {
    return s_->GetLoadoutForGame(uid);
  }
  base::Result<Loadout> GetActiveLoadout() override { return s_->GetActiveLoadout(); }

 private:
  std::shared_ptr<tova::loadouts::service> s_;
};

// The game's executable is the path, or the game's folder holds it. A game without a folder
// takes no part in the folder test: the empty prefix would match every application.
bool matches(const game& g, const std::string& path) {
  if (g.path == path) return true;
  return !g.dir.empty() && path.size() >= g.dir.size() && path.compare(0, g.dir.size(), g.dir) == 0;
}

}  // namespace

std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service) {
  return std::make_shared<hubLoadouts>(std::move(service));
}

loadoutsAppDetectionService::loadoutsAppDetectionService(eventing::IEventManager& eventManager,
                                                         std::shared_ptr<loadoutsService> loadouts,
                                                         std::shared_ptr<tova::loadouts::analyticsService> analytics,
                                                         NowFunc now)
    : eventManager(eventManager),
      loadoutsService_(std::move(loadouts)),
      analyticsService(std::move(analytics)),
      now_(now ? std::move(now) : NowFunc([] { return base::Time::Now(); })) {}

std::shared_ptr<loadoutsAppDetectionService> loadoutsAppDetectionService::New(
    eventing::IEventManager& eventManager, std::shared_ptr<loadoutsService> loadouts,
    std::shared_ptr<tova::loadouts::analyticsService> analytics, NowFunc now) {
  return std::shared_ptr<loadoutsAppDetectionService>(
      new loadoutsAppDetectionService(eventManager, std::move(loadouts), std::move(analytics), std::move(now)));
}

void loadoutsAppDetectionService::Initialize() {
  std::weak_ptr<loadoutsAppDetectionService> self = weak_from_this();
  eventManager.Register(std::string(eventing::EVENT_APPLICATIONS_SCANNED), [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->applicationsScannedEventHandler(data);
  });
  eventManager.Register(std::string(eventing::EVENT_FOREGROUND_APP_CHANGE), [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->applicationSwitchEventHandler(data);
  });
}

std::string loadoutsAppDetectionService::GetRunningGame() {
  std::lock_guard lock(runningGameMutex);
  return runningGame;
}

std::string loadoutsAppDetectionService::swapRunningGame(const std::string& uid) {
  std::lock_guard lock(runningGameMutex);
  return std::exchange(runningGame, uid);
}

void loadoutsAppDetectionService::applicationsScannedEventHandler(const nlohmann::json& payload) {
  eventing::ApplicationsScannedData data;
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("Failed converting applications scanned data: %v", st.error());
    return;
  }
  std::vector<game> scanned;
  if (data.Applications) {
    scanned.reserve(data.Applications->size());
    for (const auto& a : *data.Applications) {
      scanned.push_back({a.UniqueIdentifier, a.ExecutablePath, a.Directory, a.Name, a.ScannerId});
    }
  }
  std::unique_lock lock(gamesMutex);
  games = std::move(scanned);
}

void loadoutsAppDetectionService::trackGamePlayedOncePerDay(const game& g) {
  const base::Time now = now_();
  const base::Time utc = now.UTC();
  const base::Time dayStart = base::Time::Date(utc.Year(), utc.Month(), utc.Day(), 0, 0, 0, 0);
  {
    std::lock_guard lock(trackedGamesMutex);
    auto it = trackedGames.find(g.uid);
    if (it != trackedGames.end() && !it->second.Before(dayStart)) return;
    trackedGames[g.uid] = now;
  }
  types::AnalyticsEvent event;
  event.Event = std::string(kGamePlayedToday);
  const std::string storefront = application_scanning::ScannerTypeName(g.storefront_id);
  event.Properties = {{"game_id", tova::analytics::getGameID(g.storefront_id, g.uid)},
                      {"game_unique_id", g.uid},
                      {"game_name", g.name},
                      {"storefront_key", storefront},
                      {"storefront_id", g.storefront_id}};
  analyticsService->Track(event);
}

void loadoutsAppDetectionService::applicationSwitchEventHandler(const nlohmann::json& payload) {
  eventing::ForegroundApplicationChangeData data;
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("Failed converting application change data: %v", st.error());
    return;
  }
  const std::string path = application_scanning::SanitizeApplicationPath(data.Path, false);
  std::vector<game> library;
  {
    std::shared_lock lock(gamesMutex);
    library = games;
  }
  const game* match = nullptr;
  for (const game& g : library) {
    if (matches(g, path)) {
      match = &g;
      break;
    }
  }
  if (match) trackGamePlayedOncePerDay(*match);
  const std::string uid = match ? match->uid : std::string();
  const std::string previous = swapRunningGame(uid);

  AppChangeData change;
  change.Path = data.Path;
  change.Pid = data.Pid;
  change.Hwnd = data.Hwnd;
  if (match) {
    change.GameName = match->name;
    change.GameUID = match->uid;
    change.GameStorefrontID = match->storefront_id;
  }

  if (loadoutsService_->IsLegacyMode()) {
    std::vector<LoadoutsConfig> configs;
    auto bound = loadoutsService_->GetLoadoutForGame(uid);
    if (!bound) {
      base::LogError("Failed getting loadout for game for legacy user: %v", bound.error());
    } else if (*bound) {
      configs = (*bound)->Configs;
    }
    // Always a list, empty when nothing is bound: the receivers tell "no configs" from "none sent".
    loadoutsService_->NotifyAppChange(change, configs, "", std::string(::loadouts::kProfileTypeUnknown));
    return;
  }
  if (uid != previous && loadoutsService_->IsAutoDeployOn() && autoDeploy(uid, previous, change)) return;
  loadoutsService_->NotifyAppChangeWithoutConfigs(change);
}

bool loadoutsAppDetectionService::autoDeploy(const std::string& uid, const std::string& previous,
                                             const AppChangeData& change) {
  auto deploy = [&](const Loadout& l) {
    if (auto st = loadoutsService_->AutoDeployLoadout(l, change); !st) {
      base::LogError("error auto deploying loadout %v: %v", l.ID, st.error());
    }
    return true;
  };
  auto bound = loadoutsService_->GetLoadoutForGame(uid);
  if (!bound) {
    base::LogError("Failed getting loadout for game: %v", bound.error());
    return false;
  }
  if (*bound) return deploy(**bound);

  // Leaving a game that had a profile brings the default profile back, unless it is active.
  auto left = loadoutsService_->GetLoadoutForGame(previous);
  if (!left || !*left) return false;
  auto active = loadoutsService_->GetActiveLoadout();
  if (!active) {
    base::LogError("error getting active loadout");
    return false;
  }
  auto fallback = loadoutsService_->GetDefaultLoadout();
  if (!fallback) {
    base::LogError("error getting default loadout");
    return false;
  }
  if (!*fallback || active->ID == (*fallback)->ID) return false;
  return deploy(**fallback);
}

}  // namespace tova::loadouts::loadouts_app_detection
