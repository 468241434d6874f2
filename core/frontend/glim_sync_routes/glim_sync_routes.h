// The UI API routes of the lighting syncer's settings: reading them and the lighting templates
// offered for it, switching it, the layout and inactive mode, and changing its effects, device
// classes and trigger inputs. Reads go to the core database; changes go to the settings model,
// which applies and stores them. Bodies are not validated: missing members arrive as zeros.
#pragma once

#include <memory>

#include "core/frontend/web/web.h"
#include "core/models/glim_sync/glim_sync.h"

namespace core::frontend::glim_sync_routes {

// Nothing is registered without a settings model.
void RegisterRoutes(web::Server& server, std::shared_ptr<models::glim_sync::GlimSyncSettingsI> settings);

}  // namespace core::frontend::glim_sync_routes
