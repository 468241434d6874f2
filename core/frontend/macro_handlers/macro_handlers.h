// The UI API routes of the client's macro editor: the user's macros and the ones recorded since
// the client last looked, creating, changing, validating, reading and deleting a macro, and the
// configurations whose bindings use one (all of them, or only those of devices that keep macros
// on board).
//
// The handlers keep no state: the macro and binding models store and check macros; the handlers
// add the current user and a cloud sync of each change. Recorded events are the user's input and
// never reach the log.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/domains/configuration.h"
#include "core/frontend/web/web.h"
#include "lib/base/json.h"

namespace core::models::user {
class ServiceInterface;
}
namespace core::models::macro {
class IMacroModel;
}
namespace core::models::kve_command {
class IBindingModel;
}
namespace core::models::configuration {
class IConfigurationModel;
class deviceModel;
}  // namespace core::models::configuration
namespace core::cloud::models::account {
class AccountSynchronizerInterface;
}

namespace core::frontend::macro_handlers {

// A configuration that binds a macro, with the name of its device record.
struct MacroConfig {
  domains::Configuration Config;
  std::string DeviceName;
  static base::JsonFields JsonDecl();
};

struct Services {
  std::shared_ptr<models::user::ServiceInterface> Users;
  std::shared_ptr<models::macro::IMacroModel> Macros;
  std::shared_ptr<models::kve_command::IBindingModel> Bindings;
  std::shared_ptr<models::configuration::IConfigurationModel> Configurations;
  // The device records (name, onboard macros).
  std::shared_ptr<models::configuration::deviceModel> Devices;
  // Asked at each request; nothing is queued while it answers null.
  std::function<std::shared_ptr<cloud::models::account::AccountSynchronizerInterface>()> Sync;
};

// The services over the process-wide user service, macro, binding and configuration models and
// account synchroniser, with `devices` for the device records.
Services ProcessServices(std::shared_ptr<models::configuration::deviceModel> devices);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::macro_handlers
