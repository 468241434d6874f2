// The UI API routes of the client's configuration editor: creating, saving, deploying,
// live-deploying, validating, deleting and reading a device's configurations, filling one from
// the device's current state, writing one into an onboard slot, and the copy made for a profile.
//
// The handlers keep no state: they call the configuration model in a fixed order and add the
// client's bookkeeping (the source "client", a cloud sync of each changed configuration, the
// profile entry of a deployed one). The model and the device layer serialise their own work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/domains/configuration.h"
#include "core/frontend/web/web.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::models::user {
class ServiceInterface;
}
namespace core::models::configuration {
class IConfigurationModel;
class deviceModel;
}  // namespace core::models::configuration
namespace core::cloud::models::account {
class AccountSynchronizerInterface;
}
namespace core::device {
class IDeviceHandler;
}

namespace core::frontend::configuration_handlers {

// The hub's active profile as the deploy route writes it: adds or replaces the device's entry.
using ProfileWrite = std::function<base::Result<bool>(std::int64_t deviceId, const std::string& configId)>;

struct Services {
  std::shared_ptr<models::user::ServiceInterface> Users;
  std::shared_ptr<models::configuration::IConfigurationModel> Configurations;
  // The device records (connected flag, connected product id).
  std::shared_ptr<models::configuration::deviceModel> Devices;
  std::shared_ptr<device::IDeviceHandler> Handler;
  // Asked at each request; nothing is queued while it answers null.
  std::function<std::shared_ptr<cloud::models::account::AccountSynchronizerInterface>()> Sync;
  ProfileWrite AddOrUpdateDrevonConfigToActiveLoadout;
};

// The body of the profile copy.
struct DuplicateConfigPayload {
  std::string Name;
  std::string ProfileName;
  std::string ProfileType;
  static base::JsonFields JsonDecl();
};

// The copy a profile makes of a configuration: stored undeployed, marked as made automatically.
struct LoadoutConfigsHandler {
  std::shared_ptr<models::configuration::IConfigurationModel> ConfigurationService;
  std::shared_ptr<models::user::ServiceInterface> UserService;
  // The copy's id; the errors name the step that failed.
  base::Result<std::string> duplicateConfigV1(const std::string& configId, const DuplicateConfigPayload& body) const;
};

// The services over the process-wide user service, configuration model, device handler,
// account synchroniser and hub profile client, with `devices` for the device records.
Services ProcessServices(std::shared_ptr<models::configuration::deviceModel> devices);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::configuration_handlers
