// The core's route tables over services that registration never calls.
#include "core/frontend/tests/core_route_table.h"

#include <memory>
#include <string>

#include "core/frontend/admin_routes/admin_routes.h"
#include "core/frontend/application_routes/application_routes.h"
#include "core/frontend/bound_service_routes/bound_service_routes.h"
#include "core/frontend/command_sync_routes/command_sync_routes.h"
#include "core/frontend/companion_app_routes/companion_app_routes.h"
#include "core/frontend/configuration_handlers/configuration_handlers.h"
#include "core/frontend/device_command_routes/device_command_routes.h"
#include "core/frontend/device_routes/device_routes.h"
#include "core/frontend/device_settings_routes/device_settings_routes.h"
#include "core/frontend/eq_mouse_routes/eq_mouse_routes.h"
#include "core/frontend/glim_sync_routes/glim_sync_routes.h"
#include "core/frontend/library_routes/library_routes.h"
#include "core/frontend/macro_handlers/macro_handlers.h"
#include "core/frontend/reelmark_routes/reelmark_routes.h"
#include "core/frontend/settings_routes/settings_routes.h"
#include "core/frontend/sub_apps_routes/sub_apps_routes.h"
#include "core/frontend/tests/recording_reelmark_service.h"
#include "core/frontend/virtual_device_routes/virtual_device_routes.h"
#include "core/frontend/vyrel_internal/vyrel_internal.h"
#include "core/glim/glim.h"
#include "core/models/glim_sync/glim_sync.h"
#include "core/sub_apps/sub_apps_service/sub_apps_service.h"
#include "core/utils/glimsync_executor/routes.h"
#include "shared/event_distribution/fake_event_distributor.h"

namespace core::frontend::route_testing {

namespace {

// The sub-application routes are left out without a host; this one is never asked anything.
class NoSubApps final : public sub_apps::sub_apps_service::SubAppsServiceI {
 public:
  // Each override gives the same failure, so a handler that did reach this stub would get an error
  // and not a made-up success.
  base::Status SetSubAppReady(const std::string&) override { return base::Fail("no sub-applications"); }
  base::Status RegisterSubApp(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return base::Fail("no sub-applications");
  }
  // The failure travels inside the Result, so it cannot be mistaken for an empty map, which would
  // mean a host with no sub-applications.
  base::Result<std::map<std::string, sub_app_types::SubApp>> GetAllSubAppData(bool) override {
    return base::Fail("no sub-applications");
  }
};

}  // namespace

// Nothing is registered here: the function only appends closures, and each one runs later with the
// server it is handed. Where a closure needs a service object it creates it at that moment, so
// using the returned value on two servers gives each its own stubs.
DrevonAPI CoreRouteTables() {
  DrevonAPI api;
  api.tables.push_back([](web::Server& s) { vyrel_internal::RegisterVyrelInternalRoutes(s, {}); });
  // This table takes a shared service object where most take a struct, so one is built over an
  // empty Services value and handed over as a shared pointer.
  api.tables.push_back([](web::Server& s) {
    glim_sync_routes::RegisterRoutes(s, std::make_shared<models::glim_sync::GlimSyncService>(models::glim_sync::Services{}));
  });
  // Gated entries pair a gate with a register function and live in their own list. This function
  // needs just the server, so it is passed directly, with no lambda around it.
  api.gated.push_back({RouteGate::kAdmin, admin_routes::RegisterAdminRoutes});
  api.tables.push_back([](web::Server& s) { device_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { device_command_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { device_settings_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { bound_service_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { eq_mouse_routes::RegisterRoutes(s, {}); });
  // The lambda supplies the second argument, because the list holds callables that take the server
  // alone. Plain and gated entries go to two vectors, so order is kept within each list but not
  // between them.
  api.gated.push_back({RouteGate::kAdmin, [](web::Server& s) { admin_routes::RegisterAdminDeviceRoutes(s, {}); }});
  api.tables.push_back([](web::Server& s) { configuration_handlers::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { macro_handlers::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { command_sync_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { virtual_device_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { application_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { companion_app_routes::RegisterRoutes(s, {}); });
  api.tables.push_back([](web::Server& s) { library_routes::RegisterRoutes(s, {}); });
  // The library routes are split over three entries: the plain table above, this one behind the
  // admin gate and the next behind the test gate. Opening one gate therefore does not bring in the
  // routes of the other.
  api.gated.push_back({RouteGate::kAdmin, [](web::Server& s) { library_routes::RegisterAdminRoutes(s, {}); }});
  api.gated.push_back({RouteGate::kTest, [](web::Server& s) { library_routes::RegisterTestRoutes(s, {}); }});
  api.tables.push_back([](web::Server& s) { settings_routes::RegisterRoutes(s, {}); });
  // The clip routes get the recording fake as their service and a null second member. The callback
  // drops its name, text and map arguments and returns a default-built status.
  api.gated.push_back({RouteGate::kReelmark, [](web::Server& s) {
                         reelmark_routes::RegisterRoutes(
                             s, {std::make_shared<testing::RecordingReelmarkService>(), nullptr},
                             [](const std::string&, const std::string&, std::map<std::string, nlohmann::json>) {
                               return base::Status{};
                             });
                       }});
  // Eventing is one handler and not a list, so it is assigned where the others are appended. This
  // one leaves both the response and the request untouched.
  api.eventing = [](::web::ResponseWriter&, ::web::Request&) {};
  api.tables.push_back([](web::Server& s) {
    // The handler object is real but built over a null pointer, which is enough for registration
    // as long as that only stores the handler.
    utils::glimsync_executor::RegisterGlimSyncV2Routes(s, std::make_shared<utils::glimsync_executor::GlimSyncV2Handler>(nullptr));
  });
  api.tables.push_back([](web::Server& s) {
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new member has to be slotted in at its declared place. Push discards whatever it is given.
    sub_apps_routes::RegisterRoutes(s, {.SubApps = std::make_shared<NoSubApps>(),
                                        .Push = [](std::string_view, const base::JsonAny&) {},
                                        .Distributor = std::make_shared<event_distribution::FakeEventDistributor>(),
                                        .Glim = std::make_shared<glim::service>(nullptr)});
  });
  // The closures capture nothing, so the returned value does not depend on any local of this
  // function and may be kept for as long as the caller likes.
  return api;
}

}  // namespace core::frontend::route_testing
