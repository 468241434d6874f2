// The game-library, preset, image-sync and library admin routes and their handlers.
#include "core/frontend/library_routes/library_routes.h"

#include <exception>
#include <optional>
#include <string_view>

#include "core/db/device_tables.h"
#include "core/db/devices.h"
#include "core/db/glim_sync.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/domains/glim_sync.h"
#include "core/frontend/communication/wrappers.h"
#include "core/image_sync/image_sync.h"
#include "core/models/library_scanning/library_scanning.h"
#include "core/models/loadout_presets/loadout_presets.h"
#include "core/models/user_device/user_device.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::frontend::library_routes {

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;
using web::kUUIDGroup;

std::string presetRoute(std::string_view after) {
  return "/loadouts/presets/" + std::string(kUUIDGroup) + std::string(after);
}

void registerLibrary(web::Server& server, std::shared_ptr<const GameLibraryHandler> h) {
  server.addRoute("/libraryGames", "GET", comm::noParamsHandler([h]() -> comm::Outcome {
                    // The client waits for the scanned list.
                    auto [result, st] = h->GameLibrary->RunLibraryScanAndDrevonHandler(true);
                    if (!st) return {"LibraryGames", {}, st.error()};
                    return {"LibraryGames", result, {}};
                  }));
  server.addRoute("/libraryGames/add", "POST",
                  comm::domainHandler<models::library_scanning::LibraryScanResult>(
                      [h](models::library_scanning::LibraryScanResult& body) -> comm::Outcome {
                        return {"", {}, errorOf(h->AddLibraryGames(body.FeaturedGames, body.OtherGames))};
                      }));
  server.addRoute("/publicApiInternal/scan_and_add_featured_games/v1", "POST",
                  comm::noParamsHandlerShowError([h]() -> comm::ShowOutcome {
                    // The limit moves on before the scan, so a failed scan blocks the next for
                    // its whole interval too.
                    if (!h->RateLimit->TryPass()) {
                      return {"", {}, true, base::Error("Function called too recently, please try again later")};
                    }
                    auto [result, st] = h->GameLibrary->RunLibraryScanAndDrevonHandler(false);
                    if (!st) return {"", {}, false, st.error()};
                    for (auto& game : result.FeaturedGames) {
                      game.SpecialIconCss = base::Sprintf("featured-game-icon featured-game-icon-%d", game.FeaturedGameId);
                    }
                    return {"", {}, false, errorOf(h->AddLibraryGames(result.FeaturedGames, {}))};
                  }));
}

void registerPresets(web::Server& server, std::shared_ptr<const LoadoutPresetsHandler> h) {
  server.addRoute("/loadouts/presets", "GET", comm::noParamsHandler([h]() -> comm::Outcome {
                    auto presets = h->GetAllPresetsV1();
                    if (!presets) return {"presets", {}, presets.error()};
                    return {"presets", loadouts::PresetListV1{.Version = 1, .Presets = std::move(*presets)}, {}};
                  }));
  server.addRoute(presetRoute("/createAndDeploy"), "PUT", comm::stringidHandler([h](const std::string& id) {
                    base::LogDebug("[DREVON] Requested config creation from preset %s", id);
                    return keyed("configId", h->CreateAndDeployConfigurationFromLoadoutPresetV1(id));
                  }));
  server.addRoute(presetRoute("/create"), "POST", comm::stringidHandler([h](const std::string& id) {
                    base::LogDebug("[DREVON] Requested config creation from preset %s", id);
                    return keyed("configId", h->CreateConfigurationFromLoadoutPresetV1(id));
                  }));
}

void registerImageSync(web::Server& server, std::shared_ptr<const ImageSyncHandler> h) {
  using domains::ImageSyncGif;
  server.addRoute("/imageSync/enable", "POST", comm::noParamsHandler([h]() -> comm::Outcome {
                    return {"", {}, errorOf(h->ImageSync->EnableImageSync())};
                  }));
  server.addRoute("/imageSync/disable", "POST", comm::noParamsHandler([h]() -> comm::Outcome {
                    return {"", {}, errorOf(h->ImageSync->DisableImageSync())};
                  }));
  server.addRoute("/imageSync/updateGif", "POST", comm::domainHandler<ImageSyncGif>([h](ImageSyncGif& body) -> comm::Outcome {
                    return {"", {}, errorOf(h->ImageSync->UpdateGif(body.Frames))};
                  }));
  server.addRoute("/imageSync", "GET", comm::noParamsHandler([]() -> comm::Outcome {
                    return keyed("image_sync", db::GetImageSync());
                  }));
  server.addRoute("/imageSync/previewGif", "POST", comm::domainHandler<ImageSyncGif>([h](ImageSyncGif& body) -> comm::Outcome {
                    h->ImageSync->PreviewGif(body.Frames);
                    return {};
                  }));
  server.addRoute("/imageSync/stopPreviewGif", "POST", comm::noParamsHandler([h]() -> comm::Outcome {
                    return {"", {}, errorOf(h->ImageSync->StopPreviewGif())};
                  }));
}

base::Status addAllFeaturedGames(const AdminLibraryHandler& h) {
  auto featured = h.FeaturedGames();
  if (!featured) return std::unexpected(featured.error());
  return h.AddLibraryGames(FeaturedLibraryGames(*featured), {});
}

// One device of the adding test: linked, then its lighting-sync zones computed.
base::Status addTestDevice(const AdminLibraryHandler& h, const models::user::User& user, const domains::Device& d) {
  if (auto st = h.AddDeviceToUser(user, d); !st) {
    return base::Fail(base::Errorf("Error adding device %d (%s): %s", d.Id, d.FullName, st.error().Text()));
  }
  std::shared_ptr<device::support::DeviceDeclaration> decl;
  for (std::int64_t pid : {d.ProductId, d.ConnectedProductId}) {
    auto found = h.Declaration(static_cast<std::uint32_t>(pid));
    if (found && *found) {
      decl = *found;
      break;
    }
  }
  if (!decl) return {};
  if (auto st = h.EvalGlimSyncZoneData(*decl); !st) {
    return base::Fail(
        base::Errorf("Error calculating glimsync data for device %d (%s): %s", d.Id, d.FullName, st.error().Text()));
  }
  return {};
}

base::Status adminTestAddingDevices(const AdminLibraryHandler& h) {
  auto user = h.CurrentUser();
  if (!user) return std::unexpected(user.error());
  auto devices = h.AllExistingDevices();
  if (!devices) return std::unexpected(devices.error());
  // The loop runs on a task of its own, which this request waits for. A failure thrown by one
  // device's steps ends the loop with its description and never the request's task.
  base::Status result;
  base::Task loop = base::StartTask("admin test adding devices", [&] {
    for (const auto& d : *devices) {
      try {
        result = addTestDevice(h, *user, d);
      } catch (...) {
        result = std::unexpected(base::Errorf("Panic when adding device %d (%s): %#v", d.Id, d.FullName,
                                              panicprotection::DescribePanicValue(std::current_exception())));
      }
      if (!result) return;
    }
  });
  loop.Join();
  if (!result) return result;
  return addAllFeaturedGames(h);
}

}  // namespace

ScanRateLimit::ScanRateLimit(base::Clock* clock) : clock_(clock ? *clock : base::SystemClock()), next_(clock_.Now()) {}

bool ScanRateLimit::TryPass() {
  std::lock_guard lock(mu_);
  const auto now = clock_.Now();
  if (now < next_) return false;
  next_ = now + kInterval;
  return true;
}

std::vector<Game> FeaturedLibraryGames(const std::vector<domains::FeaturedGameInfo>& featured) {
  std::vector<Game> games;
  games.reserve(featured.size());
  for (const auto& f : featured) {
    Game g;
    g.Name = f.Name;
    g.Directory = application_scanning::SanitizeApplicationPath("/game/path/" + f.Name, true);
    g.ExecutablePath = application_scanning::SanitizeApplicationPath("/game/path/" + f.Name + "/" + f.Name + ".exe", false);
    g.FeaturedGameId = f.Id;
    games.push_back(std::move(g));
  }
  return games;
}

namespace {

AddGames addGamesOn(std::shared_ptr<models::device::DeviceModel> devices) {
  models::application::add_library_games::Services services;
  services.devices = std::move(devices);
  return [services](const std::vector<Game>& featured, const std::vector<Game>& other) {
    return models::application::add_library_games::AddLibraryGames(services, featured, other);
  };
}

base::Result<models::user::User> processCurrentUser() {
  auto users = models::user::Service();
  if (!users) return base::Fail("no user service");
  return users->GetCurrent();
}

}  // namespace

Handlers ProcessHandlers(std::shared_ptr<models::library_scanning::service> scanner,
                         std::shared_ptr<models::loadout_presets::loadoutPresetsService> presets,
                         std::shared_ptr<models::device::DeviceModel> devices) {
  Handlers h;
  h.GameLibrary = {.GameLibrary = std::move(scanner),
                   .AddLibraryGames = addGamesOn(std::move(devices)),
                   .RateLimit = std::make_shared<ScanRateLimit>()};
  h.LoadoutPresets = {
      .GetAllPresetsV1 = [presets] { return presets->GetAllPresetsV1(); },
      .CreateConfigurationFromLoadoutPresetV1 = [presets](const std::string& id) {
        return presets->CreateConfigurationFromLoadoutPresetV1(id);
      },
      .CreateAndDeployConfigurationFromLoadoutPresetV1 = [presets](const std::string& id) {
        return presets->CreateAndDeployConfigurationFromLoadoutPresetV1(id);
      }};
  h.ImageSync.ImageSync = image_sync::Instance();
  return h;
}

AdminLibraryHandler ProcessAdminHandler(std::shared_ptr<models::device::DeviceModel> devices) {
  AdminLibraryHandler h;
  h.FeaturedGames = [] { return db::GetAllGameLibraryFeaturedGames(); };
  h.AddLibraryGames = addGamesOn(std::move(devices));
  h.CurrentUser = processCurrentUser;
  h.AllExistingDevices = [] { return db::GetAllExistingDevices(); };
  h.AddDeviceToUser = [](const models::user::User& user, const domains::Device& d) {
    return models::user_device::AddDeviceToUserWithDeployFlag(user, d, false);
  };
  h.Declaration = [](std::uint32_t pid) -> base::Result<std::shared_ptr<device::support::DeviceDeclaration>> {
    auto support = device::support::Service();
    if (!support) return base::Fail("no device support");
    return support->GetDeviceWithPIDAllowLazyLoad(pid);
  };
  h.EvalGlimSyncZoneData = [](device::support::DeviceDeclaration& decl) -> base::Status {
    auto r = device::support::EvalDeviceFunctionBase(&decl, "get-glim-sync-zone-data", nullptr, true);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  return h;
}

void RegisterRoutes(web::Server& server, Handlers handlers) {
  registerLibrary(server, std::make_shared<const GameLibraryHandler>(std::move(handlers.GameLibrary)));
  registerPresets(server, std::make_shared<const LoadoutPresetsHandler>(std::move(handlers.LoadoutPresets)));
  registerImageSync(server, std::make_shared<const ImageSyncHandler>(std::move(handlers.ImageSync)));
}

void RegisterAdminRoutes(web::Server& server, AdminLibraryHandler handler) {
  auto h = std::make_shared<const AdminLibraryHandler>(std::move(handler));
  server.addRoute("/admin/libraryGames/addAllFeaturedGames", "POST", comm::noParamsHandler([h]() -> comm::Outcome {
                    return {"addAllFeaturedGames", {}, errorOf(addAllFeaturedGames(*h))};
                  }));
}

void RegisterTestRoutes(web::Server& server, AdminLibraryHandler handler) {
  auto h = std::make_shared<const AdminLibraryHandler>(std::move(handler));
  server.addRoute("/admin/testAddingDevices", "POST", comm::noParamsHandlerShowError([h]() -> comm::ShowOutcome {
                    return {"adminTestAddingDevices", {}, true, errorOf(adminTestAddingDevices(*h))};
                  }));
}

}  // namespace core::frontend::library_routes
