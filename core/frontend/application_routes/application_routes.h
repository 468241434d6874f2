// The UI API routes of applications (the games and programs configurations are bound to) and
// their configuration bindings, the foreground path the launcher reports, the installation's
// application information, and the keyboard region and per-device layout fallback.
//
// The handler objects hold their services only; the services serialise their own work, so the
// routes run concurrently on the server's tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/db/keyvalue_datastore/keyvalue_datastore.h"
#include "core/frontend/web/web.h"
#include "core/models/user/user.h"
#include "lib/base/error.h"

namespace core::models::application {
class InstanceI;
}
namespace core::models::application::application_detector {
class applicationDetectorService;
}
namespace core::models::app_metadata {
class AppMetadata;
}
namespace core::utils::keyboardregion {
class IKeyboardRegionUtils;
}

namespace core::frontend::application_routes {

struct ApplicationsHandler {
  std::shared_ptr<models::application::InstanceI> ApplicationsService;
  // The current user; a failure fails the listing and the creation.
  std::function<base::Result<models::user::User>()> CurrentUser;
  // Hands a foreground path to application detection, waiting until its job takes it; does
  // nothing (and answers false) while detection is not running.
  std::function<bool(std::string path)> QueueApplicationPath;
};

struct AppMetadataHandler {
  std::function<base::Result<db::keyvalue_datastore::AppInfo>()> GetAppInfo;
};

struct KeyboardRegionHandler {
  std::shared_ptr<utils::keyboardregion::IKeyboardRegionUtils> KeyboardRegionService;
};

struct Handlers {
  ApplicationsHandler Applications;
  AppMetadataHandler AppMetadata;
  KeyboardRegionHandler KeyboardRegion;
};

// The handlers over the process's application model, user service, keyboard region service and
// the given detector and metadata record (either may be null: no detection, and an application
// information error).
Handlers ProcessHandlers(std::shared_ptr<models::application::application_detector::applicationDetectorService> detector,
                         std::shared_ptr<models::app_metadata::AppMetadata> metadata);

// The layout fallback routes read and write the core database directly.
void RegisterRoutes(web::Server& server, Handlers handlers);

}  // namespace core::frontend::application_routes
