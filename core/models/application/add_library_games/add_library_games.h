// Scanned games made the user's applications; each featured game also gets the default
// configurations the core ships for it (table `game_library_featured_configs`) on those of the
// user's devices they are for, created without deploying them. Stateless.
#pragma once

#include <memory>
#include <vector>

#include "core/models/application/application.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::application::add_library_games {

// The deploy source of the configurations made here.
inline constexpr const char* kLibrarySource = "library";

// What the adding uses. `devices` is required; the others default to the process-wide ones.
struct Services {
  std::shared_ptr<core::models::device::DeviceModel> devices;
  std::shared_ptr<core::models::user::ServiceInterface> users;
  std::shared_ptr<InstanceI> applications;
  std::shared_ptr<core::models::configuration::IConfigurationModel> configurations;
};

// The featured games in order, each with its configurations, then the other games. The first
// error ends the adding and is returned; what was created before it stays.
base::Status AddLibraryGames(const Services& services, const std::vector<loadouts::CondensedLibraryGame>& featured,
                             const std::vector<loadouts::CondensedLibraryGame>& other);

}  // namespace core::models::application::add_library_games
