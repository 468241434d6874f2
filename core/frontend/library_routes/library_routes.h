// The UI API routes of the game library (the scan, adding scanned games, the hub's rate-limited
// featured-games scan), the core's profile presets, image sync on device screens, and the two
// library routes for testing: adding every featured game (admin APIs only) and the bulk
// device-adding test (outside production or in a pre-release build; the server gates both).
//
// The handler objects hold their services only; the services serialise their own work, so the
// routes run concurrently on the server's tasks. The featured-games scan's rate limit is the
// only state of its own here (ScanRateLimit).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/domains/device.h"
#include "core/domains/device_tables.h"
#include "core/frontend/web/web.h"
#include "core/models/application/add_library_games/add_library_games.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::library_scanning {
class service;
}
namespace core::models::loadout_presets {
class loadoutPresetsService;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::image_sync {
class service;
}
namespace core::device::support {
class DeviceDeclaration;
}

namespace core::frontend::library_routes {

using Game = loadouts::CondensedLibraryGame;

// The earliest moment the next featured-games scan may run: the time it was made at first (the
// program's start), then 60 s after each scan that was let through.
class ScanRateLimit {
 public:
  static constexpr std::chrono::seconds kInterval{60};
  // `clock`: base::SystemClock() when null; it must outlive the limit.
  explicit ScanRateLimit(base::Clock* clock = nullptr);
  // Whether a scan may run now; when it may, the next one may only after kInterval. One
  // check-and-set under the lock, so of two concurrent callers only one passes.
  bool TryPass();

 private:
  base::Clock& clock_;
  std::mutex mu_;
  base::Clock::TimePoint next_;  // guarded by mu_
};

// Adds library games to the user's applications (featured ones with their default
// configurations).
using AddGames = std::function<base::Status(const std::vector<Game>& featured, const std::vector<Game>& other)>;

struct GameLibraryHandler {
  std::shared_ptr<models::library_scanning::service> GameLibrary;
  AddGames AddLibraryGames;
  std::shared_ptr<ScanRateLimit> RateLimit;
};

struct LoadoutPresetsHandler {
  std::function<base::Result<std::vector<loadouts::PresetInfoV1>>()> GetAllPresetsV1;
  std::function<base::Result<std::string>(const std::string& presetId)> CreateConfigurationFromLoadoutPresetV1;
  std::function<base::Result<std::string>(const std::string& presetId)> CreateAndDeployConfigurationFromLoadoutPresetV1;
};

// The image sync operations; the stored state is read from the core database.
struct ImageSyncHandler {
  std::shared_ptr<image_sync::service> ImageSync;
};

struct Handlers {
  GameLibraryHandler GameLibrary;
  LoadoutPresetsHandler LoadoutPresets;
  ImageSyncHandler ImageSync;
};

// What the featured-games admin route and the device-adding test use.
struct AdminLibraryHandler {
  // The stored featured games (the core database's by default).
  std::function<base::Result<std::vector<domains::FeaturedGameInfo>>()> FeaturedGames;
  AddGames AddLibraryGames;
  std::function<base::Result<models::user::User>()> CurrentUser;
  std::function<base::Result<std::vector<domains::Device>>()> AllExistingDevices;
  // Links the device to the user without deploying.
  std::function<base::Status(const models::user::User&, const domains::Device&)> AddDeviceToUser;
  // The loaded device declaration, lazily loaded; null (or an error) when none has the id.
  std::function<base::Result<std::shared_ptr<device::support::DeviceDeclaration>>(std::uint32_t productId)> Declaration;
  // Evaluates the declaration's "get-glim-sync-zone-data" without arguments.
  std::function<base::Status(device::support::DeviceDeclaration&)> EvalGlimSyncZoneData;
};

// The library games for the featured games in order: named after the game, in a folder
// "/game/path/<name>/" with the executable "<name>.exe" there, both as the library compares
// paths, and marked with the game's featured id.
std::vector<Game> FeaturedLibraryGames(const std::vector<domains::FeaturedGameInfo>& featured);

// The handlers over the given scanner, the presets service, the process's image sync and the
// device model (for adding games).
Handlers ProcessHandlers(std::shared_ptr<models::library_scanning::service> scanner,
                         std::shared_ptr<models::loadout_presets::loadoutPresetsService> presets,
                         std::shared_ptr<models::device::DeviceModel> devices);
// The admin handler over the core database, the process's user service, user-device links and
// device support, adding games on `devices`.
AdminLibraryHandler ProcessAdminHandler(std::shared_ptr<models::device::DeviceModel> devices);

// GET "/libraryGames", POST "/libraryGames/add", "/publicApiInternal/scan_and_add_featured_games/v1",
// the preset routes under "/loadouts/presets" and the "/imageSync" routes.
void RegisterRoutes(web::Server& server, Handlers handlers);
// POST "/admin/libraryGames/addAllFeaturedGames" (register behind the admin gate).
void RegisterAdminRoutes(web::Server& server, AdminLibraryHandler handler);
// POST "/admin/testAddingDevices" (register behind the test gate).
void RegisterTestRoutes(web::Server& server, AdminLibraryHandler handler);

}  // namespace core::frontend::library_routes
