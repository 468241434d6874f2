// The UI API's admin routes (the server registers them only with admin APIs enabled): the
// database reset, connecting and disconnecting a stored device as if it had been plugged in or
// out, and the list of every stored device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/domains/device.h"
#include "core/frontend/web/web.h"

namespace core::device::support {
class IDeviceConnector;
}
namespace core::models::device {
class DeviceModel;
}

namespace core::frontend::admin_routes {

// POST "/resetDatabase": empties the user's tables and answers {} with 200. When the
// configuration or the database cannot be had, the request fails (answered 500 "Server Error").
void RegisterAdminRoutes(web::Server& server);

// What the device routes call: the device connector and the stored device records.
struct AdminHandler {
  std::shared_ptr<device::support::IDeviceConnector> DeviceConnector;
  std::function<base::Result<domains::Device>(std::int64_t deviceId)> find;
  std::function<base::Result<std::vector<domains::Device>>()> allExistingDevices;
};

// The handler over the device records' model, the core database and `connector`.
AdminHandler ProcessAdminHandler(std::shared_ptr<device::support::IDeviceConnector> connector,
                                 std::shared_ptr<models::device::DeviceModel> devices);

// POST "/admin/device/([0-9]+)/connect" and ".../disconnect", GET "/admin/devices". The
// connector's own result is never the answer: it reports its failures itself.
void RegisterAdminDeviceRoutes(web::Server& server, AdminHandler handler);

}  // namespace core::frontend::admin_routes
