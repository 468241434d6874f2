// The admin routes: the database reset, answered directly, and the stored devices' routes.
#include "core/frontend/admin_routes/admin_routes.h"

#include <stdexcept>
#include <utility>

#include "core/db/devices.h"
#include "core/device/support/device_connector.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/device/device.h"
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

AdminHandler ProcessAdminHandler(std::shared_ptr<device::support::IDeviceConnector> connector,
                                 std::shared_ptr<models::device::DeviceModel> devices) {
  return {.DeviceConnector = std::move(connector),
          .find = [devices](std::int64_t id) { return devices->Find(id); },
          .allExistingDevices = [] { return db::GetAllExistingDevices(); }};
}

void RegisterAdminDeviceRoutes(web::Server& server, AdminHandler handler) {
  namespace comm = communication;
  auto h = std::make_shared<const AdminHandler>(std::move(handler));
  server.addRoute("/admin/device/([0-9]+)/connect", "POST", comm::idHandler([h](std::int64_t id) {
                    auto device = h->find(id);
                    if (!device) return comm::Outcome{"", {}, device.error()};
                    if (device->PhysicalDevices.empty()) {
                      return comm::Outcome{"", {}, base::Errorf("no physical devices for %d", id)};
                    }
                    (void)h->DeviceConnector->Connect(static_cast<std::uint32_t>(device->ProductId),
                                                      static_cast<std::uint32_t>(device->PhysicalDevices.front().ProductId));
                    return comm::Outcome{};
                  }));
  server.addRoute("/admin/device/([0-9]+)/disconnect", "POST", comm::idHandler([h](std::int64_t id) {
                    auto device = h->find(id);
                    if (!device) return comm::Outcome{"", {}, device.error()};
                    (void)h->DeviceConnector->Disconnect(static_cast<std::uint32_t>(device->ProductId),
                                                         static_cast<std::uint32_t>(device->ConnectedProductId));
                    return comm::Outcome{};
                  }));
  server.addRoute("/admin/devices", "GET", comm::noParamsHandler([h] {
                    auto devices = h->allExistingDevices();
                    if (!devices) return comm::Outcome{"devices", {}, devices.error()};
                    return comm::Outcome{"devices", *devices, {}};
                  }));
}

}  // namespace core::frontend::admin_routes
