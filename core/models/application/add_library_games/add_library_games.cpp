/*
 * Walks the featured games and then the others, making an application of each through the
 * application model and, for featured ones, configurations through the configuration model. The
 * user and the device list are read once, before anything is created, so a failure there leaves
 * nothing behind. A featured game's application comes before its configurations, because they are
 * linked by the unique id that its creation returns.
 */
#include "core/models/application/add_library_games/add_library_games.h"

#include <algorithm>

#include "core/db/configurations.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::models::application::add_library_games {

namespace {

// The arguments are mostly strings in a row, so a swapped pair would still compile; their order
// must follow `InstanceI::Create`.
base::Result<domains::Application> createApplication(InstanceI& applications, std::int64_t userId,
                                                     const loadouts::CondensedLibraryGame& game) {
  return applications.Create(userId, game.Name, game.ExecutablePath, game.ImagePath, game.Directory,
                             game.UniqueIdentifier, game.SpecialIconCss, game.ScannerId);
}

}  // namespace

base::Status AddLibraryGames(const Services& services, const std::vector<loadouts::CondensedLibraryGame>& featured,
                             const std::vector<loadouts::CondensedLibraryGame>& other) {
  if (!services.devices) return base::Fail("no device model for adding library games");
  // The defaults are looked up at each call, so a model installed later is picked up.
  auto users = services.users ? services.users : core::models::user::Service();
  auto applications = services.applications ? services.applications : Instance();
  auto configurations = services.configurations ? services.configurations : core::models::configuration::Instance();

  auto user = users->GetCurrent();
  if (!user) return std::unexpected(user.error());
  auto devices = services.devices->UserDevices(user->Id);
  if (!devices) return std::unexpected(devices.error());

  for (const auto& game : featured) {
    auto app = createApplication(*applications, user->Id, game);
    if (!app) return std::unexpected(app.error());
    auto defaults = core::db::GetDefaultConfigsForFeaturedGame(game.FeaturedGameId);
    if (!defaults) return std::unexpected(defaults.error());
    for (const auto& config : *defaults) {
      auto device = std::find_if(devices->begin(), devices->end(),
                                 [&](const domains::Device& d) { return d.Id == config.DeviceId; });
      // Tested before the documents are: a default for a device the user lacks is skipped even
      // when its settings are not JSON.
      if (device == devices->end()) continue;
      // Both documents must parse, and an empty string counts as invalid. Configurations already
      // made for this game stay.
      if (!base::JsonValidate(config.Settings) || !base::JsonValidate(config.UndeployedSettings)) {
        return base::Fail(base::Sprintf("settings or undeployed settings not valid JSON data for featured config %s for "
                                        "device ID %d",
                                        config.Name, config.DeviceId));
      }
      core::models::configuration::ConfigurationCreation args;
      args.UserId = user->Id;
      args.DeviceId = device->Id;
      args.Name = config.Name;
      args.Active = 0;
      args.Settings = config.Settings;
      args.UndeployedSettings = config.UndeployedSettings;
      // Ties the configuration to the game's new application.
      args.GameIds = {app->LibraryGameUniqueId};
      args.IsPivraAutoCreated = 0;
      args.Source = kLibrarySource;
      if (auto created = configurations->CreateWithoutDeploy(args); !created) return std::unexpected(created.error());
    }
  }
  for (const auto& game : other) {
    if (auto app = createApplication(*applications, user->Id, game); !app) return std::unexpected(app.error());
  }
  return {};
}

}  // namespace core::models::application::add_library_games
