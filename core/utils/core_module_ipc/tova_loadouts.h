// The hub's profiles as the core reads them: the active profile and the list of every profile,
// over the hub API instance. (The profile writes come with the services that make them.)
//
// Stateless apart from the instance it is given; safe to share between tasks.
#pragma once

#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::utils::core_module_ipc {

namespace tova_api {
class ApiInstanceI;
}

class tovaLoadoutsService {
 public:
  explicit tovaLoadoutsService(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {}

  // GET "v1/loadouts/active", its key "activeLoadout". Errors: the transport's, "active loadout
  // returned bad status(%d)", "error decoding active loadout: %w", "Invalid loadout returned from
  // activeLoadout API (blank ID)" (also for an empty answer).
  base::Result<loadouts::Loadout> GetActiveLoadout();
  // GET "v1/loadouts" ("v1/loadouts?includeVirtualProfile" with the flag), its key "loadouts".
  // Errors: "error fetching loadouts: %w", "error decoding loadouts: %w".
  base::Result<std::vector<loadouts::Loadout>> GetLoadouts(bool includeVirtualProfile);

 private:
  std::shared_ptr<tova_api::ApiInstanceI> hub_;
};

}  // namespace core::utils::core_module_ipc
