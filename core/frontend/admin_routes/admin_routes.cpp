// The admin routes: the database reset, answered directly.
#include "core/frontend/admin_routes/admin_routes.h"

#include <stdexcept>

#include "core/test_utils/reset.h"
#include "lib/base/format.h"

namespace core::frontend::admin_routes {

void RegisterAdminRoutes(web::Server& server) {
  server.addRoute("/resetDatabase", "POST", web::TextHandler(0, [](const std::vector<std::string>&) {
                    if (auto st = test_utils::ResetDatabase(); !st) {
                      // The framework turns a failing handler into 500 "Server Error".
                      throw std::runtime_error(base::Sprintf("resetDatabase: %v", st.error()));
                    }
                    return web::RouteAnswer{"{}", 200};
                  }));
}

}  // namespace core::frontend::admin_routes
