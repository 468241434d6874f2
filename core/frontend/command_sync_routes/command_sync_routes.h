// The UI API routes of the stored commands that bindings fire (list, create, read, change,
// delete), of hiding a device from the current user, and of the client's requests for a cloud
// synchronisation of the user's account.
//
// The handlers keep no state but the tasks that queue a hidden device's sync, which the route
// table owns. A command's `params` may hold typed text (a text macro): no handler logs a command
// or a request body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/frontend/web/web.h"
#include "lib/base/error.h"

namespace core::models::user {
class ServiceInterface;
}
namespace core::models::kve_command {
class IKveCommandModel;
}
namespace core::cloud::models::account {
class AccountSynchronizerInterface;
}

namespace core::frontend::command_sync_routes {

struct Services {
  std::shared_ptr<models::user::ServiceInterface> Users;
  std::shared_ptr<models::kve_command::IKveCommandModel> Commands;
  std::function<base::Status(std::int64_t userId, std::int64_t deviceId)> HideDeviceForUser;
  // Asked at each request; nothing is queued while it answers null.
  std::function<std::shared_ptr<cloud::models::account::AccountSynchronizerInterface>()> Sync;
};

// The services over the process-wide user service, command model, user-device links and account
// synchroniser.
Services ProcessServices();

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::command_sync_routes
