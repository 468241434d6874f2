// The UI API's admin routes (the server registers them only with admin APIs enabled): for now the
// database reset; the device routes join with the admin handler that serves them.
#pragma once

#include "core/frontend/web/web.h"

namespace core::frontend::admin_routes {

// POST "/resetDatabase": empties the user's tables and answers {} with 200. When the
// configuration or the database cannot be had, the request fails (answered 500 "Server Error").
void RegisterAdminRoutes(web::Server& server);

}  // namespace core::frontend::admin_routes
