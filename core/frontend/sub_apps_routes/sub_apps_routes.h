// The UI API routes of the sub-applications and the lighting service: the sub-application
// states, readiness and registration; the lighting service's configuration notices, forwarded
// to the desktop client (and, for deletions, to the sub-applications); and the lighting
// service's current configuration, connected devices and configurations made from presets.
#pragma once

#include <memory>

#include "core/frontend/communication/wrappers.h"
#include "core/frontend/web/web.h"
#include "core/glim/glim.h"
#include "core/sub_apps/sub_apps_service/sub_apps_service.h"
#include "shared/event_distribution/event_distributor.h"

namespace core::frontend::sub_apps_routes {

struct SubAppsReadyPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct SubAppsRegisterPayload {
  std::string Name;
  sub_apps::SubAppMetadata Metadata;
  sub_apps::SubAppSecretMetadata SecretMetadata;
  static base::JsonFields JsonDecl();
};

// The handler objects; each may be absent, and its routes are then left out.
struct Handlers {
  std::shared_ptr<sub_apps::sub_apps_service::SubAppsServiceI> SubApps;       // /subApps...
  communication::PushSender Push;                                             // configChange
  std::shared_ptr<event_distribution::IEventDistributor> Distributor;         // configChange/deleted
  std::shared_ptr<glim::glimService> Glim;                                    // /glim/...
};

void RegisterRoutes(web::Server& server, const Handlers& handlers);

}  // namespace core::frontend::sub_apps_routes
