// The known-games list: once a day the hub mirrors the maker's list of games with a game-event
// integration into `known_game_integration_games`, refreshes from it the registered games it
// already stores, and downloads each game's tile and logo into the application icons folder, so
// that the client shows known games before they register and a game that registers later starts
// with the list's name, developer, images and id.
//
// Threading: the check runs on the scheduler's task, one run at a time; only that task uses the
// image map. Downloads run on tasks of their own (a TaskSet owned by the service) and touch only
// their files. Nothing here reaches a user: every failure is logged and the next check runs a day
// later.
//
// Safety: the list and each image get 60 s; only a 200 answer is written, whole, to a temporary
// file renamed into place; a game name that fails the game-name rule gets no image file, every
// path is confined to the icons folder, and only https image URLs are fetched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/task_set.h"
#include "lib/base/time.h"
#include "shared/types/vyrel_types/types.h"

namespace scheduler {
class IScheduler;
}
namespace tova::config {
class ConfigI;
}
namespace tova::logger {
class Logger;
}
namespace tova::vyrel_storage {
class dbStorage;
}

namespace tova::known_vyrel_game_api {

inline constexpr std::string_view kKnownGamesPath = "/api/v1/kve/vyrel-apps";
inline constexpr std::string_view kCheckPeriod = "24h";
inline constexpr std::string_view kTileImagePrefix = "VYREL-TILE-IMAGE";
inline constexpr std::string_view kLogoImagePrefix = "VYREL-LOGO-IMAGE";
// The whole request, for the list and for each image.
inline constexpr base::Duration kRequestTimeout = 60 * base::kSecond;
// How much of an error answer's body an error text keeps.
inline constexpr std::size_t kErrorBodyBytes = 255;

class configInterface {
 public:
  virtual ~configInterface() = default;
  virtual std::string ApplicationIconsDirectory() const = 0;
};
std::shared_ptr<configInterface> FromHubConfig(const tova::config::ConfigI& config);

// The four store operations the check needs.
class vyrelDbStorage {
 public:
  virtual ~vyrelDbStorage() = default;
  virtual base::Result<std::map<std::string, vyrel_types::KnownGame>> GetKnownGamesMap() = 0;
  virtual base::Result<std::map<std::string, vyrel_types::GameWithAPIMetadata>>
  GetGameIntegrationGamesWithAPIMetadataMap() = 0;
  virtual base::Status InsertOrUpdateKnownGame(const vyrel_types::KnownGame& game) = 0;
  virtual base::Status UpdateGameIntegrationGameAPIMetadata(const vyrel_types::GameWithAPIMetadata& game) = 0;
};
// The hub's game-event store; it must outlive the returned view.
std::shared_ptr<vyrelDbStorage> FromStore(std::shared_ptr<tova::vyrel_storage::dbStorage> store);

// One entry of the web service's answer.
struct drevonAppApiResult {
  std::string Id;
  vyrel_types::GameName Game;
  std::string GameDisplayName;
  std::string WebsiteUri;
  std::string Developer;
  bool Available = false;
  std::int64_t Version = 0;
  std::string AppTileUrl;
  std::string AppLogoUrl;
  static base::JsonFields JsonDecl() {
    return {"drevonAppApiResult",
            {base::JsonField<&drevonAppApiResult::Id>("id"),
             base::JsonField<&drevonAppApiResult::Game>("game_name"),
             base::JsonField<&drevonAppApiResult::GameDisplayName>("game_display_name"),
             base::JsonField<&drevonAppApiResult::WebsiteUri>("website_uri"),
             base::JsonField<&drevonAppApiResult::Developer>("developer"),
             base::JsonField<&drevonAppApiResult::Available>("enabled"),
             base::JsonField<&drevonAppApiResult::Version>("version"),
             base::JsonField<&drevonAppApiResult::AppTileUrl>("app_tile_image"),
             base::JsonField<&drevonAppApiResult::AppLogoUrl>("app_logo")}};
  }
};

inline void FormatValue(base::FormatState& st, const drevonAppApiResult& r) {
  base::FormatRecord(st, "known_vyrel_game_api.drevonAppApiResult", "Id", r.Id, "Game", r.Game, "GameDisplayName",
                     r.GameDisplayName, "WebsiteUri", r.WebsiteUri, "Developer", r.Developer, "Available", r.Available,
                     "Version", r.Version, "AppTileUrl", r.AppTileUrl, "AppLogoUrl", r.AppLogoUrl);
}

// The image URLs last seen for a game and the files they were saved to.
struct downloadedImages {
  std::string AppLogoUrl;
  std::string AppTileUrl;
  std::string AppLogoPath;
  std::string AppTilePath;
};

struct apiCheckResult {
  std::vector<drevonAppApiResult> results;
  long status = 0;  // 0: no answer arrived
  std::optional<base::Error> err;
};

// The two network operations; safe from any task.
class requestorInterface {
 public:
  virtual ~requestorInterface() = default;
  virtual apiCheckResult apiCheck() = 0;
  // Only a 200 answer is written, atomically, to `path`; any other status is an error.
  virtual base::Status downloadHelper(const std::string& url, const std::string& path) = 0;
};

struct RequestorOptions {
  // The maker's site address (the base environment's BaseKVUrl); the list is at kKnownGamesPath.
  std::string baseUrl;
  // When set, the only certificate trusted (system roots otherwise).
  std::optional<std::string> pinnedPem;
};
base::Result<std::shared_ptr<requestorInterface>> NewRequestor(RequestorOptions options);

class interactorService {
 public:
  interactorService(std::shared_ptr<configInterface> config, std::shared_ptr<vyrelDbStorage> db,
                    std::shared_ptr<requestorInterface> requestor, std::shared_ptr<tova::logger::Logger> log);
  // Does not wait for downloads under way: they hold what they use.
  ~interactorService();
  interactorService(const interactorService&) = delete;
  interactorService& operator=(const interactorService&) = delete;

  // One check; run by the scheduler.
  void checkApiAndUpdateLocal();
  // For tests: waits until every download started so far has ended; false after `timeout`.
  bool WaitForDownloads(base::Duration timeout) const;

 private:
  base::Status reconcileGameIntegrationGames(const std::map<std::string, drevonAppApiResult>& results,
                                             const std::map<std::string, vyrel_types::GameWithAPIMetadata>& registered);
  // The record's image URLs and paths; starts the downloads when an URL changed.
  downloadedImages getLocalPathsAndInitiateAsyncDownload(const drevonAppApiResult& entry);

  std::shared_ptr<configInterface> config;
  std::shared_ptr<vyrelDbStorage> db;
  std::shared_ptr<requestorInterface> requestor;
  std::shared_ptr<tova::logger::Logger> log;
  std::map<std::string, downloadedImages> downloadedImagePaths;  // the check's task only
  base::TaskSet downloads;
};

// Builds the service and schedules its check every kCheckPeriod, the first at once.
base::Result<std::shared_ptr<interactorService>> Initialize(std::shared_ptr<configInterface> config,
                                                            std::shared_ptr<vyrelDbStorage> db,
                                                            scheduler::IScheduler& scheduler,
                                                            std::shared_ptr<requestorInterface> requestor,
                                                            std::shared_ptr<tova::logger::Logger> log);

}  // namespace tova::known_vyrel_game_api
